/*
 * Loads and saves the published settings through registry, XML or INI storages, and works out
 * which sound file belongs to an event. Each public load or save runs as a job inside Logged,
 * which turns an exception into a log line and false. The loads meet in LoadFrom, which refills
 * FLoadErrors; the saves hand the object to WriteSettingsObject and then commit or save the
 * storage. Event file paths are kept as stored and resolved by EventFile on each read, using the
 * suffix SetLCID builds.
 */
#include "player/settings/zel_settings.h"

#include <fmt/format.h>

#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/persistent_text.h"
#include "foundation/product_info.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/special_path.h"
#include "player/settings/ini_settings_storage.h"
#include "player/settings/registry_settings_storage.h"
#include "player/settings/xml_settings_storage.h"

namespace zel {

namespace {

// The section or element that holds the settings in files.
constexpr const char* kFileRoot = "Settings";

// The row number is also the index into FEventFiles and the argument of EventFile, so a new event
// needs a row here, a larger array and a property at the same position. Name can differ from the
// property: OnProblem_EventFile uses "OnProblemDetected".
struct TEventSound {
  const char* Name;    // base of the sound file's name
  bool CaseSensitive;  // how a stored file's folder is compared with the common folder
};
// In the order of the event file properties.
constexpr TEventSound kEventSounds[] = {
    {"OnNewVersion", false}, {"OnOperationComplete", false},    {"OnProblemDetected", false},
    {"OnQuestion", false},   {"OnWritableMediaRequired", true},
};

// The running product's row, or the player's when the running executable is none of ours
// (tests, tools).
TZELProduct* Product() {
  if (TZELProduct* p = RunningSoftwareInformation()) return p;
  const int row = FindProductRow("zel-media-player", false, 0);
  // With no row found the result is null, so the constructor tests it before each use.
  return row >= 0 ? &SoftwareInformationByIndex(row) : nullptr;
}

std::string DefaultFileName(const std::string& given, const char* ext) {
  return given.empty() ? ReplaceExtension(GetModuleFileNameStr(nullptr), ext) : given;
}

// One load or save of the settings: what it raises is logged under `failure` and reads as false.
template <class Job>
bool Logged(const char* failure, Job&& job) {
  // The storage is constructed inside the job, so a failure to open it is caught as well.
  try {
    return job();
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s: %s", {failure, std::string(e.what())});
    return false;
  }
}

// Writes the whole set into a file storage (XML or INI) and saves the file.
template <class FileStorage>
bool WriteToFile(FileStorage& storage, const TPersistent& settings) {
  WriteSettingsObject(storage, {}, settings);
  storage.Save();
  return true;
}

}  // namespace

TZelSettings::TZelSettings(const std::string& iFullRegistryPath) {
  TZELProduct* product = Product();
  if (!iFullRegistryPath.empty()) {
    FFullRegistryPath = iFullRegistryPath;
    GetFileVersionString("", FAppVersion);
  } else if (product) {
    FFullRegistryPath = product->RegistryPath(false, false);
    FAppVersion = product->FileVersion;
  }
  if (product) FAppDataPath = product->AppDataPath;
  SetLCID(1033);
  // A virtual call made during construction stops at this class anyway; the qualifier makes that
  // visible. A derived class applies its defaults after this constructor has returned.
  TZelSettings::SetDefaults();
}

TZelSettings::~TZelSettings() = default;

void TZelSettings::SetDefaults() {
  for (std::string& f : FEventFiles) f.clear();
}

// Setting values do not travel this way; PutToPersistent and GetFromPersistent copy those.
void TZelSettings::AssignTo(TPersistent& dest) const {
  if (auto* d = dynamic_cast<TZelSettings*>(&dest)) {
    d->FFullRegistryPath = FFullRegistryPath;
    d->FAppVersion = FAppVersion;
    return;
  }
  TPersistent::AssignTo(dest);
}

bool TZelSettings::IsFirstTimer() const {
  // LoadFromRegistry writes the key back, so ask this before the first load: afterwards the key
  // normally exists and the answer is false.
  return !RegistryStore(HKEY_CURRENT_USER)->KeyExists(SplitRegPath(FFullRegistryPath));
}

bool TZelSettings::LoadFrom(ISettingsStorage& storage) {
  FLoadErrors.clear();
  return ReadSettingsObject(storage, {}, *this, FLoadErrors);
}

bool TZelSettings::LoadFromRegistry() {
  // The result is kept instead of returned because the write back has to run even after a failed
  // read. SaveToRegistry stands first in the final && so that a false `ok` cannot skip it.
  const bool ok = Logged("Settings not read from the registry", [&] {
    TRegistrySettingsStorage storage(FFullRegistryPath);
    if (storage.PathExists({})) return LoadFrom(storage);
    FLoadErrors.clear();
    SetDefaults();
    return true;
  });
  // The key holds a whole set after every load; values that failed are written with the
  // value they kept.
  return SaveToRegistry() && ok;
}

bool TZelSettings::ReadFromRegistry() {
  return Logged("Settings not read from the registry", [&] {
    TRegistrySettingsStorage storage(FFullRegistryPath);
    return storage.PathExists({}) && LoadFrom(storage);
  });
}

bool TZelSettings::SaveToRegistry() {
  return Logged("Settings not written to the registry", [&] {
    TRegistrySettingsStorage storage(FFullRegistryPath);
    WriteSettingsObject(storage, {}, *this);
    storage.Commit();
    return true;
  });
}

bool TZelSettings::LoadFromFile(const std::string& FileName) {
  return Logged("Settings not read", [&] {
    TXmlSettingsStorage storage(DefaultFileName(FileName, ".xml"), kFileRoot);
    return storage.Load() && LoadFrom(storage);
  });
}

bool TZelSettings::SavetoFile(const std::string& FileName) {
  return Logged("Settings not written", [&] {
    TXmlSettingsStorage storage(DefaultFileName(FileName, ".xml"), kFileRoot);
    return WriteToFile(storage, *this);
  });
}

bool TZelSettings::LoadFromIni(const std::string& FileName) {
  return Logged("Settings not read", [&] {
    const std::string name = DefaultFileName(FileName, ".ini");
    // The INI path has no Load step that reports a missing file, as the XML path has, so the test
    // is made here and the current values stay untouched.
    if (!LongFileExists(name)) return false;
    TIniSettingsStorage storage(name, kFileRoot);
    return LoadFrom(storage);
  });
}

bool TZelSettings::SaveToIni(const std::string& FileName) {
  return Logged("Settings not written", [&] {
    TIniSettingsStorage storage(DefaultFileName(FileName, ".ini"), kFileRoot);
    return WriteToFile(storage, *this);
  });
}

bool TZelSettings::GetFromPersistent(const TPersistent& Base) {
  return PersistentFromText(*this, PersistentToText(Base, true));
}

bool TZelSettings::PutToPersistent(TPersistent& Base) const {
  return PersistentFromText(Base, PersistentToText(*this, true));
}

void TZelSettings::GetConfAsStrings(TStringList& List) const {
  List.Clear();
  for (const TPropInfo& prop : ClassInfo().Properties()) {
    std::string value;
    switch (prop.Kind()) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64:
      case TPropertyKind::pkBoolean:
      case TPropertyKind::pkEnumeration:
      case TPropertyKind::pkSet:
        value = std::to_string(GetOrdProp(*this, prop));
        break;
      case TPropertyKind::pkFloat:
        value = FloatToStrUS(GetFloatProp(*this, prop));
        break;
      case TPropertyKind::pkString:
        // Event files come through their getters, so the line shows the resolved path and not the
        // stored one.
        value = GetStrProp(*this, prop);
        break;
      default:
        // This line carries no setting name, and `continue` passes over the common Add below the
        // switch.
        List.Add("Unable to render setting");
        continue;
    }
    List.Add(prop.Name() + ": " + value);
  }
}

