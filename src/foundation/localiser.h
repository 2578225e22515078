#pragma once
// The localiser translates the user interface. It keeps the in-code strings (looked up by
// their English text) and the component strings (the texts of the windows), finds the
// language files ("Qar_*.ini", UTF-16LE INI) in the read-only language folder, applies the
// chosen one to the windows and to code that asks through TranslateInCodeString, remembers the
// choice in the settings registry ("locale_file") and, for "/co", writes the reference file
// with every English text to a folder the user may write.
//
// Threads: the localiser itself is driven from the user-interface thread (loading, switching,
// walking windows). TranslateInCodeString and localise may be called from any thread: they
// read an immutable table of the translations in use, replaced as a whole when the language
// changes, so a reader sees either the old or the new translation, never a mix.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/iso639.h"
#include "foundation/rtl/date_time.h"
#include "foundation/saved_prop.h"
#include "foundation/special_path.h"
#include "foundation/stored_string.h"

namespace zel {

class TLocaliser;
class TMemIniFile;

// The translation of an English text in the language in use; the text itself when there is no
// localiser or no usable translation. Any thread.
std::string TranslateInCodeString(std::string_view s);
// A named template ("{a,b}...") translated whole, then filled with values.
std::string TranslateNamed(std::string_view tmpl, const std::vector<std::string>& values);

class ILocaliser {
 public:
  virtual ~ILocaliser() = default;
  virtual std::string localise(std::string_view original) const = 0;
};

// One language file.
class TLocale_file {
 public:
  explicit TLocale_file(TLocaliser* owner) : FOwner(owner) {}

  // Reads the header; false (and Valid() false) for an unreadable or foreign file.
  bool Load(const std::string& fileName);
  // Writes the header and both string collections with their translations.
  bool Save();
  // The owner applies this file.
  bool Apply();
  // The own language name, " - " translator, " (" email ")" where given.
  std::string Display_string() const;
  // The flag picture beside the language file.
  std::string FQflag_file() const;

  bool Valid() const { return FValid; }
  const std::string& file_name() const { return Ffile_name; }  // without folder
  const std::string& FQfile_name() const { return FFQfile_name; }
  void SetFQfile_name(const std::string& path);

  TDateTime Ftranslation_date = 0;
  std::string Ftranslation_date_locale;
  std::string Femail;
  std::string Fenglish_language_name;
  std::string Fcomment;
  std::string Ftranslator_name;
  int32_t Fcode_page = 0;
  uint32_t FLCID = 0;  // locale identifier of the language
  std::string Fflag_file;
  std::string Flocalised_language_name;

 private:
  TLocaliser* FOwner;  // borrowed
  std::string Ffile_name;
  std::string FFQfile_name;
  bool FValid = false;
};

enum Tlocalenotification : uint8_t { lnAddLocale, lnRemoveLocale, lnLocaleChange };

// A language chooser that the localiser keeps informed (the list box of the settings window).
class ILanguageChoice {
 public:
  virtual ~ILanguageChoice() = default;
  virtual void locale_notif(TLocaliser& sender, Tlocalenotification notification, TLocale_file* file) = 0;
};

class TLocaliser : public ILocaliser, private IStoredStringsOwner {
 public:
  // The first localiser made is the process-wide one until it is destroyed.
  TLocaliser();
  ~TLocaliser() override;
  TLocaliser(const TLocaliser&) = delete;
  TLocaliser& operator=(const TLocaliser&) = delete;

  std::string localise(std::string_view original) const override;

  Tin_code_strings& in_code() { return *Fin_code; }
  Tin_comps_strings& in_comps() { return *Fin_comps; }
  Tsaved_props& prop_list() { return *Fprop_list; }
  // The English texts that code asks TranslateInCodeString for become in-code strings under a
  // grouping tag, so that the reference file lists them and a language file's translations of
  // them are used. A text already held keeps its place and tag; empty texts are left out.
  void AddInCodeStrings(std::string_view tag, const std::vector<std::string>& texts);

  // Settings (the player's values are the defaults).
  int32_t Frevision = 84;  // revision of the English texts
  std::string Freg_key;    // registry key of the choice, below the user's root
  Tspecial_Path Ffolder_origin = SP_EXELOCATION;
  std::string Ffolder_name = "Lang";
  std::string Ffile_prefix = "Qar_";
  bool Fauto_load = true;
  // Where "/co" writes the reference file: a folder the user may write.
  Tspecial_Path Foriginal_origin = SP_APPDATA;

