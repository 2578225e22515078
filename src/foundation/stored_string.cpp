/*
 * Keeps English texts with their translations, finds them by key, decides which translation is fit
 * to show, and reads and writes both through ini files. Load_original fills a collection from a
 * reference file; Load then attaches the translations of a language file to strings already
 * present, and shows nothing by itself. update_locale comes last and turns the status of each
 * string into a choice between translation and English. The strings and their collection share one
 * hash index, which Notify and Rekeyed keep in step, so a key has to change through the setters.
 */
#include "foundation/stored_string.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "foundation/rtl/format.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/saved_prop.h"
#include "foundation/string_parser.h"

namespace zel {

namespace {
constexpr char kGlobal[] = "Global";
}  // namespace

// The index is padded to at least four upper-case hexadecimal digits: 26 with "_INCODE" gives
// "001A_INCODE". Savers and loaders both build the name here, so a change of form makes existing
// files unreadable.
std::string StoredStringSection(int index, std::string_view suffix) {
  return fmt::format("{:04X}{}", index, suffix);
}

// --- TStored_string

TStored_Strings* TStored_string::Strings() const {
  // The cast is unchecked, so a stored string may only live in a collection derived from
  // TStored_Strings. Callers test the result for null before using it.
  return static_cast<TStored_Strings*>(Collection());
}

void TStored_string::Modified() {
  if (auto* strings = Strings())
    if (auto* owner = strings->StringsOwner()) owner->SetModified();
}

// The caller takes oldKey before it changes a field, because the index can only find the old entry
// by the key it was filed under. Empty keys are never filed, hence the two separate tests.
void TStored_string::Rekeyed(const std::string& oldKey) {
  auto* strings = Strings();
  if (!strings) return;
  const std::string newKey = StringForSorting();
  if (newKey == oldKey) return;
  if (!oldKey.empty()) strings->FHash_List.Remove(oldKey, this);
  if (!newKey.empty()) strings->FHash_List.Add(newKey, this);
}

// For an in-code string the English text is the key, so the index entry moves. For a component
// string the key does not contain the text, and Rekeyed returns without touching the index.
void TStored_string::Setoriginal(const std::string& value) {
  if (value == Foriginal) return;
  const std::string oldKey = StringForSorting();
  Foriginal = value;
  Rekeyed(oldKey);
}

void TStored_string::Setlocale(const std::string& value) {
  if (value == Flocale) return;
  Flocale = value;
  Modified();
}

void TStored_string::Setlocale_rev(int32_t value) {
  if (value == Flocale_rev) return;
  Flocale_rev = value;
  Modified();
}

void TStored_string::Setkey(const std::string& value) {
  if (value == Fkey) return;
  Fkey = value;
  Modified();
}

void TStored_string::SetValidationRequired(bool value) {
  if (value == FValidationRequired) return;
  FValidationRequired = value;
  Modified();
}

// The order of the tests matters: the first that applies wins. With Frevision 5, a Flocale_rev of
// 0 is new, 3 needs an update, and 7 is to be checked. Only at 5 are the key and then the format
// letters looked at, so a translation is up to date only when revision, key and format all agree.
TStored_string_status TStored_string::status() const {
  if (Fobsolete) return STS_OBSOLETE;
  if (Flocale_rev == 0) return STS_NEW_STRING;
  if (Flocale_rev < Frevision) return STS_NEED_UPDATE;
  if (Flocale_rev > Frevision) return STS_CHECK_UPDATE;
  if (!KeyValid()) return STS_NEED_KEY;
  if (SameFormatLetters(Flocale, Foriginal)) return STS_UP_TO_DATE;
  return STS_INVALID;
}

// The hash covers the translation and its revision together, so the key has to be built again
// after either changes. KeyValid repeats the same expression, and the two must stay identical.
std::string TStored_string::BuildKey() const {
  return fmt::format("{:08X}", StringKeyHash(Flocale, static_cast<uint32_t>(Flocale_rev) ^ 0xDEADBEEFu));
}

bool TStored_string::KeyValid() const {
  if (!FValidationRequired) return true;
  if (Fkey.empty()) return false;
  uint64_t value = 0;
  const char* end = Fkey.data() + Fkey.size();
  const auto [p, ec] = std::from_chars(Fkey.data(), end, value, 16);
  // The whole text must be one hexadecimal number of at most 32 bits. "1F" and "0000001f" read as
  // the same value, while "0x1F" stops at the "x" and is discarded, as is a number too large to
  // fit.
  if (ec != std::errc() || p != end || value > 0xFFFFFFFFu) value = 0;
  return value == StringKeyHash(Flocale, static_cast<uint32_t>(Flocale_rev) ^ 0xDEADBEEFu);
}

bool TStored_string::update_original(const std::string& s) {
  if (s == Foriginal) return false;
  Setoriginal(s);
  auto* strings = Strings();
  // The revision moves only when the text really changed. A translation made for revision 3 then
  // falls behind a current revision of 7 and reports STS_NEED_UPDATE. Without an owner the old
  // revision stays.
  if (strings && strings->StringsOwner()) Frevision = strings->StringsOwner()->CurrentRevision();
  return true;
}

void TStored_string::clear_localisation() {
  Setlocale("");
  Setlocale_rev(0);
  Setkey("");
}

// A translation counts only with a revision: forcing never puts an empty text in place.
bool Tin_code_string::update_locale(bool force) {
  // Only a flag is set here. With force, a translation of any nonzero revision is used whatever
  // its status, even an outdated one.
  FOktoApply = status() == STS_UP_TO_DATE || (force && Flocale_rev != 0);
  return FOktoApply;
}

// --- Tin_comp_string

std::string Tin_comp_string::StringForSorting() const {
  if (Fname.empty()) return {};
  std::string key = Fname + "." + Fprop_name;
  if (Fprop_index >= 0) key += "." + std::to_string(Fprop_index);
  return key;
}

// All three parts change under a single Rekeyed call, so no half-built key enters the index. The
// strings are taken by value, which lets the setters pass this object's own fields without the
// moves below disturbing them.
void Tin_comp_string::SetKeyParts(std::string name, std::string propName, int32_t propIndex) {
  const std::string oldKey = StringForSorting();
  Fname = std::move(name);
  Fprop_name = std::move(propName);
  Fprop_index = propIndex;
  Rekeyed(oldKey);
}

void Tin_comp_string::Setname(const std::string& value) {
  SetKeyParts(value, Fprop_name, Fprop_index);
}

void Tin_comp_string::Setprop_name(const std::string& value) {
  SetKeyParts(Fname, value, Fprop_index);
}

void Tin_comp_string::Setprop_index(int32_t value) {
  SetKeyParts(Fname, Fprop_name, value);
}

// Works from the right, because the component path itself may contain dots. "frmMain.List.Items.2"
// gives index 2, property "Items" and name "frmMain.List"; "frmMain.ActLoad.Caption" gives index
// -1, property "Caption" and name "frmMain.ActLoad". A text without a dot leaves the name empty,
// so the string has no key and is not indexed.
void Tin_comp_string::SetStringForSorting(const std::string& value) {
  std::string rest = value;
  auto takeLast = [&rest]() {
    const size_t dot = rest.rfind('.');
    std::string last = dot == std::string::npos ? rest : rest.substr(dot + 1);
    rest = dot == std::string::npos ? std::string() : rest.substr(0, dot);
    return last;
  };
  std::string last = takeLast();
  int32_t index = -1;
  // The character test limits an index to digits and minus signs, whatever other number forms
  // TryStrToInt accepts.
  if (TryStrToInt(last, index) && !last.empty() &&
      last.find_first_not_of("0123456789-") == std::string::npos) {
    last = takeLast();
  } else {
    // The failed attempt may have written to index, so it is set back to "whole value".
    index = -1;
  }
  SetKeyParts(rest, last, index);
}

bool Tin_comp_string::update_locale(bool force) {
  // When the translation is not used, the English text is written instead, which also replaces a
  // translation shown earlier. The result does not depend on a live component, so strings without
  // one are counted too.
  const bool use = status() == STS_UP_TO_DATE || (force && Flocale_rev != 0);
  if (Fsource && Fsource->Alive())
    SetComponentText(*Fsource, Fprop_name, Fprop_index, use ? Flocale : Foriginal);
  return use;
}

void Tin_comp_string::restore_original() {
  if (Fsource && Fsource->Alive()) SetComponentText(*Fsource, Fprop_name, Fprop_index, Foriginal);
}

// --- TStored_StringHash

uint32_t TStored_StringHash::HashOf(std::string_view key) {
  uint32_t h = 0;
  // Each step rotates the hash left by two bits and xors in the next code unit. For "ab", 97
  // becomes 388, and 388 xor 98 is 486, which is bucket 486 of 512.
  for (char16_t c : Utf8ToUtf16(key)) h = ((h << 2) | (h >> 30)) ^ c;
  return h;
}

// Equal keys are not refused. The new entry goes to the head of the chain, so Find returns the
// string added last and the older one reappears when that is removed.
void TStored_StringHash::Add(const std::string& key, TStored_string* value) {
  auto& head = FBuckets[HashOf(key) % FBuckets.size()];
  auto entry = std::make_unique<TEntry>();
  entry->Key = key;
  entry->Value = value;
  entry->Next = std::move(head);
  head = std::move(entry);
}

// Both key and value must match, so that another string with the same key keeps its entry. Walking
// the owning links rather than the entries lets the first one be unlinked like the others. A pair
// that is not present is ignored.
void TStored_StringHash::Remove(const std::string& key, const TStored_string* value) {
  std::unique_ptr<TEntry>* link = &FBuckets[HashOf(key) % FBuckets.size()];
  while (*link) {
    if ((*link)->Key == key && (*link)->Value == value) {
      *link = std::move((*link)->Next);
      return;
    }
    link = &(*link)->Next;
  }
}

TStored_string* TStored_StringHash::Find(std::string_view key) const {
  for (const TEntry* e = FBuckets[HashOf(key) % FBuckets.size()].get(); e; e = e->Next.get())
    if (e->Key == key) return e->Value;
  return nullptr;
}

void TStored_StringHash::Clear() {
  for (auto& head : FBuckets) {
    // Unlink iteratively: a long chain must not recurse through its destructors.
    while (head) head = std::move(head->Next);
  }
}

// --- TStored_Strings

TStored_Strings::~TStored_Strings() {
  // Clear unlinks the chains one entry at a time; left to the member's own destructor, each chain
  // would be destroyed recursively. The base destructor runs later, and calls from there no longer
  // reach this class's Notify.
  FHash_List.Clear();
}

// Any action but cnAdded counts as leaving the collection. An item whose key is still empty is not
// indexed here; it enters through Rekeyed once its key is set. On removal the key must still be
// the one it was indexed under.
void TStored_Strings::Notify(TCollectionItem* item, TCollectionNotification action) {
  auto* s = static_cast<TStored_string*>(item);
  if (action == cnAdded) {
    if (FStringsOwner) s->Frevision = FStringsOwner->CurrentRevision();
    const std::string key = s->StringForSorting();
    if (!key.empty()) FHash_List.Add(key, s);
  } else {
    const std::string key = s->StringForSorting();
    if (!key.empty()) FHash_List.Remove(key, s);
  }
  if (FStringsOwner) FStringsOwner->StoredStringNotify(*s, action);
}

bool TStored_Strings::Find(std::string_view s, int& index) const {
  const TStored_string* item = Find(s);
  index = item ? item->Index() : -1;
  return item != nullptr;
}

// A linear search, since the index holds component strings by control path and not by English
// text. Among equal texts the first in collection order is returned.
TStored_string* TStored_Strings::Find_original(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->Getoriginal() == s) return Item(i);
  return nullptr;
}

