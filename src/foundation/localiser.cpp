/*
 * Loads the language files of the user interface, applies one of them and serves its translations
 * to code on any thread. Initialise drives a start: back to English, walk the windows, read a
 * reference file, list the language files, then Select one through LoadRemembered. Select hands
 * the file to apply_translation_file, which fills the in-code and component strings and publishes
 * a new lookup table. TranslateInCodeString reads just that table, which is shared by the process
 * behind one mutex; the remaining state belongs to the localiser and has no lock.
 */
#include "foundation/localiser.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/rtl/mask.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/unicode.h"
#include "foundation/string_parser.h"
#include "foundation/various_utils.h"
#include "platform/posix/registry.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

// Save writes this text and both Load and apply_translation_file compare it exactly, so a changed
// text makes them refuse the language files already in use.
constexpr char kIdent[] = "ZEL Unicode localisation file";
constexpr char kLocale[] = "Locale";
constexpr char kOriginal[] = "Original";
constexpr char kLocaleFileValue[] = "locale_file";

// The position of a name is its Tspecial_Path value: save_original indexes the array with the
// enumerator and ReadReference casts the index back. The order must therefore follow the
// enumeration, and a new enumerator needs its name at the same place.
constexpr std::array<std::string_view, 9> kSpecialPathNames = {
    "SP_NONE",          "SP_EXELOCATION", "SP_MYDOCUMENTS", "SP_COMMONDOCUMENTS", "SP_APPDATA",
    "SP_COMMONAPPDATA", "SP_WINDOWS",     "SP_SYSTEM",      "SP_ABSOLUTE"};

// The translations in use, replaced as a whole; null while no localiser exists.
struct TTranslations {
  // Filled before the table is published and constant afterwards, which is why readers can search
  // it without a lock.
  std::unordered_map<std::string, std::string> Texts;  // English -> translation
};

// The mutex and the slot below are made at their first use, so a call during static initialisation
// finds them ready. The mutex is not recursive: code that holds it must not call CurrentTable or
// SetTable.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<const TTranslations>& TableSlot() {
  static std::shared_ptr<const TTranslations> table;
  return table;
}

// Copies the pointer under the lock and lets the caller search outside it. The copy keeps an old
// table alive until its last reader is done, even when a new one is published meanwhile.
std::shared_ptr<const TTranslations> CurrentTable() {
  std::lock_guard g(TableLock());
  return TableSlot();
}

void SetTable(std::shared_ptr<const TTranslations> table) {
  std::lock_guard g(TableLock());
  TableSlot() = std::move(table);
}

