/*
 * Tests the settings classes against each store they can use: registry, XML file, INI file and
 * other persistent objects. They also cover the ten-byte float format that the stores share. A
 * typical registry test saves or hand-writes values, calls Reopen, and then reads with a new
 * TRegistry or a new settings object, so that nothing is answered from the object that wrote it.
 * FillSample supplies the non-default values for the file, assignment and copy tests, where
 * PersistentEquals compares whole objects. The last tests need no store and look at the registry
 * path, the sound language, the choice of sound files and the playing of events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "build_info.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/string_list.h"
#include "platform/posix/registry.h"
#include "player/common/extended_float.h"
#include "player/settings/qar_settings.h"
#include "settings_test_support.h"

namespace zel {
namespace {

using ::testing::HasSubstr;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which shows up later as a missing expected text.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A value of another length comes back as "size N" instead of hex. This keeps the copy inside the
// fixed array and puts the stored length into the failure message.
std::string StoredHex(TRegistry& reg, const std::string& name) {
  const std::vector<uint8_t> b = reg.ReadBinaryData(name);
  TExtendedBytes e{};
  if (b.size() != e.size()) return "size " + std::to_string(b.size());
  std::copy(b.begin(), b.end(), e.begin());
  return ExtendedToHex(e);
}

// The hex text lists the bytes in stored order, low byte first: eight of mantissa, then two of
// exponent and sign. 100 is 1.5625 * 2^6, so the exponent is 16383 + 6 = 0x4005, stored as 05 40,
// below the top mantissa byte C8. For -2.5 = -1.25 * 2^1 the exponent 0x4000 gains the sign bit
// and becomes 0xC000, stored as 00 C0.
TEST(ExtendedFloat, BytesOfTheEightyBitValue) {
  struct {
    double value;
    const char* hex;
  } cases[] = {
      {100.0, "00000000000000C80540"},
      {1.0, "0000000000000080FF3F"},
      {0.0, "00000000000000000000"},
      {-2.5, "00000000000000A000C0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtendedToHex(ExtendedFromDouble(c.value)), c.hex) << c.value;
    TExtendedBytes b{};
    ASSERT_TRUE(ExtendedFromHex(c.hex, b));
    EXPECT_EQ(DoubleFromExtended(b), c.value);
  }
  // Every double survives the trip, the awkward ones included.
  for (double v : {0.1, -1e-310, std::numeric_limits<double>::denorm_min(),
                   std::numeric_limits<double>::max(), -std::numeric_limits<double>::infinity(), 1.0 / 3.0})
    EXPECT_EQ(DoubleFromExtended(ExtendedFromDouble(v)), v) << v;
  // NaN is unequal to itself, so it cannot join the loop above and is tested with isnan.
  EXPECT_TRUE(std::isnan(DoubleFromExtended(ExtendedFromDouble(std::numeric_limits<double>::quiet_NaN()))));
  TExtendedBytes b{};
  // The parser takes exactly twenty hex digits. The third text has the right length but ends in G,
  // which is no hex digit.
  EXPECT_FALSE(ExtendedFromHex("00000000000000C8054", b));     // 19 digits
  EXPECT_FALSE(ExtendedFromHex("00000000000000C80540FF", b));  // 22 digits
  EXPECT_FALSE(ExtendedFromHex("00000000000000C8054G", b));
}

using SettingsStore = TTempConfigHome;

// The first run finds no key: every setting is written with its type, as the registry store
// reads it back from the file.
TEST_F(SettingsStore, FirstRunWritesEverySettingWithItsType) {
  {
    // Loading from a missing key counts as success: the defaults are written and the object stops
    // being a first timer. The block ends the object's life before the store is reopened.
    TqarSettings s(kKey);
    EXPECT_TRUE(s.IsFirstTimer());
    EXPECT_TRUE(s.LoadFromRegistry());
    EXPECT_FALSE(s.IsFirstTimer());
  }
  Reopen();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  // The expected type follows from the kind of setting: Booleans and enumerations are stored as
  // text, whole numbers as integers and floating-point values as ten binary bytes. The value
  // column is always text so that one table serves all three.
  struct {
    const char* name;
    TRegDataType type;
    std::string value;  // text, decimal number or extended hex
  } table[] = {
      {"PlaySoundEvents", rdString, "FALSE"},
      {"AllowAudioBoost", rdString, "TRUE"},
      {"AnimationSpeed", rdInteger, "200"},
      {"AudioChannelMode", rdString, "ACM_SOURCE"},
      {"AutoResumeMode", rdString, "armVideo"},
      {"AutoResumeCount", rdInteger, "-1"},
      {"BackGroundColor", rdInteger, "-16777201"},
      {"BackupAudioLanguage", rdString, "en"},
      {"BackupSttLanguage", rdString, ""},
      {"Brightness", rdBinary, "00000000000000000000"},
      {"Contrast", rdBinary, "0000000000000080FF3F"},
      {"EndAction", rdString, "eaNothing"},
      {"FrmHeight", rdInteger, "419"},
      {"FrmLeft", rdInteger, "-1"},
      {"FrmWidth", rdInteger, "681"},
      {"MouseWheelControls", rdString, "mwcSeek"},
      {"UiMode", rdString, "uimNormal"},
      {"UiOpacity", rdInteger, "230"},
      {"UseGdi", rdString, "TRUE"},
      {"ScaleMode", rdString, "smLetterBox"},
      {"Volume", rdInteger, "32767"},
      {"VolumeStep", rdInteger, "5"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The type decides which read call is used below, so a mismatch ends the test here rather than
    // reading a value as something it is not.
    ASSERT_EQ(reg.GetDataType(row.name), row.type);
    if (row.type == rdString)
      EXPECT_EQ(reg.ReadString(row.name), row.value);
    else if (row.type == rdInteger)
      EXPECT_EQ(std::to_string(reg.ReadInteger(row.name)), row.value);
    else
      EXPECT_EQ(StoredHex(reg, row.name), row.value);
  }
  // Every writable value setting is there, not only the ones above.
  for (const TPropInfo& p : TqarSettings::StaticClassInfo().Properties()) {
    // Object properties have no value under their own name; they live in sub-keys, which are
    // checked next.
    if (!p.IsObject()) {
      EXPECT_TRUE(reg.ValueExists(p.Name())) << p.Name();
    }
  }

  // The text styles: a collection of one default style, its font a sub-key with the style set.
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKey) + "\\TypeSettings"));
  EXPECT_EQ(reg.ReadInteger("Count"), 1);
  EXPECT_EQ(reg.ReadString("Usage"), "TSU_SUBTITLE");
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKey) + "\\TypeSettings\\Item0"));
  EXPECT_EQ(reg.ReadString("Default_style"), "TRUE");
  // A set is a key of its own with one Boolean text per possible member, so members that are not
  // in the set are present too, as FALSE.
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKey) + "\\TypeSettings\\Item0\\Font\\style"));
  EXPECT_EQ(reg.GetValueNames(),
            (std::vector<std::string>{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}));
  EXPECT_EQ(reg.ReadString("fsItalic"), "FALSE");
}

TEST_F(SettingsStore, HundredIsStoredAsTheTenBytesOfTheExtendedValue) {
  TqarSettings s(kKey);
  s.Brightness = 100.0;
  // The number still fits 32 unsigned bits, but read as signed it would be -294967296. The load
  // below must bring back the unsigned value.
  s.Volume = 4000000000u;  // an unsigned setting beyond a signed 32-bit number
  ASSERT_TRUE(s.SaveToRegistry());
  Reopen();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(StoredHex(reg, "Brightness"), "00000000000000C80540");
  TqarSettings back(kKey);
  EXPECT_TRUE(back.LoadFromRegistry());
  EXPECT_EQ(back.Brightness, 100.0);
  EXPECT_EQ(back.Volume, 4000000000u);
}

// A store holding only some values: those are read, the rest keep their defaults and are
// written at once.
TEST_F(SettingsStore, PartialStoreIsCompleted) {
  {
    // The key is written by hand, without a settings object, so that it holds these four values
    // and nothing else.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("SeekStep", 25);
    reg.WriteString("UiMode", "uimClean");
    reg.WriteString("UseGdi", "no");  // the other Boolean spellings are understood
    reg.WriteString("StartFullScreen", "Y");
  }
  Reopen();
  TqarSettings s(kKey);
  // An existing key is enough to end the first run, however few values it holds.
  EXPECT_FALSE(s.IsFirstTimer());
  EXPECT_TRUE(s.LoadFromRegistry());
  EXPECT_EQ(s.SeekStep, 25);
  EXPECT_EQ(s.UiMode, uimClean);
  EXPECT_FALSE(s.UseGdi);
  EXPECT_TRUE(s.StartFullScreen);
  EXPECT_EQ(s.AutoResumeCount, -1);  // absent: no limit on resume points
  EXPECT_EQ(s.Volume, 32767u);
  Reopen();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadInteger("AutoResumeCount"), -1);
  EXPECT_EQ(reg.ReadInteger("SeekStep"), 25);
  // The write-back also normalises: the "no" put in by hand has become the standard spelling.
  EXPECT_EQ(reg.ReadString("UseGdi"), "FALSE");
}

// A value of the wrong type costs only that value: the load reports False, the value keeps
// its default, values after it keep what was stored, and the write-back keeps them too.
TEST_F(SettingsStore, WrongTypeCostsOnlyThatValue) {
  {
    TqarSettings s(kKey);
    s.Gamma = 2.5;
    s.FrmWidth = 900;
    s.PreferedAudioLanguage = "fr";
    s.Volume = 80;
    ASSERT_TRUE(s.SaveToRegistry());
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Brightness", "bright");       // a string where a float belongs
    reg.WriteString("AutoResumeMode", "armSome");  // no such member
    reg.WriteInteger("AllowAudioBoost", 1);        // a number where a Boolean text belongs
  }
  Reopen();
  TqarSettings s(kKey);
  EXPECT_FALSE(s.LoadFromRegistry());
  EXPECT_EQ(s.Brightness, 0.0);
  EXPECT_EQ(s.AutoResumeMode, armVideo);
  EXPECT_TRUE(s.AllowAudioBoost);
  EXPECT_EQ(s.Gamma, 2.5);
  EXPECT_EQ(s.FrmWidth, 900);
  EXPECT_EQ(s.PreferedAudioLanguage, "fr");
  EXPECT_EQ(s.Volume, 80u);
  // Errors are listed in the order the properties are read, not the order they were damaged above:
  // AllowAudioBoost, AutoResumeMode, Brightness.
  ASSERT_EQ(s.LoadErrors().size(), 3u);
  EXPECT_THAT(s.LoadErrors()[0], HasSubstr("AllowAudioBoost"));
  EXPECT_THAT(s.LoadErrors()[2], HasSubstr("Brightness"));

  Reopen();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  // The write-back replaces the misplaced string with a binary value, so the damage does not come
  // back at the next load.
  EXPECT_EQ(reg.GetDataType("Brightness"), rdBinary);
  EXPECT_EQ(reg.ReadInteger("FrmWidth"), 900);
  EXPECT_EQ(reg.ReadString("PreferedAudioLanguage"), "fr");
  EXPECT_EQ(reg.ReadString("AutoResumeMode"), "armVideo");
}

TEST_F(SettingsStore, CollectionCountOutOfRangeIsAReadErrorNotAnAllocation) {
  {
    TqarSettings s(kKey);
    ASSERT_TRUE(s.SaveToRegistry());
    TRegistry reg;
    // Opened without creating: the save above must already have made this sub-key, otherwise the
    // test stops here.
    ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\TypeSettings", false));
    reg.WriteInteger("Count", 2000000000);
  }
  Reopen();
  TqarSettings s(kKey);
  EXPECT_FALSE(s.LoadFromRegistry());
  // The collection keeps its one default style instead of growing towards the stored count.
  EXPECT_EQ(s.TypeSettings().Count(), 1);
}

// Non-default values everywhere, text styles with fonts and set members included.
void FillSample(TqarSettings& s) {
  s.Brightness = 100.0;
  // 0.1 has no exact binary form, so a store that rounded it through short decimal text would fail
  // the comparison.
  s.Contrast = 0.1;
  s.Volume = 4000000000u;  // beyond a signed 32-bit number
  s.AudioChannelMode = ACM_AC3;
  s.EndAction = eaSuspend;
  // Quotes, an ampersand, angle brackets and a non-ASCII letter make the file forms prove their
  // escaping and encoding.
  s.LastVideoFilePath = "/home/u/Vidéos/\"quoted\" & <odd>";
  s.UiOpacity = 7;
  s.SetPlaySoundEvents(true);
  s.SetAppVersion("9.8.7");
  // Each call appends one style, so the count of two that the tests expect holds only for an
  // object that starts with the single default style.
  TTypeSettingEntry* second = s.TypeSettings().Add();
  second->SetName("Signs");
  second->SetAlign(TOP_RIGHT);
  second->Font()->Setstyle({fsBold, fsStrikeOut});
  second->Font()->Setsize(31.5);
  s.TypeSettings().GetSettings(0)->SetVertMargin(40);
}

TEST_F(SettingsStore, FileFormsRoundTrip) {
  // Pointers to the save and load methods let one body run the same checks on both forms.
  struct {
    const char* form;
    const char* file;
    bool (TZelSettings::*save)(const std::string&);
    bool (TZelSettings::*load)(const std::string&);
    std::vector<std::string> expected;  // texts the file holds
  } forms[] = {
      {"XML",
       "player.xml",
       &TZelSettings::SavetoFile,
       &TZelSettings::LoadFromFile,
       {"<player>", "<Settings>", "<Brightness>00000000000000C80540</Brightness>", "<Count>2</Count>",
        "<EndAction>eaSuspend</EndAction>", "<fsStrikeOut>TRUE</fsStrikeOut>"}},
      {"INI",
       "player.ini",
       &TZelSettings::SaveToIni,
       &TZelSettings::LoadFromIni,
       {"[Settings]", "Brightness=00000000000000C80540", "[Settings\\TypeSettings]", "Count=2",
        "[Settings\\TypeSettings\\Item1\\Font\\style]", "fsStrikeOut=TRUE"}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    const std::string file = FDir + "/" + f.file;
    TqarSettings a(kKey);
    FillSample(a);
    ASSERT_TRUE((a.*f.save)(file));
    std::string text = ReadFile(file);
    // The raw bytes of the INI file would not contain the expected texts, so the INI class decodes
    // them first.
    if (std::string(f.form) == "INI") {  // UTF-16LE with a byte-order mark: look at it as UTF-8
      TMemIniFile ini(file);
      text = ini.GetText();
    }
    for (const std::string& e : f.expected) EXPECT_THAT(text, HasSubstr(e));
    TqarSettings b(kKey);
    EXPECT_TRUE((b.*f.load)(file));
    EXPECT_TRUE(b.LoadErrors().empty());
    EXPECT_TRUE(PersistentEquals(&a, &b)) << PersistentToText(a) << "\n" << PersistentToText(b);
    EXPECT_EQ(b.Volume, 4000000000u);

    // Saving fewer styles over the file leaves no old items behind.
    b.TypeSettings().Delete(1);
    ASSERT_TRUE((b.*f.save)(file));
    TqarSettings c(kKey);
    // The target starts with two styles. Ending with one shows that loading replaces the
    // collection rather than adding to it.
    FillSample(c);
    EXPECT_TRUE((c.*f.load)(file));
    EXPECT_EQ(c.TypeSettings().Count(), 1);
  }
}

TEST_F(SettingsStore, MissingBrokenAndBadFiles) {
  TqarSettings s(kKey);
  s.SeekStep = 33;
  // Unlike a missing registry key, a missing file makes the load fail.
  EXPECT_FALSE(s.LoadFromFile(FDir + "/absent.xml"));
  EXPECT_FALSE(s.LoadFromIni(FDir + "/absent.ini"));
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(FDir + "/broken.xml") << "<broken><Settings><SeekStep>1</SeekStep>";
  EXPECT_FALSE(s.LoadFromFile(FDir + "/broken.xml"));
  // The unclosed document does contain a SeekStep of 1, yet nothing is taken from it.
  EXPECT_EQ(s.SeekStep, 33);
  std::ofstream(FDir + "/bad.xml")
      << "<bad><Settings><SeekStep>ten</SeekStep><FrmTop>12</FrmTop></Settings></bad>";
  // This file is well formed, so only the unreadable value is lost: SeekStep stays 33 while FrmTop
  // after it is taken, although the result is False.
  EXPECT_FALSE(s.LoadFromFile(FDir + "/bad.xml"));
  EXPECT_EQ(s.SeekStep, 33);
  EXPECT_EQ(s.FrmTop, 12);
}

TEST(QarSettings, DefaultsAndAssignment) {
  TqarSettings a("\\Software\\ZEL\\A\\1.0");
  EXPECT_EQ(a.TypeSettings().Count(), 1);
  EXPECT_TRUE(a.TypeSettings().GetSettings(0)->Default_style());
  EXPECT_EQ(a.TypeSettings().Usage(), TSU_SUBTITLE);
  FillSample(a);
  a.SetDefaults();
  TqarSettings fresh("\\Software\\ZEL\\A\\1.0");
  // Copied from the object under test, so the comparison does not depend on what SetDefaults does
  // with the version.
  fresh.SetAppVersion(a.AppVersion());
  fresh.SetPlaySoundEvents(true);  // not one of the player's defaults: SetDefaults keeps it
  EXPECT_TRUE(PersistentEquals(&a, &fresh)) << PersistentToText(a) << "\n" << PersistentToText(fresh);

  FillSample(a);
  TqarSettings b("\\Software\\ZEL\\B\\1.0");
  b.Assign(a);
  // The registry path travels with the assignment: b was made for key B and now reports key A.
  EXPECT_EQ(b.FullRegistryPath(), "\\Software\\ZEL\\A\\1.0");
  EXPECT_EQ(b.TypeSettings().Count(), 2);
  b.SetPlaySoundEvents(true);  // the base's settings are not part of the player's copy
  EXPECT_TRUE(PersistentEquals(&a, &b));

  TZelSettings plain("\\Software\\ZEL\\C\\1.0");
  // A base object refuses a derived source with an exception instead of copying the part they
  // share. FAIL catches the case where nothing is thrown.
  try {
    plain.Assign(a);
    FAIL() << "assigned";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TZelSettings to a TqarSettings");
  }
}

TEST(QarSettings, ConfigurationLines) {
  TqarSettings s("\\Software\\ZEL\\A\\1.0");
  s.Contrast = 1.25;
  TStringList lines;
  s.GetConfAsStrings(lines);
  // Every published property gives one line, even one that cannot be rendered as text.
  ASSERT_EQ(lines.Count(), static_cast<int>(TqarSettings::StaticClassInfo().Properties().size()));
  EXPECT_EQ(lines[0], "PlaySoundEvents: 0");
  // Lines follow the order of publication, so a property published ahead of this one shifts the
  // index. Booleans and enumerations appear as numbers: armVideo is 1.
  EXPECT_EQ(lines.IndexOf("AllowAudioBoost: 1"), 6);
  EXPECT_GE(lines.IndexOf("AutoResumeMode: 1"), 0);
  EXPECT_GE(lines.IndexOf("Contrast: 1.25"), 0);
  EXPECT_GE(lines.IndexOf("BackupAudioLanguage: en"), 0);
  EXPECT_GE(lines.IndexOf("Volume: 32767"), 0);
  EXPECT_GE(lines.IndexOf("Unable to render setting"), 0);  // the text styles
}

// A small class sharing some setting names, as another program's settings might.
class TOtherSettings : public TPersistent {
  ZEL_PERSISTENT(TOtherSettings, TPersistent)
  static void Publish(TPublisher<TOtherSettings>& p) {
    // Properties are matched by published name, not by C++ member: Language receives
    // PreferedAudioLanguage.
    p.Prop("SeekStep", &TOtherSettings::SeekStep)
        .Prop("PreferedAudioLanguage", &TOtherSettings::Language)
        .Prop("Unrelated", &TOtherSettings::Unrelated);
  }
  int32_t SeekStep = 0;
  std::string Language;
  int32_t Unrelated = 7;
};

TEST(QarSettings, CopyThroughThePersistentText) {
  TqarSettings a("\\Software\\ZEL\\A\\1.0");
  FillSample(a);
  TqarSettings b("\\Software\\ZEL\\A\\1.0");
  EXPECT_TRUE(b.GetFromPersistent(a));
  EXPECT_TRUE(PersistentEquals(&a, &b)) << PersistentToText(a) << "\n" << PersistentToText(b);

  a.SeekStep = 42;
  a.PreferedAudioLanguage = "de";
  TOtherSettings other;
  a.PutToPersistent(other);
  EXPECT_EQ(other.SeekStep, 42);
  EXPECT_EQ(other.Language, "de");
  // A target property that the source does not have keeps its value.
  EXPECT_EQ(other.Unrelated, 7);
  other.SeekStep = 3;
  b.GetFromPersistent(other);
  EXPECT_EQ(b.SeekStep, 3);
}

TEST(ZelSettings, WithoutAPathTheSettingsLiveUnderThePlayersKey) {
  // This test program is none of the maker's products: the player's key is taken.
  TqarSettings s;
  // The major number comes from the build, so the expected path moves along with a new major
  // version.
  EXPECT_EQ(s.FullRegistryPath(),
            "\\Software\\ZEL\\ZelMediaPlayer\\" + std::to_string(ZEL_VERSION_MAJOR) + ".0");
  TqarSettings given("\\Software\\ZEL\\Other\\2.0");
  EXPECT_EQ(given.FullRegistryPath(), "\\Software\\ZEL\\Other\\2.0");
}

TEST(ZelSettings, LanguageOfTheEventSounds) {
  struct {
    // The suffix is the kept number as four hex digits: 1036 = 0x40C gives _040C. 2057 and 0 are
    // not kept and become 1033.
    int32_t given, kept;
    const char* suffix;
  } table[] = {{1036, 1036, "_040C"}, {2057, 1033, "_0409"}, {3082, 3082, "_0C0A"},
               {1049, 1049, "_0419"}, {0, 1033, "_0409"},    {1041, 1041, "_0411"}};
  // One object serves all rows on purpose: 2057 comes right after 1036 and still gives 1033, so
  // the fallback is fixed and not the previous language.
  TZelSettings s("\\Software\\ZEL\\A\\1.0");
  for (const auto& row : table) {
    s.SetLCID(row.given);
    EXPECT_EQ(s.LCID(), row.kept) << row.given;
    EXPECT_EQ(s.LocaleIDSuffix(), row.suffix) << row.given;
  }
}

TEST(ZelSettings, EventSoundFiles) {
  TZelSettings s("\\Software\\ZEL\\A\\1.0");
  s.SetLCID(1036);
  // The folder text already ends with its separator, as file names are appended directly. Only
  // names are compared; the test does not create the common files.
  const std::string common = TZelSettings::CommonSoundsFolder();
  // Nothing stored, or a file that does not exist: the common file of the language.
  EXPECT_EQ(s.GetOnProblem_EventFile(), common + "OnProblemDetected_040C.ogg");
  s.SetOnQuestion_EventFile("/nowhere/q.ogg");
  EXPECT_EQ(s.GetOnQuestion_EventFile(), common + "OnQuestion_040C.ogg");
  // A stored common file follows the language.
  s.SetOnNewVersion_EventFile(common + "OnNewVersion_0409.ogg");
  EXPECT_EQ(s.GetOnNewVersion_EventFile(), common + "OnNewVersion_040C.ogg");
  // A custom file that exists is kept.
  const std::string custom = (std::filesystem::temp_directory_path() / "zel-custom-sound.ogg").string();
  // The file must exist before the getter is called, or the common file would be returned instead.
  std::ofstream(custom) << "x";
  s.SetOnWritableMediaRequired_EventFile(custom);
  EXPECT_EQ(s.GetOnWritableMediaRequired_EventFile(), custom);
  // The check above is non-fatal, so the file is removed even when it fails.
  std::filesystem::remove(custom);
}

TEST(ZelSettings, PlayFileReportsTheEndAtOnceWhenSoundsAreOff) {
  TZelSettings s("\\Software\\ZEL\\A\\1.0");
  int finished = 0;
  std::vector<std::pair<std::string, bool>> played;
  s.OnSoundEventFinished = [&](TZelSettings& sender) {
    EXPECT_EQ(&sender, &s);
    ++finished;
  };
  s.SoundPlayer = [&](const std::string& f, bool wait) { played.emplace_back(f, wait); };
  s.Play_OnQuestion_Event();
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(played.empty());
  s.SetPlaySoundEvents(true);
  s.Play_OnQuestion_Event();
  // With sounds on, the settings object no longer reports the end itself, so the count stays at
  // the one from the silent call.
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].first, s.GetOnQuestion_EventFile());
  EXPECT_TRUE(played[0].second);
}

}  // namespace
}  // namespace zel