TStored_string* TStored_Strings::Find_or_add(const std::string& s, bool* found) {
  TStored_string* item = Find(s);
  if (found) *found = item != nullptr;
  return item ? item : direct_add(s);
}

// Adds without looking for an existing key; Find_or_add does that first. The item joins the
// collection before it gets its key, because Rekeyed reaches the index through the collection.
TStored_string* TStored_Strings::direct_add(const std::string& s) {
  auto* item = static_cast<TStored_string*>(Add());
  item->SetStringForSorting(s);
  return item;
}

int TStored_Strings::remove_obsolete() {
  int removed = 0;
  // Runs backwards so that a deletion does not shift items still to be visited.
  for (int i = Count() - 1; i >= 0; --i) {
    if (Item(i)->Fobsolete) {
      Delete(i);
      ++removed;
    }
  }
  return removed;
}

void TStored_Strings::Set_obsolete(bool value) {
  for (int i = 0; i < Count(); ++i) Item(i)->Fobsolete = value;
}

void TStored_Strings::clear_localisation() {
  for (int i = 0; i < Count(); ++i) Item(i)->clear_localisation();
}

void TStored_Strings::restore_original() {
  for (int i = 0; i < Count(); ++i) {
    Item(i)->Setlocale("");
    Item(i)->Setlocale_rev(0);
  }
}