// The files of folder whose names match mask (case ignored), sorted by name so that the
// order does not depend on the file system.
std::vector<std::string> MatchingFiles(const std::string& folder, std::string_view mask) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // names found so far, perhaps none, are returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    const std::string name = it->path().filename().string();
    if (MatchesMask(name, mask)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An empty folder stays empty; a slash added to it would turn a relative file name into one below
// the root.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// The result is a copy, so it stays valid after the table it came from is replaced. The lookup is
// exact: a difference in case or spacing gives back the English text.
std::string TranslateInCodeString(std::string_view s) {
  const auto table = CurrentTable();
  if (table) {
    const auto it = table->Texts.find(std::string(s));
    if (it != table->Texts.end()) return it->second;
  }
  return std::string(s);
}

// The template is translated before the values go in, because the table is keyed by the unfilled
// text; a filled one would not be found.
std::string TranslateNamed(std::string_view tmpl, const std::vector<std::string>& values) {
  return FormatNamed(TranslateInCodeString(tmpl), values);
}

// --- TLocale_file

void TLocale_file::SetFQfile_name(const std::string& path) {
  FFQfile_name = path;
  Ffile_name = ExtractFileNamePart(path);
}

// Reads the header alone; the translations are read later by apply_translation_file. Each key
// missing from the file leaves its field as it was, apart from the date. FValid is cleared first,
// so a file refused halfway does not keep the validity of an earlier load.
bool TLocale_file::Load(const std::string& fileName) {
  SetFQfile_name(fileName);
  FValid = false;
  try {
    TMemIniFile ini(fileName);
    if (ini.ReadString(kLocale, "Ident", "") != kIdent || ini.ReadInteger(kLocale, "version", 0) <= 0)
      return false;
    // NAN stands for a missing date, since 0 is itself a date value. The file's modification time
    // then takes its place, converted from UTC to local time because Save stamps files with Now().
    const TDateTime date = ini.ReadDateTime(kLocale, "translation_date", NAN);
    if (!std::isnan(date)) {
      Ftranslation_date = date;
    } else {
      struct stat st {};
      if (::stat(fileName.c_str(), &st) == 0) Ftranslation_date = UtcToLocal(UnixToDateTime(st.st_mtime));
    }
    Ftranslation_date_locale = ini.ReadString(kLocale, "translation_date_locale", Ftranslation_date_locale);
    Femail = ini.ReadString(kLocale, "email", Femail);
    Flocalised_language_name = ini.ReadString(kLocale, "loc_name", Flocalised_language_name);
    Fenglish_language_name = ini.ReadString(kLocale, "eng_name", Fenglish_language_name);
    // The comment is stored quoted, so the default is quoted too; UnquoteString then gives the
    // present comment back when the key is missing.
    Fcomment = UnquoteString(ini.ReadString(kLocale, "comment", QuoteString(Fcomment)));
    Ftranslator_name = ini.ReadString(kLocale, "translator_name", Ftranslator_name);
    Fcode_page = ini.ReadInteger(kLocale, "code_page", Fcode_page);
    FLCID = static_cast<uint32_t>(ini.ReadInt64(kLocale, "lang_code", FLCID));
    Fflag_file = ini.ReadString(kLocale, "flag_file", Fflag_file);
    FValid = true;
  } catch (const std::exception&) {
    FValid = false;
  }
  return FValid;
}

// The strings written are those the owner holds at this moment, whichever file they came from, so
// the language meant for this file must be the one loaded. Nothing reaches the disk before
// UpdateFile.
bool TLocale_file::Save() {
  if (!FOwner || FFQfile_name.empty()) return false;
  try {
    int error = 0;
    // A link planted on the way would take the file elsewhere: nothing is written then.
    if (!ForcePrivateFolders(fs::path(FFQfile_name).parent_path().string(), error)) return false;
    // Written anew, yet the old file stays until the new one replaces it whole.
    TMemIniFile ini(FFQfile_name);
    ini.Clear();
    Ftranslation_date = Now();
    Ftranslation_date_locale = FormatDateTime("dddddd tt", Ftranslation_date);
    ini.WriteString(kLocale, "Ident", kIdent);
    ini.WriteInteger(kLocale, "version", 1);
    ini.WriteDateTime(kLocale, "translation_date", Ftranslation_date);
    ini.WriteString(kLocale, "translation_date_locale", Ftranslation_date_locale);
    ini.WriteString(kLocale, "email", Femail);
    ini.WriteString(kLocale, "loc_name", Flocalised_language_name);
    ini.WriteString(kLocale, "eng_name", Fenglish_language_name);
    ini.WriteString(kLocale, "comment", QuoteString(Fcomment));
    ini.WriteString(kLocale, "translator_name", Ftranslator_name);
    ini.WriteInteger(kLocale, "code_page", Fcode_page);
    ini.WriteInt64(kLocale, "lang_code", FLCID);
    ini.WriteString(kLocale, "flag_file", Fflag_file);
    FOwner->in_code().Save(ini, true);
    FOwner->in_comps().Save(ini, true);
    ini.UpdateFile();
    FValid = true;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Goes past Select: no event is raised, no chooser is told, the choice is not remembered and
// selected() does not change.
bool TLocale_file::Apply() {
  return FOwner && FOwner->apply_translation_file(*this);
}

std::string TLocale_file::Display_string() const {
  std::string s = Flocalised_language_name;
  if (!Ftranslator_name.empty()) s += " - " + Ftranslator_name;
  if (!Femail.empty()) s += " (" + Femail + ")";
  return s;
}

// Just the name part of the stored flag path counts, so "flags/fr.png" named by
// "/opt/Lang/Qar_fr.ini" gives "/opt/Lang/fr.png".
std::string TLocale_file::FQflag_file() const {
  return WithSlash(ExtractDirPart(FFQfile_name)) + ExtractFileNamePart(Fflag_file);
}

// --- TLocaliser

TLocaliser::TLocaliser()
    : Fin_code(std::make_unique<Tin_code_strings>(static_cast<IStoredStringsOwner*>(this))),
      Fin_comps(std::make_unique<Tin_comps_strings>(static_cast<IStoredStringsOwner*>(this))),
      Fprop_list(std::make_unique<Tsaved_props>()) {
  Fprop_list->SetDefaultProps();
  // Test and assignment share one lock, so two localisers cannot both become the process-wide one.
  // The empty table marks the slot as taken; it is assigned directly because SetTable would lock
  // the same mutex again.
  std::lock_guard g(TableLock());
  if (!TableSlot()) {
    TableSlot() = std::make_shared<const TTranslations>();
    FIsProcessLocaliser = true;
  }
}

TLocaliser::~TLocaliser() {
  // A localiser that did not claim the slot must leave it alone, or it would take away the
  // translations of the one that did.
  if (FIsProcessLocaliser) SetTable(nullptr);
}

// Answers from the process-wide table, so a second localiser gives the translations of the first
// and not its own.
std::string TLocaliser::localise(std::string_view original) const {
  return TranslateInCodeString(original);
}

// This neither loads nor publishes anything: a new text gets its translation when a language file
// is applied afterwards, so the calls belong before Initialise.
void TLocaliser::AddInCodeStrings(std::string_view tag, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    bool found = false;
    auto* s = static_cast<Tin_code_string*>(Fin_code->Find_or_add(text, &found));
    if (!found) s->Ftag = std::string(tag);
  }
}

// Builds the new table apart and swaps it in at the end, so readers do not wait for the building.
// Strings that fail OkToApply are left out and thus read as English. The table holds copies, so
// each change to the in-code strings needs another call.
void TLocaliser::PublishTranslations() {
  if (!FIsProcessLocaliser) return;
  auto table = std::make_shared<TTranslations>();
  for (int i = 0; i < Fin_code->Count(); ++i) {
    const Tin_code_string* s = Fin_code->Item(i);
    if (s->OkToApply()) table->Texts.emplace(s->Getoriginal(), s->locale());
  }
  SetTable(std::move(table));
}

// Walks the list itself, not a copy: a chooser must not register or unregister from within
// locale_notif, as that would invalidate the iteration.
void TLocaliser::Notify(Tlocalenotification n, TLocale_file* file) {
  for (ILanguageChoice* c : FLocaleList) c->locale_notif(*this, n, file);
}

// A chooser that comes late is told of the files already found and then of the current selection,
// so it ends up like one registered before the search. Null and repeated registrations are
// ignored.
void TLocaliser::RegisterLanguageChoice(ILanguageChoice* c) {
  if (!c || std::find(FLocaleList.begin(), FLocaleList.end(), c) != FLocaleList.end()) return;
  FLocaleList.push_back(c);
  for (const auto& f : Flocale_files) c->locale_notif(*this, lnAddLocale, f.get());
  c->locale_notif(*this, lnLocaleChange, Fselected);
}

// The list holds bare pointers, so a chooser has to be taken out before it is destroyed.
void TLocaliser::UnregisterLanguageChoice(ILanguageChoice* c) {
  FLocaleList.erase(std::remove(FLocaleList.begin(), FLocaleList.end(), c), FLocaleList.end());
}

std::string TLocaliser::LanguageFolder() const {
  return BuildSpecialPath(Ffolder_origin, Ffolder_name, "");
}

// The order matters. English comes back first, so that the walk does not take translated texts for
// originals, and because Fselected points into the list about to be cleared. Choosers hear of each
// removal while the file objects still exist.
void TLocaliser::Initialise(const std::vector<std::string>& args) {
  FCounters = {};
  Select(static_cast<TLocale_file*>(nullptr));
  for (const auto& f : Flocale_files) Notify(lnRemoveLocale, f.get());
  Flocale_files.clear();
  parse_components(FAutoCreate, FUpdateOriginal);
  if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "/co" || a == "-co"; }) !=
      args.end()) {
    // Written before load_original, so that it holds the texts just walked and not those of an
    // older reference file.
    const std::string written = save_original();
    if (!written.empty() && OnFileSaved) OnFileSaved(*this, written);
  }
  // A reference file may change the English texts, the language folder and the file prefix. Hence
  // the second walk, which neither creates strings nor takes over window texts, and hence the
  // search for language files only after it.
  if (load_original()) parse_components(false, false);
  parse_translation();
  if (OnLocaleFilesParsed) OnLocaleFilesParsed(*this);
  if (Fauto_load && !Freg_key.empty()) LoadRemembered();
}

