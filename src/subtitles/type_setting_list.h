#pragma once
// Text styles of subtitles and titles: font, colours with their opacities, outline, shadow,
// optional opaque box, alignment, margins, spacing, scaling, angle, wrapping and the code page
// of the text. A style list keeps one default style. The player stores the lists in its
// settings through the published properties and hands the chosen style to the subtitle
// renderer as ASS style overrides built by ToOptions. Styles are used by one thread at a
// time (the user-interface thread); ToOptions may ask the process-wide font cache.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/string_list.h"
#include "picture/bgra.h"

namespace zel {

enum EAlignment : uint8_t {
  TOP_LEFT,
  TOP_CENTER,
  TOP_RIGHT,
  MIDDLE_LEFT,
  MIDDLE_CENTER,
  MIDDLE_RIGHT,
  BOTTOM_LEFT,
  BOTTOM_CENTER,
  BOTTOM_RIGHT
};
ZEL_PUBLISHED_ENUM(EAlignment, TOP_LEFT, TOP_CENTER, TOP_RIGHT, MIDDLE_LEFT, MIDDLE_CENTER, MIDDLE_RIGHT,
                   BOTTOM_LEFT, BOTTOM_CENTER, BOTTOM_RIGHT)

// The ASS WrapStyle values 0 to 3.
enum E_Wrap_Style : uint8_t { WS_SMART_EVEN, WS_EOL_WORDWRAP, WS_NO_WORDWRAP, WS_BOTTOM_WIDER };
ZEL_PUBLISHED_ENUM(E_Wrap_Style, WS_SMART_EVEN, WS_EOL_WORDWRAP, WS_NO_WORDWRAP, WS_BOTTOM_WIDER)

enum E_TypeSettingList_Usage : uint8_t { TSU_SUBTITLE, TSU_VIDEO };
ZEL_PUBLISHED_ENUM(E_TypeSettingList_Usage, TSU_SUBTITLE, TSU_VIDEO)

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
ZEL_PUBLISHED_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;

// The code page styles start with: subtitle files without a stated code page are mostly
// Western European.
constexpr uint32_t kDefaultAnsiCodePage = 1252;

// A style's font. Assigning one font to another copies its values; the source is flagged.
class TZELFont : public TPersistent {
  ZEL_PERSISTENT(TZELFont, TPersistent)
  static void Publish(TPublisher<TZELFont>& p) {
    p.Prop("name", &TZELFont::Fname, &TZELFont::Setname)
        .Prop("file_name", &TZELFont::Ffile_name, &TZELFont::Setfile_name)
        .Prop("size", &TZELFont::Fsize, &TZELFont::Setsize)
        .Prop("style", &TZELFont::Fstyle, &TZELFont::Setstyle);
  }

  const std::string& name() const { return Fname; }
  void Setname(const std::string& value);
  const std::string& file_name() const { return Ffile_name; }
  void Setfile_name(const std::string& value);
  double size() const { return Fsize; }
  void Setsize(double value);
  TFontStyles style() const { return Fstyle; }
  void Setstyle(TFontStyles value);

  bool Modified() const { return FModified; }
  void ClearModified() { FModified = false; }

 protected:
  void AssignTo(TPersistent& dest) const override;
  // Called after every change; a hook for descendants.
  virtual void Changed() {}