  // Events.
  std::function<void(TLocaliser&, TLocale_file&, bool& allowed)> OnLocaleFileFound;
  std::function<void(TLocaliser&)> OnLocaleFilesParsed;
  std::function<void(TLocaliser&, TLocale_file* oldFile, TLocale_file* newFile, bool& allowed)>
      OnLocaleFileChanging;
  std::function<void(TLocaliser&, TLocale_file* newFile)> OnLocaleFileChanged;
  std::function<void(TLocaliser&, const std::string& fileName)> OnFileSaved;
  std::function<void(TLocaliser&, const std::string& fileName)> OnAutoLoadFailed;

  // What the windows are, for the walks: the top-level components.
  std::vector<TLocalisableComponentPtr> Forms;
  // The walk creates missing component strings and takes the windows' current texts as the
  // English ones (there are no stored component strings to decide otherwise).
  bool FAutoCreate = true;
  bool FUpdateOriginal = true;

  // Start-up, once the windows exist: walk them, write the reference file for "/co" or "-co"
  // among args, read a reference file, find the language files and load the remembered one.
  void Initialise(const std::vector<std::string>& args);
  void HotLanguageSwitch(const std::vector<std::string>& args) { Initialise(args); }

  // The language folder and the files found in it.
  std::string LanguageFolder() const;
  int parse_translation();
  const std::vector<std::unique_ptr<TLocale_file>>& locale_files() const { return Flocale_files; }
  TLocale_file* selected() const { return Fselected; }
  // Switches to file (nullptr: back to English); false when refused.
  bool Select(TLocale_file* file);
  // By file name (case ignored) or by locale identifier, among the valid files.
  bool Select(const std::string& fileName);
  bool Select(uint32_t lcid);
  // The remembered file, else the file of the user's language.
  bool LoadRemembered();

  bool apply_translation_file(TLocale_file& file);
  bool load_translation_file(const std::string& fileName);
  // Empty name: the first "*_original.ini" of the program's folder that reads. True when one
  // was read.
  bool load_original(const std::string& fileName = {});
  // Writes the reference file; empty name: file_prefix + "original.ini" in the language
  // folder below Foriginal_origin. Returns the name written, empty on failure.
  std::string save_original(const std::string& fileName = {});

  void parse_components(bool autoCreate, bool updateOriginal);
  // A window made after the start (one that is made each time it opens): its components find
  // their stored strings and show the texts of the language in use. A window that the start did
  // not walk adds its strings then (with auto_create), and they take their translations from
  // the language file in use.
  void AttachForm(const TLocalisableComponentPtr& form);
  const TParseCounters& counters() const { return FCounters; }
  int remove_obsolete();
  void clear_localisation();
  // Every text back to English.
  void restore_original();
  int32_t next_rev() const { return Frevision + 1; }
  int Getstatus_count(TStored_string_status status) const;
  bool Modified() const { return FModified; }

  void RegisterLanguageChoice(ILanguageChoice* c);
  void UnregisterLanguageChoice(ILanguageChoice* c);

  // Data of the last reference file read or written.
  TDateTime Foriginal_date = 0;
  std::string Foriginal_date_locale;
  std::string Foriginal_file_name;
  std::string Fexe_rev;

 private:
  // IStoredStringsOwner
  int32_t CurrentRevision() const override { return Frevision; }
  void SetModified() override { FModified = true; }
  void StoredStringNotify(TStored_string& item, TCollectionNotification action) override {}

  void Notify(Tlocalenotification n, TLocale_file* file);
  void ReadReference(const TMemIniFile& ini);
  // Replaces the table that TranslateInCodeString reads.
  void PublishTranslations();
  void Remember(const TLocale_file& file);

  std::unique_ptr<Tin_code_strings> Fin_code;
  std::unique_ptr<Tin_comps_strings> Fin_comps;
  std::unique_ptr<Tsaved_props> Fprop_list;
  std::vector<std::unique_ptr<TLocale_file>> Flocale_files;
  TLocale_file* Fselected = nullptr;          // one of Flocale_files, or null
  std::vector<ILanguageChoice*> FLocaleList;  // borrowed
  TParseCounters FCounters;
  bool FModified = false;
  bool FIsProcessLocaliser = false;
};

}  // namespace zel