void TLocaliser::parse_components(bool autoCreate, bool updateOriginal) {
  for (const auto& form : Forms)
    ParseComponents(*Fprop_list, *Fin_comps, form, "", autoCreate, updateOriginal, FCounters);
}

// Counts into its own counters, leaving those of the start-up walk untouched, and does not take
// the window's texts as new originals.
void TLocaliser::AttachForm(const TLocalisableComponentPtr& form) {
  if (!form) return;
  TParseCounters counters;
  ParseComponents(*Fprop_list, *Fin_comps, form, "", FAutoCreate, false, counters);
  // The language file is read again only when the walk met strings that were added or missing; a
  // window known from before already has its translations in memory.
  if (FAutoCreate && counters.nb_AddedOrMissing > 0 && Fselected && Fselected->Valid()) {
    try {
      const TMemIniFile ini(Fselected->FQfile_name());
      Fin_comps->Load(ini);
    } catch (const std::exception&) {
      // an unreadable file leaves the new strings in English
    }
  }
  // Only this window's strings: the texts of the others stay as they are.
  const std::string prefix = form->Name() + ".";
  // The dot in the prefix keeps similar names apart: for "frmMain", "frmMain.Button1" is taken and
  // "frmMain2.Button1" is not.
  for (int i = 0; i < Fin_comps->Count(); ++i) {
    Tin_comp_string* s = Fin_comps->Item(i);
    if (s->Getname() != form->Name() && s->Getname().rfind(prefix, 0) != 0) continue;
    if (s->status() == STS_UP_TO_DATE) s->update_locale(false);
  }
}

