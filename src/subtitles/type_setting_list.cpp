/*
 * Implements the fonts, styles and style lists declared in the header. Setters go through a
 * compare-and-store helper, so a modified flag rises when a value really changes; whoever stores
 * settings can ask the list, which asks its styles and they their fonts. A style takes defaults
 * when constructed and again when its list announces it, because its name and renderer flag depend
 * on that list. ToOptions is the way out: it settles the font with the process-wide cache, then
 * writes the fields as ASS override lines.
 */
#include "subtitles/type_setting_list.h"

#include <algorithm>
#include <cmath>

#include "foundation/iso639.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/unicode.h"
#include "subtitles/font_cache.h"

#include <filesystem>

namespace zel {

// ---- TZELFont -------------------------------------------------------------------------------

namespace {
// Returns true on a real change, so that the font setters raise the flag and call Changed only
// then.
template <class V>
bool StoreValue(V& field, const V& value) {
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

// The comma keeps both actions under the if. The flag is raised first, so an override of Changed
// already sees Modified() as true.
void TZELFont::Setname(const std::string& value) {
  if (StoreValue(Fname, value)) FModified = true, Changed();
}
void TZELFont::Setfile_name(const std::string& value) {
  if (StoreValue(Ffile_name, value)) FModified = true, Changed();
}
void TZELFont::Setsize(double value) {
  if (StoreValue(Fsize, value)) FModified = true, Changed();
}
void TZELFont::Setstyle(TFontStyles value) {
  if (StoreValue(Fstyle, value)) FModified = true, Changed();
}

void TZELFont::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZELFont*>(&dest);
  if (!d) return TPersistent::AssignTo(dest);
  // Self-assignment leaves before the flag is raised and Changed is called.
  if (d == this) return;
  // The fields are written directly: the target's setters would raise its flag and call its
  // Changed.
  d->Fname = Fname;
  d->Ffile_name = Ffile_name;
  d->Fsize = Fsize;
  d->Fstyle = Fstyle;
  // The source is flagged, the target keeps its flag: the settings store writes what changed.
  FModified = true;
  // Changed is not const while AssignTo is, hence the cast. The call goes to the source, not to
  // the target.
  const_cast<TZELFont*>(this)->Changed();
}

// ---- TTypeSettingEntry ----------------------------------------------------------------------

TTypeSettingEntry::TTypeSettingEntry() : FFont(std::make_unique<TZELFont>()) {
  // Needs FFont, which the initializer list has already made. The setters raise both flags, so
  // they are cleared afterwards.
  SetDefaults();
  FModified = false;
  FFont->ClearModified();
}

TTypeSettingList* TTypeSettingEntry::List() const {
  return dynamic_cast<TTypeSettingList*>(Collection());
}

// Numbering starts at the list's count: with three styles it tries #3, then #4 if another style
// has that name. The search ends because the other styles are finite in number. Names are compared
// without regard to case, even in a case-sensitive list.
std::string TTypeSettingEntry::DefaultName() const {
  const TTypeSettingList* list = List();
  if (!list || list->Count() <= 1) return "zel default";
  for (int n = list->Count();; ++n) {
    std::string name = "zel default style #" + std::to_string(n);
    bool taken = false;
    for (int i = 0; i < list->Count() && !taken; ++i) {
      const TTypeSettingEntry* other = list->GetSettings(i);
      taken = other != this && SameTextAscii(other->FName, name);
    }
    if (!taken) return name;
  }
}

void TTypeSettingEntry::SetDefaults() {
  FFont->Setname("Arial");
  FFont->Setfile_name("");
  FFont->Setsize(36);
  FFont->Setstyle(TFontStyles{fsBold});
  SetAlign(BOTTOM_CENTER);
  SetTextColor(TBGRA(0xFFFFFFFFu));
  SetOutlineColor(TBGRA(0xFF000000u));
  SetShadowColor(TBGRA(0x80808080u));
  SetBackGroundColor(TBGRA(0));
  SetName(DefaultName());
  // Also sets RTLReadingOrder, through SetCodePage.
  SetCodePage(kDefaultAnsiCodePage);
  SetShadowOffset(2);
  SetOpaqueBox(false);
  SetAngle(0);
  SetScaleX(100);
  SetScaleY(100);
  SetOutlineSize(1);
  SetLineBreak(80);
  SetShadowAlign(BOTTOM_RIGHT);
  SetWrapStyle(WS_SMART_EVEN);
  SetLeftMargin(75);
  SetRightMargin(75);
  SetVertMargin(62);
  SetCharSpacing(0);
  SetLineSpacing(0);
  SetRenderResX(720);
  SetRenderResY(576);
  SetFullConnexity(true);
  // Written without Store, so a change of the rescale factors does not count as a modification.
  FRescaleX = FRescaleY = 1;
  SetShadowRadius(0);
  SetShadowSharpness(1);
  const TTypeSettingList* list = List();
  // Outside a list this gives false, although the field's initializer is true.
  SetBitmap32Renderer(list && list->Usage() == TSU_SUBTITLE);
}

void TTypeSettingEntry::SetName(const std::string& value) {
  Store(FName, value);
}

// Setting true clears the flag of the other styles in the list, and those that lose it become
// modified. Setting false clears this one alone, which can leave the list without a flagged style;
// GetDefaultSetting then answers with the first.
void TTypeSettingEntry::SetDefault_style(bool value) {
  Store(FDefault_style, value);
  if (!value) return;
  if (TTypeSettingList* list = List())
    for (int i = 0; i < list->Count(); ++i)
      if (list->GetSettings(i) != this)
        list->GetSettings(i)->Store(list->GetSettings(i)->FDefault_style, false);
}

void TTypeSettingEntry::SetFont(const TZELFont* value) {
  if (!value || value == FFont.get()) return;
  FFont->Assign(*value);
  // Assigning does not flag the target font, so the style records the change itself, even if the
  // values were equal.
  FModified = true;
}

void TTypeSettingEntry::SetCodePage(uint32_t value) {
  Store(FCodePage, value);
  // The range test comes before the narrowing cast: 66791 would otherwise be cut to 1255 and be
  // taken for that code page. The reading order is overwritten even when the code page stays the
  // same, so a different order must be set after this call.
  SetRTLReadingOrder(value <= 0xFFFF && CharsetOfCodePage(static_cast<uint16_t>(value)) == 1);
}

EAlignment TTypeSettingEntry::GetAlign() const {
  // The repair does not raise the modified flag. ToOptions relies on it to stay inside its
  // nine-element alignment table.
  if (FAlign > BOTTOM_RIGHT) FAlign = BOTTOM_CENTER;
  return FAlign;
}

EAlignment TTypeSettingEntry::GetShadowAlign() const {
  if (FShadowAlign > BOTTOM_RIGHT) FShadowAlign = BOTTOM_CENTER;
  return FShadowAlign;
}

void TTypeSettingEntry::SetWrapStyle(E_Wrap_Style value) {
  // The enum's type is unsigned, so the upper bound is enough. A rejected value leaves the old one
  // and the flag alone.
  if (value > WS_BOTTOM_WIDER) return;
  Store(FWrapStyle, value);
}

void TTypeSettingEntry::SetOpacity(TBGRA& c, float percent) {
  // 50 percent gives 128, and 100 percent gives 256, which the clamp lowers to 255. Negative
  // values end at 0.
  const long a = std::clamp(std::lround(percent / 100.0 * 256.0), 0L, 255L);
  if (c.A == a) return;
  c.A = static_cast<uint8_t>(a);
  FModified = true;
}

void TTypeSettingEntry::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TTypeSettingEntry*>(&dest);
  if (!d) return TCollectionItem::AssignTo(dest);
  if (d == this) return;
  d->FAlign = FAlign;
  d->FTextColor = FTextColor;
  d->FOutlineColor = FOutlineColor;
  d->FBackGroundColor = FBackGroundColor;
  d->FShadowColor = FShadowColor;
  d->FName = FName;
  d->FCodePage = FCodePage;
  d->FShadowOffset = FShadowOffset;
  d->FOpaqueBox = FOpaqueBox;
  d->FAngle = FAngle;
  d->FScaleX = FScaleX;
  d->FOutlineSize = FOutlineSize;
  d->FLineBreak = FLineBreak;
  d->FScaleY = FScaleY;
  // Copies values into the target's own font, so the two styles never share one. It also flags the
  // source font.
  d->FFont->Assign(*FFont);
  d->FShadowAlign = FShadowAlign;
  d->FWrapStyle = FWrapStyle;
  d->FLeftMargin = FLeftMargin;
  d->FCharSpacing = FCharSpacing;
  d->FLineSpacing = FLineSpacing;
  d->FVertMargin = FVertMargin;
  d->FRightMargin = FRightMargin;
  d->FFullConnexity = FFullConnexity;
  // These two go through Store, so a different resolution flags the target, unlike the direct
  // copies around them.
  d->SetRenderResX(FRenderResX);
  d->SetRenderResY(FRenderResY);
  d->FRTLReadingOrder = FRTLReadingOrder;
  d->FRescaleX = FRescaleX;
  d->FRescaleY = FRescaleY;
  d->FAntiAlias = FAntiAlias;
  d->FShadowRadius = FShadowRadius;
  d->FShadowSharpness = FShadowSharpness;
  d->FBitmap32Renderer = FBitmap32Renderer;
  // Copied directly, not by SetDefault_style, so the other styles in the target's list keep their
  // flags.
  d->FDefault_style = FDefault_style;
  d->FAssStyleName = FAssStyleName;
  FModified = true;
}

namespace {
// The ASS Encoding field holds a Windows character set, not a code page: the character set
// of each ANSI code page, DEFAULT_CHARSET (1) for the others. The code page itself belongs to
// the track that reads the text.
struct TCodePageCharset {
  uint32_t code_page;
  int charset;
};
constexpr TCodePageCharset kCharsets[] = {{1252, 0},   {1250, 238}, {1251, 204}, {1253, 161}, {1254, 162},
                                          {1255, 177}, {1256, 178}, {1257, 186}, {1258, 163}, {874, 222},
                                          {932, 128},  {936, 134},  {949, 129},  {950, 136},  {1361, 130}};
// For example, 1251 gives 204, while 65001 (UTF-8) is not in the table and gives 1.
int AssCharsetOf(uint32_t codePage) {
  for (const TCodePageCharset& c : kCharsets)
    if (c.code_page == codePage) return c.charset;
  return 1;
}

// SSA alignment numbers (legacy numbering: 1-3 bottom, 5-7 top, 9-11 middle) by EAlignment.
constexpr const char* kSsaAlignment[] = {"5", "6", "7", "9", "10", "11", "1", "2", "3"};
}  // namespace

// Not const, because the font check can rewrite the style's font. It must come before the first
// line is put, so that FontName carries the family finally chosen.
void TTypeSettingEntry::ToOptions(TStringList& Options) {
  const std::string prefix = FAssStyleName.empty() ? std::string() : FAssStyleName + ".";
  auto put = [&](const char* name, const std::string& value) { Options.SetValue(prefix + name, value); };
  // A family the font cache does not know comes from the style's own font file, which joins
  // the cache (the renderer then hands it to the library); without that file the style falls
  // back to Arial, which the cache answers with its default face when absent.
  TFont_Cache& cache = TFont_Cache::Global();
  if (!FFont->name().empty() && !cache.has_family(FFont->name())) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as no file instead of
    // throwing.
    if (FFont->file_name().empty() || !std::filesystem::is_regular_file(FFont->file_name(), ec)) {
      // The fallback replaces the stored font through its setters, so the style then reads as
      // modified.
      FFont->Setfile_name("");
      FFont->Setname("Arial");
    } else {
      cache.parse_font_file(FFont->file_name());
    }
  }
  auto flag = [&](TFontStyle s) { return std::string(FFont->style().Contains(s) ? "1" : "0"); };
  // ASS text reads numbers with "." whatever the user's locale: the en-US form is the only
  // one that survives the trip into the library.
  put("FontName", FFont->name());
  put("FontSize", FloatToStrUS(FFont->size()));
  put("Bold", flag(fsBold));
  put("Italic", flag(fsItalic));
  put("Underline", flag(fsUnderline));
  put("StrikeOut", flag(fsStrikeOut));
  put("Encoding", std::to_string(AssCharsetOf(FCodePage)));
  put("PrimaryColour", FTextColor.ToAssColor());
  put("OutlineColour", FOutlineColor.ToAssColor());
  // In ASS, BackColour colours the shadow, so the background colour travels in SecondaryColour.
  put("BackColour", FShadowColor.ToAssColor());
  put("SecondaryColour", FBackGroundColor.ToAssColor());
  put("Outline", std::to_string(FOutlineSize));
  // ASS uses 3 for an opaque box and 1 for outline with shadow.
  put("BorderStyle", FOpaqueBox ? "3" : "1");
  // Read through GetAlign, not FAlign, so the index is 0 to 8. BOTTOM_CENTER is 7 and gives "2".
  put("Alignment", kSsaAlignment[GetAlign()]);
  put("Shadow", FloatToStrUS(FShadowOffset));
  put("Spacing", FloatToStrUS(FCharSpacing));
  put("Angle", FloatToStrUS(FAngle));
  put("WrapStyle", std::to_string(static_cast<int>(FWrapStyle)));
  put("MarginL", std::to_string(FLeftMargin));
  put("MarginR", std::to_string(FRightMargin));
  put("MarginV", std::to_string(FVertMargin));
}