void TZelSettings::SetLCID(int32_t value) {
  switch (value) {
    case 1031:
    case 1033:
    case 1036:
    case 1041:
    case 1049:
    case 3082:
      FLCID = value;
      break;
    default:
      FLCID = 1033;
  }
  // Four upper-case hex digits: 1033 gives "_0409", 1036 "_040C" and 3082 "_0C0A". EventFile
  // appends this to the sound's name, so it must change together with FLCID.
  FLocaleIDSuffix = fmt::format("_{:04X}", FLCID);
}

std::string TZelSettings::CommonSoundsFolder() {
  return GetShareDir() + "/Common/Sounds/";
}

bool TZelSettings::SoundEventsAvailable() {
  // One file answers for the whole set: the 1036 (0x040C) version is tested whatever FLCID is.
  return LongFileExists(CommonSoundsFolder() + "OnNewVersion_040C.ogg");
}

std::string TZelSettings::EventFile(int index) const {
  const std::string& stored = FEventFiles[size_t(index)];
  const TEventSound& ev = kEventSounds[index];
  const std::string common = CommonSoundsFolder();
  const std::string folder = ExtractDirPart(stored) + "/";
  const bool inCommon =
      ev.CaseSensitive ? folder == common : AsciiLowerCase(folder) == AsciiLowerCase(common);
  // A path inside the common folder counts only as "the standard sound", and its name is rebuilt
  // for the current language: a stored OnQuestion_0409.ogg becomes OnQuestion_0407.ogg once FLCID
  // is 1031. A file elsewhere is kept only while it exists. The common path is returned without a
  // test that it exists.
  if (inCommon || !LongFileExists(stored)) return common + ev.Name + FLocaleIDSuffix + ".ogg";
  return stored;
}

void TZelSettings::PlayFile(const std::string& aFilename, bool WaitUntilFinishes) {
  // Once the player has the file this method returns without raising OnSoundEventFinished itself.
  if (FPlaySoundEvents && SoundPlayer) {
    SoundPlayer(aFilename, WaitUntilFinishes);
    return;
  }
  if (FPlaySoundEvents) AddLogFormatted(LK_VERBOSE, "No sound player for event sound %s", {aFilename});
  if (OnSoundEventFinished) OnSoundEventFinished(*this);
}

}  // namespace zel