// Appends to the list, so a repeated search has to clear it first, as Initialise does. With the
// prefix "Qar_" the mask is "Qar_*.ini", which "Qar_original.ini" matches as well; Load's check of
// the identification sorts out files that are not language files.
int TLocaliser::parse_translation() {
  const std::string folder = LanguageFolder();
  if (folder.empty()) return 0;
  int kept = 0;
  for (const std::string& name : MatchingFiles(folder, Ffile_prefix + "*.ini")) {
    auto file = std::make_unique<TLocale_file>(this);
    if (!file->Load(WithSlash(folder) + name)) continue;
    bool allowed = true;
    if (OnLocaleFileFound) OnLocaleFileFound(*this, *file, allowed);
    if (!allowed) continue;
    // Fselected and the choosers keep plain pointers to these objects; owning them through
    // unique_ptr keeps their addresses fixed while the vector grows.
    Flocale_files.push_back(std::move(file));
    Notify(lnAddLocale, Flocale_files.back().get());
    ++kept;
  }
  return kept;
}

// Choosing the file already selected succeeds at once without reading it again. Fselected changes
// only after the switch, so the changing event and the choosers still see the old file through
// selected(). If the file cannot be applied, the selection becomes null.
bool TLocaliser::Select(TLocale_file* file) {
  if (file == Fselected) return true;
  bool allowed = true;
  if (OnLocaleFileChanging) OnLocaleFileChanging(*this, Fselected, file, allowed);
  if (!allowed) return false;
  Notify(lnLocaleChange, file);
  bool ok = true;
  if (file) {
    ok = apply_translation_file(*file);
    // Only a file that was applied is remembered. Going back to English stores nothing, which
    // Initialise relies on: it deselects first and reads the remembered name at its end.
    if (ok && Fauto_load) Remember(*file);
  } else {
    restore_original();
  }
  Fselected = ok ? file : nullptr;
  if (OnLocaleFileChanged) OnLocaleFileChanged(*this, Fselected);
  return ok;
}