 private:
  friend class TTypeSettingEntry;
  mutable bool FModified = false;  // mutable: assigning from a font flags the source
  std::string Fname;
  std::string Ffile_name;  // a font file providing the family when it is not installed
  double Fsize = 0;        // points
  TFontStyles Fstyle;
};

class TTypeSettingList;

class TTypeSettingEntry : public TCollectionItem {
  ZEL_PERSISTENT(TTypeSettingEntry, TCollectionItem)
  static void Publish(TPublisher<TTypeSettingEntry>& p) {
    using C = TTypeSettingEntry;
    p.Prop("Name", &C::FName, &C::SetName)
        .Prop("Default_style", &C::FDefault_style, &C::SetDefault_style)
        .Prop("AssStyleName", &C::FAssStyleName, &C::SetAssStyleName)
        .Prop("RenderResX", &C::FRenderResX, &C::SetRenderResX)
        .Prop("RenderResY", &C::FRenderResY, &C::SetRenderResY)
        .Prop("Bitmap32Renderer", &C::FBitmap32Renderer, &C::SetBitmap32Renderer)
        .Prop("Font", &C::FFont)
        .Prop("CodePage", &C::FCodePage, &C::SetCodePage)
        .Prop("RTLReadingOrder", &C::FRTLReadingOrder, &C::SetRTLReadingOrder)
        .Prop("background", &C::Getbackground, &C::Setbackground)
        .Prop("outline", &C::Getoutline, &C::Setoutline)
        .Prop("shadow", &C::Getshadow, &C::Setshadow)
        .Prop("text", &C::Gettext, &C::Settext)
        .Prop("LeftMargin", &C::FLeftMargin, &C::SetLeftMargin)
        .Prop("RightMargin", &C::FRightMargin, &C::SetRightMargin)
        .Prop("VertMargin", &C::FVertMargin, &C::SetVertMargin)
        .Prop("Align", &C::GetAlign, &C::SetAlign)
        .Prop("OutlineSize", &C::FOutlineSize, &C::SetOutlineSize)
        .Prop("ShadowOffset", &C::FShadowOffset, &C::SetShadowOffset)
        .Prop("ShadowAlign", &C::GetShadowAlign, &C::SetShadowAlign)
        .Prop("OpaqueBox", &C::FOpaqueBox, &C::SetOpaqueBox)
        .Prop("ScaleX", &C::FScaleX, &C::SetScaleX)
        .Prop("ScaleY", &C::FScaleY, &C::SetScaleY)
        .Prop("Angle", &C::FAngle, &C::SetAngle)
        .Prop("CharSpacing", &C::FCharSpacing, &C::SetCharSpacing)
        .Prop("LineSpacing", &C::FLineSpacing, &C::SetLineSpacing)
        .Prop("LineBreak", &C::FLineBreak, &C::SetLineBreak)
        .Prop("WrapStyle", &C::FWrapStyle, &C::SetWrapStyle)
        .Prop("FullConnexity", &C::FFullConnexity, &C::SetFullConnexity)
        .Prop("AntiAlias", &C::FAntiAlias, &C::SetAntiAlias)
        .Prop("ShadowRadius", &C::FShadowRadius, &C::SetShadowRadius)
        .Prop("ShadowSharpness", &C::FShadowSharpness, &C::SetShadowSharpness);
  }

  TTypeSettingEntry();

  // The owning list, nullptr outside one.
  TTypeSettingList* List() const;

  // The defaults of a new style; RTLReadingOrder, AntiAlias, Default_style and AssStyleName
  // stay as they are.
  void SetDefaults();
  // The style as ASS style override lines ("name=value", prefixed "AssStyleName." when that is
  // set) replacing or adding lines of Options; numbers always with "." as decimal separator,
  // and the code page as the ASS character set ("Encoding").
  void ToOptions(TStringList& Options);