int TStored_Strings::update_locale(bool force) {
  Fnb_valid_locales = 0;
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->update_locale(force)) ++Fnb_valid_locales;
  return Fnb_valid_locales;
}

int TStored_Strings::Getstatus_count(TStored_string_status status) const {
  return Getstatuses_count(StatusBit(status));
}

// The argument is a set of status bits: STS_NEED_UPDATE (2) and STS_CHECK_UPDATE (4) together are
// 4 + 16 = 20. Each string has exactly one status and is counted at most once.
int TStored_Strings::Getstatuses_count(TStored_string_statuses statuses) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (statuses & StatusBit(Item(i)->status())) ++n;
  return n;
}

// Named after the item class, so both collections can keep their counts in the same "Global"
// section.
std::string TStored_Strings::CountKey() const {
  return ItemClass().Name() + "_count";
}

int32_t TStored_Strings::ReadCount(const TMemIniFile& ini) const {
  // A count beyond the sections the file holds would only walk missing sections.
  TStringList sections;
  ini.ReadSections(sections);
  const int32_t count = ini.ReadInteger(kGlobal, CountKey(), 0);
  // The section total is only an upper bound, as it includes sections of other kinds; the loaders
  // still skip those that are missing. A stored count of 900 in a file of 12 sections becomes 12,
  // and a negative one becomes 0.
  return std::clamp(count, 0, sections.Count());
}