bool TLocaliser::Select(const std::string& fileName) {
  for (const auto& f : Flocale_files)
    if (f->Valid() && SameTextAscii(f->file_name(), fileName)) return Select(f.get());
  return false;
}

// Identifiers must be equal, with no fallback to the primary language: a file for 0x040C is not
// chosen for 0x080C.
bool TLocaliser::Select(uint32_t lcid) {
  for (const auto& f : Flocale_files)
    if (f->Valid() && f->FLCID == lcid) return Select(f.get());
  return false;
}

bool TLocaliser::LoadRemembered() {
  std::string name;
  // The machine-wide value is looked at first and wins over the user's. The first root that has
  // the value ends the search, even if no file of that name was found.
  for (TRegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    try {
      TRegistry reg(root);
      if (reg.OpenKeyReadOnly(Freg_key) && reg.ValueExists(kLocaleFileValue)) {
        name = reg.ReadString(kLocaleFileValue);
        break;
      }
    } catch (const std::exception&) {
      // an unreadable registry leaves the choice to the user's language
    }
  }
  bool selected = !name.empty() && Select(name);
  // Select also remembers what it applies when Fauto_load is set, so a language picked this way is
  // stored like one chosen by hand.
  if (!selected) selected = Select(UserDefaultLCID());
  if (!selected && OnAutoLoadFailed) OnAutoLoadFailed(*this, name);
  return selected;
}

// Stores the name without its folder, which is what Select compares, so the choice survives a move
// of the language folder.
void TLocaliser::Remember(const TLocale_file& file) {
  if (Freg_key.empty()) return;
  try {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(Freg_key, true)) {
      reg.WriteString(kLocaleFileValue, file.file_name());
      reg.CloseKey();
    }
  } catch (const std::exception&) {
    // the choice is simply not remembered
  }
}

// Changes the texts but not Fselected; Select does that. Obsolete strings are dropped before
// loading, and the header is checked again because the file may have changed since Load. Both
// collections are loaded before either is shown, and the table is published last. An exception on
// the way puts everything back to English.
bool TLocaliser::apply_translation_file(TLocale_file& file) {
  if (!file.Valid()) return false;
  if (Fin_code->remove_obsolete() + Fin_comps->remove_obsolete() > 0) FModified = true;
  try {
    TMemIniFile ini(file.FQfile_name());
    if (ini.ReadString(kLocale, "Ident", "") != kIdent || ini.ReadInteger(kLocale, "version", 0) <= 0)
      return false;
    Fin_code->Load(ini);
    Fin_comps->Load(ini);
    Fin_code->update_locale(false);
    Fin_comps->update_locale(false);
    FModified = false;
    PublishTranslations();
    return true;
  } catch (const std::exception&) {
    restore_original();
    return false;
  }
}

// The file object lives for this call only and joins neither the list nor the selection.
bool TLocaliser::load_translation_file(const std::string& fileName) {
  TLocale_file file(this);
  return file.Load(fileName) && apply_translation_file(file);
}

// Settings missing from the file keep their values, whereas the dates and exe_rev are reset, as
// they describe this file alone.
void TLocaliser::ReadReference(const TMemIniFile& ini) {
  Frevision = ini.ReadInteger(kOriginal, "revision", Frevision);
  Foriginal_date = ini.ReadDateTime(kOriginal, "save_date", 0);
  Foriginal_date_locale = ini.ReadString(kOriginal, "save_date_locale", "");
  Ffolder_name = ini.ReadString(kOriginal, "folder_name", Ffolder_name);
  const std::string origin = ini.ReadString(kOriginal, "folder_origin", "");
  // An unknown or missing name matches no entry and leaves the origin as it was; "sp_appdata"
  // matches index 4 and sets SP_APPDATA.
  for (size_t i = 0; i < kSpecialPathNames.size(); ++i)
    if (SameTextAscii(origin, kSpecialPathNames[i])) Ffolder_origin = static_cast<Tspecial_Path>(i);
  Ffile_prefix = ini.ReadString(kOriginal, "file_prefix", Ffile_prefix);
  Freg_key = ini.ReadString(kOriginal, "reg_key", Freg_key);
  Fexe_rev = ini.ReadString(kOriginal, "exe_rev", "");
  Fin_code->Load_original(ini);
  Fin_comps->Load_original(ini);
}