  bool Modified() const { return FModified || FFont->Modified(); }
  void ClearChangeFlag() { FModified = false; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  bool Default_style() const { return FDefault_style; }
  void SetDefault_style(bool value);
  const std::string& AssStyleName() const { return FAssStyleName; }
  void SetAssStyleName(const std::string& value) { Store(FAssStyleName, value); }
  uint16_t RenderResX() const { return FRenderResX; }
  void SetRenderResX(uint16_t value) { Store(FRenderResX, value); }
  uint16_t RenderResY() const { return FRenderResY; }
  void SetRenderResY(uint16_t value) { Store(FRenderResY, value); }
  bool Bitmap32Renderer() const { return FBitmap32Renderer; }
  void SetBitmap32Renderer(bool value) { Store(FBitmap32Renderer, value); }
  TZELFont* Font() const { return FFont.get(); }
  // Copies the values of value into the owned font; nullptr and the owned font are ignored.
  void SetFont(const TZELFont* value);
  uint32_t CodePage() const { return FCodePage; }
  // Also sets RTLReadingOrder exactly for the right-to-left code pages.
  void SetCodePage(uint32_t value);
  bool RTLReadingOrder() const { return FRTLReadingOrder; }
  void SetRTLReadingOrder(bool value) { Store(FRTLReadingOrder, value); }

  TBGRA TextColor() const { return FTextColor; }
  void SetTextColor(TBGRA value) { StoreColor(FTextColor, value); }
  TBGRA OutlineColor() const { return FOutlineColor; }
  void SetOutlineColor(TBGRA value) { StoreColor(FOutlineColor, value); }
  TBGRA ShadowColor() const { return FShadowColor; }
  void SetShadowColor(TBGRA value) { StoreColor(FShadowColor, value); }
  TBGRA BackGroundColor() const { return FBackGroundColor; }
  void SetBackGroundColor(TBGRA value) { StoreColor(FBackGroundColor, value); }
  std::string Gettext() const { return FTextColor.ToText(); }
  void Settext(const std::string& value) { SetTextColor(TBGRA::FromString(value)); }
  std::string Getoutline() const { return FOutlineColor.ToText(); }
  void Setoutline(const std::string& value) { SetOutlineColor(TBGRA::FromString(value)); }
  std::string Getshadow() const { return FShadowColor.ToText(); }
  void Setshadow(const std::string& value) { SetShadowColor(TBGRA::FromString(value)); }
  std::string Getbackground() const { return FBackGroundColor.ToText(); }
  void Setbackground(const std::string& value) { SetBackGroundColor(TBGRA::FromString(value)); }

  // alpha * 100 / 255; setting stores round(percent / 100 * 256) clamped to 0..255.
  float TextOpacityPercent() const { return OpacityOf(FTextColor); }
  void SetTextOpacityPercent(float value) { SetOpacity(FTextColor, value); }
  float OutlineOpacityPercent() const { return OpacityOf(FOutlineColor); }
  void SetOutlineOpacityPercent(float value) { SetOpacity(FOutlineColor, value); }
  float ShadowOpacityPercent() const { return OpacityOf(FShadowColor); }
  void SetShadowOpacityPercent(float value) { SetOpacity(FShadowColor, value); }
  float BackgroundOpacityPercent() const { return OpacityOf(FBackGroundColor); }
  void SetBackgroundOpacityPercent(float value) { SetOpacity(FBackGroundColor, value); }

  uint16_t LeftMargin() const { return FLeftMargin; }
  void SetLeftMargin(uint16_t value) { Store(FLeftMargin, value); }
  uint16_t RightMargin() const { return FRightMargin; }
  void SetRightMargin(uint16_t value) { Store(FRightMargin, value); }
  uint16_t VertMargin() const { return FVertMargin; }
  void SetVertMargin(uint16_t value) { Store(FVertMargin, value); }
  // A stored value outside the nine positions reads as BOTTOM_CENTER (and is stored back).
  EAlignment GetAlign() const;
  void SetAlign(EAlignment value) { Store(FAlign, value); }
  uint16_t OutlineSize() const { return FOutlineSize; }
  void SetOutlineSize(uint16_t value) { Store(FOutlineSize, value); }
  uint16_t ShadowOffset() const { return FShadowOffset; }
  void SetShadowOffset(uint16_t value) { Store(FShadowOffset, value); }
  EAlignment GetShadowAlign() const;
  void SetShadowAlign(EAlignment value) { Store(FShadowAlign, value); }
  bool OpaqueBox() const { return FOpaqueBox; }
  void SetOpaqueBox(bool value) { Store(FOpaqueBox, value); }
  uint16_t ScaleX() const { return FScaleX; }
  void SetScaleX(uint16_t value) { Store(FScaleX, value); }
  uint16_t ScaleY() const { return FScaleY; }
  void SetScaleY(uint16_t value) { Store(FScaleY, value); }
  int32_t Angle() const { return FAngle; }
  void SetAngle(int32_t value) { Store(FAngle, value); }
  double CharSpacing() const { return FCharSpacing; }
  void SetCharSpacing(double value) { Store(FCharSpacing, value); }
  double LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(double value) { Store(FLineSpacing, value); }
  uint16_t LineBreak() const { return FLineBreak; }
  void SetLineBreak(uint16_t value) { Store(FLineBreak, value); }
  E_Wrap_Style WrapStyle() const { return FWrapStyle; }
  // Values above WS_BOTTOM_WIDER are ignored.
  void SetWrapStyle(E_Wrap_Style value);
  bool FullConnexity() const { return FFullConnexity; }
  void SetFullConnexity(bool value) { Store(FFullConnexity, value); }
  int32_t AntiAlias() const { return FAntiAlias; }
  void SetAntiAlias(int32_t value) { Store(FAntiAlias, value); }
  double ShadowRadius() const { return FShadowRadius; }
  void SetShadowRadius(double value) { Store(FShadowRadius, value); }
  int32_t ShadowSharpness() const { return FShadowSharpness; }
  void SetShadowSharpness(int32_t value) { Store(FShadowSharpness, value); }
  float RescaleX() const { return FRescaleX; }
  float RescaleY() const { return FRescaleY; }
  void SetRescale(float x, float y) { FRescaleX = x, FRescaleY = y; }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  template <class V>
  void Store(V& field, const V& value) {
    if (field == value) return;
    field = value;
    FModified = true;
  }
  void StoreColor(TBGRA& field, TBGRA value) { Store(field, value); }
  static float OpacityOf(TBGRA c) { return c.A * 100.0f / 255.0f; }
  void SetOpacity(TBGRA& c, float percent);
  std::string DefaultName() const;

  mutable EAlignment FAlign = BOTTOM_CENTER;  // mutable: a bad stored value is repaired on read
  TBGRA FTextColor, FOutlineColor, FBackGroundColor, FShadowColor;  // FBackGroundColor: the opaque box
  std::string FName;
  uint32_t FCodePage = kDefaultAnsiCodePage;  // Windows code page of the text
  uint16_t FShadowOffset = 0;                 // pixels
  bool FOpaqueBox = false;
  int32_t FAngle = 0;         // degrees
  uint16_t FScaleX = 100;     // percent
  uint16_t FOutlineSize = 0;  // pixels
  uint16_t FLineBreak = 0;
  uint16_t FScaleY = 100;           // percent
  std::unique_ptr<TZELFont> FFont;  // owned
  mutable EAlignment FShadowAlign = BOTTOM_RIGHT;
  E_Wrap_Style FWrapStyle = WS_SMART_EVEN;
  uint16_t FLeftMargin = 0;                   // pixels, as are the other margins
  double FCharSpacing = 0, FLineSpacing = 0;  // pixels
  uint16_t FVertMargin = 0, FRightMargin = 0;
  bool FFullConnexity = true;
  mutable bool FModified = false;                 // mutable: assigning from a style flags the source
  uint16_t FRenderResX = 720, FRenderResY = 576;  // frame size the pixel values are meant for
  bool FRTLReadingOrder = false;
  float FRescaleX = 1, FRescaleY = 1;
  int32_t FAntiAlias = 0;
  double FShadowRadius = 0;
  int32_t FShadowSharpness = 1;
  bool FBitmap32Renderer = true;
  bool FDefault_style = false;
  std::string FAssStyleName;  // the ASS style this one overrides; empty: every style
};

class TTypeSettingList : public TCollection {
  ZEL_PERSISTENT(TTypeSettingList, TCollection)
  static void Publish(TPublisher<TTypeSettingList>& p) {
    p.Items<TTypeSettingEntry>()
        .Prop("casesensitive", &TTypeSettingList::Fcasesensitive)
        .Prop("Usage", &TTypeSettingList::FUsage);
  }