// Section numbers are just positions at the time of saving. Loading matches by text or control
// path, so the order may differ between files.
void TStored_Strings::Save(TMemIniFile& ini, bool with_locale) const {
  ini.WriteInteger(kGlobal, CountKey(), Count());
  for (int i = 0; i < Count(); ++i)
    SaveItem(ini, StoredStringSection(i, SectionSuffix()), *Item(i), with_locale);
}

void TStored_Strings::Save_original(TMemIniFile& ini) const {
  ini.WriteInteger(kGlobal, CountKey(), Count());
  for (int i = 0; i < Count(); ++i) SaveItemOriginal(ini, StoredStringSection(i, SectionSuffix()), *Item(i));
}

void TStored_Strings::LoadLocale(const TMemIniFile& ini, const std::string& section,
                                 TStored_string& s) const {
  s.Setlocale(UnquoteString(ini.ReadString(section, "locale", "")));
  s.Setlocale_rev(ini.ReadInteger(section, "locale_rev", 0));
  // Whether a key is wanted is decided by the string already held, not by the language file, so
  // the reference data must be loaded first.
  if (s.GetValidationRequired()) s.Setkey(ini.ReadString(section, "key", ""));
}

namespace {

void SaveLocale(TMemIniFile& ini, const std::string& section, const TStored_string& s) {
  ini.WriteString(section, "locale", QuoteString(s.locale()));
  ini.WriteInteger(section, "locale_rev", s.locale_rev());
  if (s.GetValidationRequired()) ini.WriteString(section, "key", s.key());
}

void SaveCommon(TMemIniFile& ini, const std::string& section, const TStored_string& s) {
  ini.WriteString(section, "original", QuoteString(s.Getoriginal()));
  ini.WriteInteger(section, "revision", s.Frevision);
}

void ReadOriginalFields(const TMemIniFile& ini, const std::string& section, TStored_string& s) {
  s.Fcomment = UnquoteString(ini.ReadString(section, "comment", ""));
  // Replaces the current revision that Notify gave the item when it was added.
  s.Frevision = ini.ReadInteger(section, "revision", 0);
  s.Fobsolete = ini.ReadBool(section, "obsolete", false);
  s.SetValidationRequired(ini.ReadBool(section, "protected", false));
}

// Writes all four fields even at their defaults, whereas SaveItem leaves out an empty comment and
// an unset obsolete mark.
void WriteOriginalFields(TMemIniFile& ini, const std::string& section, const TStored_string& s) {
  ini.WriteString(section, "comment", QuoteString(s.Fcomment));
  ini.WriteInteger(section, "revision", s.Frevision);
  ini.WriteBool(section, "obsolete", s.Fobsolete);
  ini.WriteBool(section, "protected", s.GetValidationRequired());
}

}  // namespace

// --- Tin_code_strings

void Tin_code_strings::SaveItem(TMemIniFile& ini, const std::string& section, const TStored_string& s,
                                bool with_locale) const {
  SaveCommon(ini, section, s);
  const auto& cs = static_cast<const Tin_code_string&>(s);
  if (!cs.Ftag.empty()) ini.WriteString(section, "tag", QuoteString(cs.Ftag));
  if (!s.Fcomment.empty()) ini.WriteString(section, "comment", QuoteString(s.Fcomment));
  if (s.Fobsolete) ini.WriteInteger(section, "obsolete", 1);
  if (with_locale) SaveLocale(ini, section, s);
}