// ---- TTypeSettingList -----------------------------------------------------------------------

TTypeSettingList::TTypeSettingList(E_TypeSettingList_Usage aUsage)
    : TCollection(TTypeSettingEntry::StaticClassInfo()), FUsage(aUsage) {}

void TTypeSettingList::Notify(TCollectionItem* item, TCollectionNotification action) {
  // The name and the renderer flag depend on the list, which the item did not know when made.
  if (action != cnAdded) return;
  auto* style = static_cast<TTypeSettingEntry*>(item);
  // Overwrites what the style held, so values of its own must be set after it has joined the list.
  style->SetDefaults();
  style->ClearChangeFlag();
  // The font has its own flag, which ClearChangeFlag does not touch.
  style->Font()->ClearModified();
}

bool TTypeSettingList::FindSettingIndex(const std::string& Name, int& I) const {
  for (int i = Count() - 1; i >= 0; --i) {
    const std::string& n = GetSettings(i)->Name();
    if (Fcasesensitive ? n == Name : SameTextAscii(n, Name)) {
      I = i;
      return true;
    }
  }
  return false;
}

TTypeSettingEntry* TTypeSettingList::GetSettingOf(const std::string& Name) const {
  int i;
  return FindSettingIndex(Name, i) ? GetSettings(i) : nullptr;
}