  explicit TTypeSettingList(E_TypeSettingList_Usage aUsage = TSU_SUBTITLE);

  TTypeSettingEntry* Add() { return static_cast<TTypeSettingEntry*>(TCollection::Add()); }
  TTypeSettingEntry* GetSettings(int Index) const { return static_cast<TTypeSettingEntry*>(GetItem(Index)); }
  // Searched from the last style, so with repeated names the last one wins.
  bool FindSettingIndex(const std::string& Name, int& I) const;
  TTypeSettingEntry* GetSettingOf(const std::string& Name) const;
  // An empty list first gets one style; else the first flagged style, or the first style.
  TTypeSettingEntry* GetDefaultSetting();
  // The first flagged style's name, or "". Setting flags the style of that name, if any.
  std::string default_style_name() const;
  void Setdefault_style_name(const std::string& value);
  bool Modified() const;
  void ClearModifiedFlag();

  bool casesensitive() const { return Fcasesensitive; }
  void Setcasesensitive(bool value) { Fcasesensitive = value; }
  E_TypeSettingList_Usage Usage() const { return FUsage; }

  // The items, then casesensitive and Usage.
  void Assign(const TPersistent& source) override;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  bool Fcasesensitive = true;
  E_TypeSettingList_Usage FUsage;
};

}  // namespace zel