bool TLocaliser::load_original(const std::string& fileName) {
  std::vector<std::string> candidates;
  if (!fileName.empty()) {
    candidates.push_back(fileName);
  } else {
    const std::string folder = BuildSpecialPath(SP_EXELOCATION, "", "");
    if (folder.empty()) return false;
    for (const std::string& name : MatchingFiles(folder, "*_original.ini"))
      candidates.push_back(WithSlash(folder) + name);
  }
  for (const std::string& path : candidates) {
    try {
      if (!LongFileExists(path)) continue;
      TMemIniFile ini(path);
      // The default of -1 marks a file without a revision, which is passed over; revision 0 is
      // accepted.
      if (ini.ReadInteger(kOriginal, "revision", -1) < 0) continue;
      ReadReference(ini);
      Foriginal_file_name = path;
      FModified = false;
      // For a file found by the search, the walk is left to the caller, as in Initialise.
      if (!fileName.empty()) parse_components(false, false);
      PublishTranslations();
      return true;
    } catch (const std::exception&) {
      // try the next one
    }
  }
  return false;
}

// With the default settings this writes "Qar_original.ini" to "Lang" below SP_APPDATA, whereas
// load_original without a name searches the program's folder. The file written is therefore not
// read back by itself.
std::string TLocaliser::save_original(const std::string& fileName) {
  const std::string path =
      fileName.empty() ? BuildSpecialPath(Foriginal_origin, Ffolder_name, Ffile_prefix + "original.ini")
                       : fileName;
  if (path.empty()) return {};
  try {
    int error = 0;
    if (!ForcePrivateFolders(fs::path(path).parent_path().string(), error)) return {};
    // Written anew, yet the old file stays until the new one replaces it whole.
    TMemIniFile ini(path);
    ini.Clear();
    Foriginal_date = Now();
    Foriginal_date_locale = FormatDateTime("dddddd tt", Foriginal_date);
    const std::string exe = GetModuleFileNameStr(nullptr);
    Fexe_rev = ExtractFileNamePart(exe) + " (" + GetNormalizedFileVersion(exe, "") + ")";
    ini.WriteInteger(kOriginal, "revision", Frevision);
    ini.WriteDateTime(kOriginal, "save_date", Foriginal_date);
    ini.WriteString(kOriginal, "save_date_locale", Foriginal_date_locale);
    ini.WriteString(kOriginal, "folder_name", Ffolder_name);
    // The bounds check keeps an enumerator without a name from reading past the array; the empty
    // text written instead leaves the origin unchanged when read.
    ini.WriteString(kOriginal, "folder_origin",
                    Ffolder_origin < kSpecialPathNames.size() ? kSpecialPathNames[Ffolder_origin] : "");
    ini.WriteString(kOriginal, "file_prefix", Ffile_prefix);
    ini.WriteString(kOriginal, "reg_key", Freg_key);
    ini.WriteString(kOriginal, "exe_rev", Fexe_rev);
    Fin_code->Save_original(ini);
    Fin_comps->Save_original(ini);
    ini.UpdateFile();
    Foriginal_file_name = path;
    return path;
  } catch (const std::exception&) {
    return {};
  }
}

int TLocaliser::remove_obsolete() {
  const int n = Fin_code->remove_obsolete() + Fin_comps->remove_obsolete();
  if (n > 0) FModified = true;
  return n;
}

void TLocaliser::clear_localisation() {
  Fin_code->clear_localisation();
  Fin_comps->clear_localisation();
  Fin_code->update_locale(false);
  PublishTranslations();
}

// Publishing comes last because the table holds copies; without it, code would go on getting the
// old translations while the windows are back in English.
void TLocaliser::restore_original() {
  Fin_code->restore_original();
  Fin_comps->restore_original();
  PublishTranslations();
}

int TLocaliser::Getstatus_count(TStored_string_status status) const {
  return Fin_code->Getstatus_count(status) + Fin_comps->Getstatus_count(status);
}

}  // namespace zel
