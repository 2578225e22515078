#pragma once
// The settings object of the maker's programs. Every setting is a published property; the
// object stores them all at once by walking its property table: in the settings registry under
// the product's key (the normal case), in an XML file or in a UTF-16LE INI file. It copies the
// settings to and from the controls of a window whose widgets carry the settings' names,
// renders them as lines for the log, and knows the files of the maker's event sounds.
//
// The player's settings derive from it (qar_settings.h). User-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/rtl/persistent.h"

class QObject;

namespace zel {

class TStringList;

class TZelSettings : public TPersistent {
  ZEL_PERSISTENT(TZelSettings, TPersistent)
  static void Publish(TPublisher<TZelSettings>& p) {
    using C = TZelSettings;
    p.Prop("PlaySoundEvents", &C::FPlaySoundEvents)
        .Prop("OnNewVersion_EventFile", &C::GetOnNewVersion_EventFile, &C::SetOnNewVersion_EventFile)
        .Prop("OnOperationComplete_EventFile", &C::GetOnOperationComplete_EventFile,
              &C::SetOnOperationComplete_EventFile)
        .Prop("OnProblem_EventFile", &C::GetOnProblem_EventFile, &C::SetOnProblem_EventFile)
        .Prop("OnQuestion_EventFile", &C::GetOnQuestion_EventFile, &C::SetOnQuestion_EventFile)
        .Prop("OnWritableMediaRequired_EventFile", &C::GetOnWritableMediaRequired_EventFile,
              &C::SetOnWritableMediaRequired_EventFile);
  }

  // An empty path means the running product's settings key (or the player's, when the running
  // executable is none of the maker's products), with the product's version text.
  explicit TZelSettings(const std::string& iFullRegistryPath = {});
  ~TZelSettings() override;

  // Clears the five event files. A derived class sets its own defaults in its constructor.
  virtual void SetDefaults();

  const std::string& FullRegistryPath() const { return FFullRegistryPath; }
  const std::string& AppDataPath() const { return FAppDataPath; }
  const std::string& AppVersion() const { return FAppVersion; }
  // True while the settings key does not exist in the current user's registry.
  bool IsFirstTimer() const;

  // Registry: the load reads what is stored (a missing key gives the defaults) and then
  // always writes the whole set back. False when a value could not be read (the others are
  // read, the failed ones keep their values) or the store failed.
  bool LoadFromRegistry();
  bool SaveToRegistry();
  // The read of LoadFromRegistry without its write back, for a look at what is stored: False
  // when nothing is stored (the values stay as they were) or a value could not be read.
  bool ReadFromRegistry();
  // Empty name: the executable's path with ".xml" or ".ini". Loading a missing file returns
  // False and changes nothing. Every failure returns False.
  bool LoadFromFile(const std::string& FileName = {});
  bool SavetoFile(const std::string& FileName = {});
  bool LoadFromIni(const std::string& FileName = {});
  bool SaveToIni(const std::string& FileName = {});
  // What the last load could not read, "Name: reason" each.
  const std::vector<std::string>& LoadErrors() const { return FLoadErrors; }

  // Settings to and from the widgets below Base (Base included) named like them, names
  // compared without letter case.
  void PutToComp(QObject* Base) const;
  void GetFromComp(QObject* Base);
  // Base and every object below it, each under its object name; returns how many were added.
  static int BuildComponentList(QObject* Base, TStringList& List);

  // Through the persistent text format: properties of equal names are copied.
  bool GetFromPersistent(const TPersistent& Base);
  bool PutToPersistent(TPersistent& Base) const;

  // One line per setting: "Name: value".
  void GetConfAsStrings(TStringList& List) const;

  // Event sounds. The language of the sound files: 1031, 1033, 1036, 1041, 1049 and 3082 are
  // kept, any other becomes 1033.
  int32_t LCID() const { return FLCID; }
  void SetLCID(int32_t value);
  const std::string& LocaleIDSuffix() const { return FLocaleIDSuffix; }
  // The shared folder of the maker's event sounds, with a trailing "/".
  static std::string CommonSoundsFolder();
  static bool SoundEventsAvailable();

  // Plays through the sound player when event sounds are on; otherwise, or without a sound
  // player, reports the end at once through OnSoundEventFinished.
  void PlayFile(const std::string& aFilename, bool WaitUntilFinishes);
  void Play_OnNewVersion_Event() { PlayFile(GetOnNewVersion_EventFile(), true); }
  void Play_OnOperationComplete_Event() { PlayFile(GetOnOperationComplete_EventFile(), true); }
  void Play_OnProblem_Event() { PlayFile(GetOnProblem_EventFile(), true); }
  void Play_OnQuestion_Event() { PlayFile(GetOnQuestion_EventFile(), true); }
  void Play_OnWritableMediaRequired_Event() { PlayFile(GetOnWritableMediaRequired_EventFile(), true); }
  std::function<void(TZelSettings& Sender)> OnSoundEventFinished;
  // Set by whoever plays sounds: plays the file, waiting for its end when asked.
  std::function<void(const std::string& FileName, bool Wait)> SoundPlayer;

  bool PlaySoundEvents() const { return FPlaySoundEvents; }
  void SetPlaySoundEvents(bool value) { FPlaySoundEvents = value; }
  std::string GetOnNewVersion_EventFile() const { return EventFile(0); }
  void SetOnNewVersion_EventFile(const std::string& v) { FEventFiles[0] = v; }
  std::string GetOnOperationComplete_EventFile() const { return EventFile(1); }
  void SetOnOperationComplete_EventFile(const std::string& v) { FEventFiles[1] = v; }
  std::string GetOnProblem_EventFile() const { return EventFile(2); }
  void SetOnProblem_EventFile(const std::string& v) { FEventFiles[2] = v; }
  std::string GetOnQuestion_EventFile() const { return EventFile(3); }
  void SetOnQuestion_EventFile(const std::string& v) { FEventFiles[3] = v; }
  std::string GetOnWritableMediaRequired_EventFile() const { return EventFile(4); }
  void SetOnWritableMediaRequired_EventFile(const std::string& v) { FEventFiles[4] = v; }

 protected:
  // To another TZelSettings: the registry path and the version; anything else is refused.
  void AssignTo(TPersistent& dest) const override;
  std::string FAppVersion;

 private:
  std::string EventFile(int index) const;
  bool LoadFrom(class ISettingsStorage& storage);

  std::string FFullRegistryPath;
  std::string FAppDataPath;
  std::string FLocaleIDSuffix;
  int32_t FLCID = 0;
  bool FPlaySoundEvents = false;
  std::array<std::string, 5> FEventFiles;  // as stored; EventFile applies the rules
  std::vector<std::string> FLoadErrors;
};

}  // namespace zel