// The fallback to the first style does not flag it, so default_style_name can still return ""
// afterwards. The result belongs to the list.
TTypeSettingEntry* TTypeSettingList::GetDefaultSetting() {
  if (Count() == 0) return Add();
  for (int i = 0; i < Count(); ++i)
    if (GetSettings(i)->Default_style()) return GetSettings(i);
  return GetSettings(0);
}

std::string TTypeSettingList::default_style_name() const {
  for (int i = 0; i < Count(); ++i)
    if (GetSettings(i)->Default_style()) return GetSettings(i)->Name();
  return {};
}

// An unknown name leaves the present default in place.
void TTypeSettingList::Setdefault_style_name(const std::string& value) {
  if (TTypeSettingEntry* s = GetSettingOf(value)) s->SetDefault_style(true);
}

bool TTypeSettingList::Modified() const {
  for (int i = 0; i < Count(); ++i)
    if (GetSettings(i)->Modified()) return true;
  return false;
}

void TTypeSettingList::ClearModifiedFlag() {
  for (int i = 0; i < Count(); ++i) GetSettings(i)->ClearChangeFlag();
}

void TTypeSettingList::Assign(const TPersistent& source) {
  TCollection::Assign(source);
  // Another kind of source leaves these two settings unchanged. Taking over Usage does not
  // recompute the styles' renderer flags.
  if (const auto* src = dynamic_cast<const TTypeSettingList*>(&source)) {
    Fcasesensitive = src->Fcasesensitive;
    FUsage = src->FUsage;
  }
}

}  // namespace zel