void Tin_code_strings::SaveItemOriginal(TMemIniFile& ini, const std::string& section,
                                        const TStored_string& s) const {
  ini.WriteString(section, "original", QuoteString(s.Getoriginal()));
  ini.WriteString(section, "tag", QuoteString(static_cast<const Tin_code_string&>(s).Ftag));
  WriteOriginalFields(ini, section, s);
}

void Tin_code_strings::Load(const TMemIniFile& ini) {
  // Cleared first, so that strings absent from this file do not keep the translation of the
  // previous language.
  clear_localisation();
  const int32_t count = ReadCount(ini);
  for (int32_t i = 0; i < count; ++i) {
    const std::string section = StoredStringSection(i, SectionSuffix());
    if (!ini.SectionExists(section)) continue;
    // Matched by the exact English text: once the wording changes, the old translation no longer
    // finds its string.
    TStored_string* s = Find(UnquoteString(ini.ReadString(section, "original", "")));
    if (s) LoadLocale(ini, section, *s);
  }
}

void Tin_code_strings::Load_original(const TMemIniFile& ini) {
  Clear();
  const int32_t count = ReadCount(ini);
  for (int32_t i = 0; i < count; ++i) {
    const std::string section = StoredStringSection(i, SectionSuffix());
    const std::string original = UnquoteString(ini.ReadString(section, "original", ""));
    // An empty text has no key and could never be found again.
    if (original.empty()) continue;
    auto* s = static_cast<Tin_code_string*>(direct_add(original));
    s->Ftag = UnquoteString(ini.ReadString(section, "tag", ""));
    ReadOriginalFields(ini, section, *s);
  }
}

void Tin_code_strings::restore_original() {
  TStored_Strings::restore_original();
  // The base call clears the translations but not this flag, which would otherwise stay set until
  // the next update_locale.
  for (int i = 0; i < Count(); ++i) Item(i)->FOktoApply = false;
}

// --- Tin_comps_strings

void Tin_comps_strings::SaveItem(TMemIniFile& ini, const std::string& section, const TStored_string& s,
                                 bool with_locale) const {
  ini.WriteString(section, "control", s.StringForSorting());
  SaveCommon(ini, section, s);
  if (!s.Fcomment.empty()) ini.WriteString(section, "comment", QuoteString(s.Fcomment));
  if (s.Fobsolete) ini.WriteInteger(section, "obsolete", 1);
  if (with_locale) SaveLocale(ini, section, s);
}

void Tin_comps_strings::SaveItemOriginal(TMemIniFile& ini, const std::string& section,
                                         const TStored_string& s) const {
  ini.WriteString(section, "control", s.StringForSorting());
  ini.WriteString(section, "original", QuoteString(s.Getoriginal()));
  WriteOriginalFields(ini, section, s);
}

void Tin_comps_strings::Load(const TMemIniFile& ini) {
  clear_localisation();
  const int32_t count = ReadCount(ini);
  for (int32_t i = 0; i < count; ++i) {
    const std::string section = StoredStringSection(i, SectionSuffix());
    if (!ini.SectionExists(section)) continue;
    // Matched by control path, so a translation still finds its string after the English text
    // changed; the revisions then reveal that it is outdated.
    TStored_string* s = Find(ini.ReadString(section, "control", ""));
    if (s) LoadLocale(ini, section, *s);
  }
}

void Tin_comps_strings::Load_original(const TMemIniFile& ini) {
  Clear();
  const int32_t count = ReadCount(ini);
  for (int32_t i = 0; i < count; ++i) {
    const std::string section = StoredStringSection(i, SectionSuffix());
    const std::string control = ini.ReadString(section, "control", "");
    if (control.empty()) continue;
    auto* s = direct_add(control);
    s->Setoriginal(UnquoteString(ini.ReadString(section, "original", "")));
    ReadOriginalFields(ini, section, *s);
  }
}

void Tin_comps_strings::restore_original() {
  TStored_Strings::restore_original();
  // Needed besides the base call, which only clears stored data and leaves the displayed text as
  // it was.
  for (int i = 0; i < Count(); ++i) Item(i)->restore_original();
}

bool Tin_comps_strings::find_component(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(Item(i)->Getname(), name)) return true;
  return false;
}

// One component can supply several strings, one per property or list item, so the walk does not
// stop at the first match. Passing null counts the strings that have no component.
int Tin_comps_strings::Remove_component_ref(const ILocalisableComponent* c) {
  int n = 0;
  for (int i = 0; i < Count(); ++i) {
    if (Item(i)->source().get() == c) {
      Item(i)->Setsource(nullptr);
      ++n;
    }
  }
  return n;
}

}  // namespace zel
