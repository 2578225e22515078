/*
 * Drives a localiser over a folder of fixture language files and a fake window, and checks what
 * the window and TranslateInCodeString then show. The usual path is to set the localiser's fields,
 * call Initialise to list the files and walk the forms, then Select a language by file name,
 * locale number or pointer, where null means English. TranslateInCodeString takes no localiser
 * argument, so its answer depends on the one alive at that moment. Tests of the reference file and
 * of the remembered choice also use XDG_DATA_HOME, LANG and the registry, state that outlives a
 * single localiser.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fake_component.h"
#include "foundation/localiser.h"
#include "foundation/rtl/mem_ini_file.h"
#include "platform/posix/registry.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using testing::TFakeComponent;

const std::string kLangFolder = std::string(ZEL_TEST_DATA) + "/foundation/lang";

// A form whose components each stand for one rule of the walk: a shown hint, a placeholder, a list
// of lines, a caption without letters, a hint that is switched off, and a component the localiser
// is told to exclude. The tests keep the pointers to read the texts back after a switch.
struct TWindow {
  std::shared_ptr<TFakeComponent> form = std::make_shared<TFakeComponent>("frmMain", true);
  std::shared_ptr<TFakeComponent> open, search, speed, logo, quiet, test;
  TWindow() {
    form->Text("Caption", "Zel Media Player");
    open = form->Add("btnOpen");
    open->Text("Caption", "Open").Text("Hint", "Open a media file").Ordinal("ShowHint", 1);
    search = form->Add("edtSearch");
    search->Text("EmptyText", "Search");
    speed = form->Add("cbbSpeed");
    speed->Lines("Items", {"Fast", "Slow"});
    logo = form->Add("lblLogo");
    logo->Text("Caption", "###");
    quiet = form->Add("btnQuiet");
    quiet->Text("Caption", "Quiet").Text("Hint", "Not shown").Ordinal("ShowHint", 0);
    test = form->Add("Test");
    test->Text("Caption", "Test button");
  }
};

// A localiser over the fixture folder with the program's in-code strings.
std::unique_ptr<TLocaliser> MakeLocaliser(const TWindow& w) {
  auto loc = std::make_unique<TLocaliser>();
  loc->Ffolder_origin = SP_ABSOLUTE;
  loc->Ffolder_name = kLangFolder;
  // With automatic loading off, the tests pick the language themselves, whatever LANG or the
  // registry holds; the test of the remembered choice turns it on again.
  loc->Fauto_load = false;
  loc->prop_list().Fexcluded.Add("frmMain.Test");
  for (const char* s : {"Log session start", "Cannot open %s", "Seek to %d seconds"})
    loc->in_code().Find_or_add(s);
  loc->Forms = {w.form};
  return loc;
}

// Names come in the localiser's own order, so comparing the whole vector checks that order too.
std::vector<std::string> FileNames(const TLocaliser& loc) {
  std::vector<std::string> names;
  for (const auto& f : loc.locale_files()) names.push_back(f->file_name());
  return names;
}

TEST(Localiser, WithoutLanguageFilesEverythingStaysEnglish) {
  // Has to run before MakeLocaliser, as it checks the answer while no localiser exists.
  EXPECT_EQ(TranslateInCodeString("Cannot open %s"), "Cannot open %s");  // no localiser
  TWindow w;
  auto loc = MakeLocaliser(w);
  // Set before Initialise, which looks for the language files in this folder.
  loc->Ffolder_name = kLangFolder + "/missing";
  loc->Initialise({});
  EXPECT_TRUE(loc->locale_files().empty());
  EXPECT_EQ(TranslateInCodeString("Cannot open %s"), "Cannot open %s");
  EXPECT_EQ(w.open->Get("Caption"), "Open");
}

TEST(Localiser, AFixtureIsAppliedToWindowsAndCodeAndTakenBackAgain) {
  TWindow w;
  auto loc = MakeLocaliser(w);
  loc->Initialise({});
  // Matched without regard to case; foreign, unversioned and differently named files are not listed.
  EXPECT_EQ(FileNames(*loc), (std::vector<std::string>{"QAR_DEUTSCH.INI", "Qar_Francais.ini"}));
  // Walked: captions, the hint of the component that shows hints, placeholder and lines.
  for (const char* key :
       {"frmMain.Caption", "frmMain.btnOpen.Caption", "frmMain.btnOpen.Hint", "frmMain.edtSearch.EmptyText",
        "frmMain.cbbSpeed.Items.0", "frmMain.cbbSpeed.Items.1"})
    EXPECT_NE(loc->in_comps().Find(key), nullptr) << key;
  // Left out for three different reasons: "###" has nothing to translate, ShowHint is 0, and the
  // name is on the excluded list.
  for (const char* key : {"frmMain.lblLogo.Caption", "frmMain.btnQuiet.Hint", "frmMain.Test.Caption"})
    EXPECT_EQ(loc->in_comps().Find(key), nullptr) << key;

  ASSERT_TRUE(loc->Select(std::string("qar_francais.ini")));
  const TLocale_file& fr = *loc->selected();
  EXPECT_EQ(fr.Flocalised_language_name,
            "Fran\xC3\xA7"
            "ais (France)");
  EXPECT_EQ(fr.FLCID, 0x040Cu);
  EXPECT_EQ(fr.Fcomment, "Fichier d'essai\r\ndeuxi\xC3\xA8me ligne");
  EXPECT_EQ(fr.Display_string(),
            "Fran\xC3\xA7"
            "ais (France) - \xC3\x89quipe ZEL (traduction@example.org)");
  // The flag's name is completed to a full path inside the language folder.
  EXPECT_EQ(fr.FQflag_file(), kLangFolder + "/flag_France.png");

  struct Case {
    const char* english;
    std::string shown;
  };
  for (const Case& c : {Case{"Cannot open %s", "Impossible d'ouvrir %s"},
                        Case{"Log session start",
                             "D\xC3\xA9"
                             "but de session"},
                        // made for an older revision of the English text: refused
                        Case{"Seek to %d seconds", "Seek to %d seconds"},
                        // not a string of the program: the file adds nothing
                        Case{"Not a string of the program", "Not a string of the program"}})
    EXPECT_EQ(TranslateInCodeString(c.english), c.shown);
  // Asking for an unknown text must not register it either.
  EXPECT_EQ(loc->in_code().Find("Not a string of the program"), nullptr);
  EXPECT_EQ(w.form->Get("Caption"), "Lecteur Zel");
  EXPECT_EQ(w.open->Get("Caption"), "Ouvrir");
  EXPECT_EQ(w.open->Get("Hint"), "Ouvrir un fichier");
  EXPECT_EQ(w.search->Get("EmptyText"), "Rechercher");
  // Lines are translated one by one: "Fast" stays English beside "Lent".
  EXPECT_EQ(w.speed->GetLines("Items"), (std::vector<std::string>{"Fast", "Lent"}));
  EXPECT_EQ(w.logo->Get("Caption"), "###");

  // Another language replaces the first one whole.
  ASSERT_TRUE(loc->Select(uint32_t(0x0407)));
  EXPECT_EQ(w.open->Get("Caption"),
            "\xC3\x96"
            "ffnen");
  // The German file leaves this hint in English. The French "Ouvrir un fichier" must not linger,
  // so a switch has to go back to the original text and not build on the one shown.
  EXPECT_EQ(w.open->Get("Hint"), "Open a media file");
  EXPECT_EQ(TranslateInCodeString("Cannot open %s"),
            "%s kann nicht ge\xC3\xB6"
            "ffnet werden");

  // The cast names the pointer overload; a null file means back to English.
  ASSERT_TRUE(loc->Select(static_cast<TLocale_file*>(nullptr)));
  EXPECT_EQ(w.open->Get("Caption"), "Open");
  EXPECT_EQ(w.speed->GetLines("Items"), (std::vector<std::string>{"Fast", "Slow"}));
  EXPECT_EQ(TranslateInCodeString("Cannot open %s"), "Cannot open %s");

  // A component that is gone takes no text.
  w.search->Kill();
  ASSERT_TRUE(loc->Select(std::string("Qar_Francais.ini")));
  // The component was killed while it showed English, so "Search" proves that the French
  // "Rechercher" was not written to it.
  EXPECT_EQ(w.search->Get("EmptyText"), "Search");
}

TEST(Localiser, ASwitchCanBeRefused) {
  TWindow w;
  auto loc = MakeLocaliser(w);
  loc->Initialise({});
  // The handler answers through its reference argument. A refusal makes Select return false and
  // leaves both the selection and the window's texts as they were.
  loc->OnLocaleFileChanging = [](TLocaliser&, TLocale_file*, TLocale_file*, bool& allowed) {
    allowed = false;
  };
  EXPECT_FALSE(loc->Select(std::string("Qar_Francais.ini")));
  EXPECT_EQ(loc->selected(), nullptr);
  EXPECT_EQ(w.open->Get("Caption"), "Open");
}

// Texts registered by the code are in-code strings: translated once a language file gives
// them, each held once under the tag it came with first; a text not registered stays English.
TEST(Localiser, RegisteredCodeTextsAreTranslatedAndKeepTheirFirstTag) {
  TWindow w;
  auto loc = std::make_unique<TLocaliser>();
  loc->Ffolder_origin = SP_ABSOLUTE;
  loc->Ffolder_name = kLangFolder;
  loc->Fauto_load = false;
  loc->Forms = {w.form};
  loc->AddInCodeStrings("Main_Form", {"Cannot open %s", "", "Log session start"});
  loc->AddInCodeStrings("Log", {"Log session start"});
  // Four texts were handed over: the empty one is not held, and the repeated one counts once,
  // which leaves two.
  ASSERT_EQ(loc->in_code().Count(), 2);
  // Find gives the general entry type; the tag belongs to in-code strings, hence the cast, which
  // holds because in_code() stores that type.
  EXPECT_EQ(static_cast<Tin_code_string*>(loc->in_code().Find("Log session start"))->Ftag, "Main_Form");
  loc->Initialise({});
  ASSERT_TRUE(loc->Select(std::string("Qar_Francais.ini")));
  EXPECT_EQ(TranslateInCodeString("Cannot open %s"), "Impossible d'ouvrir %s");
  EXPECT_EQ(TranslateInCodeString("Log session start"), "Début de session");
  EXPECT_EQ(TranslateInCodeString("Seek to %d seconds"), "Seek to %d seconds");
}

TEST(Localiser, ReferenceFileIsWrittenForCoOnlyAndReadsBack) {
  TWindow w;
  // With SP_EXELOCATION the relative folder "Lang" ends up below XDG_DATA_HOME, which must be set:
  // building a string from a null pointer is undefined.
  const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/zel/Lang/Qar_original.ini";
  // A file left by an earlier run would spoil the check that "/CO" writes nothing.
  fs::remove(expected);
  {
    auto loc = MakeLocaliser(w);
    loc->Ffolder_origin = SP_EXELOCATION;
    loc->Ffolder_name = "Lang";
    // The switch is "-co"; "/CO" is not taken for it.
    loc->Initialise({"/CO"});
    EXPECT_FALSE(fs::exists(expected));
    std::string saved;
    loc->OnFileSaved = [&saved](TLocaliser&, const std::string& name) { saved = name; };
    auto* s = static_cast<Tin_code_string*>(loc->in_code().Find("Cannot open %s"));
    s->Ftag = "Main_Form";
    s->Fcomment = "A file name follows";
    s->SetValidationRequired(true);
    loc->Frevision = 85;
    // A text can carry a revision of its own, which has to survive the round trip just as the
    // localiser's own does.
    loc->in_code().Find_or_add("Newer text")->Frevision = 85;
    loc->Initialise({"-co"});
    EXPECT_EQ(saved, expected);
  }
  std::ifstream in(expected, std::ios::binary);
  char bom[2] = {};
  in.read(bom, 2);
  // FF FE is the byte-order mark of little-endian UTF-16. The length is passed because the two
  // bytes have no terminator.
  EXPECT_EQ(std::string(bom, 2), "\xFF\xFE");

  TWindow other;
  TLocaliser reader;
  ASSERT_TRUE(reader.load_original(expected));
  EXPECT_EQ(reader.Frevision, 85);
  // Three texts from MakeLocaliser and "Newer text".
  EXPECT_EQ(reader.in_code().Count(), 4);
  auto* s = static_cast<Tin_code_string*>(reader.in_code().Find("Cannot open %s"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Ftag, "Main_Form");
  EXPECT_EQ(s->Fcomment, "A file name follows");
  EXPECT_TRUE(s->GetValidationRequired());
  EXPECT_EQ(reader.in_code().Find("Newer text")->Frevision, 85);
  auto* c = reader.in_comps().Find("frmMain.cbbSpeed.Items.1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Getoriginal(), "Slow");
  // The six keys checked in the walk test above, and the caption of btnQuiet, whose hint alone is
  // left out.
  EXPECT_EQ(reader.in_comps().Count(), 7);
}

// The reference is written anew over an old one, which keeps its mode and is never removed
// first; behind a folder link planted in its place it is not written at all.
TEST(Localiser, TheReferenceReplacesTheOldOneWholeAndNeverFollowsALink) {
  TWindow w;
  const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/zel/Lang";
  const std::string expected = folder + "/Qar_original.ini";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    // An entry that the localiser never writes: if it can still be read afterwards, the new file
    // was merged with the old one instead of replacing it.
    TMemIniFile old(expected);
    old.WriteString("stale", "left", "over");
    old.UpdateFile();
  }
  // Group read is added so that a kept mode can be told from one that grants the owner alone.
  fs::permissions(expected, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto loc = MakeLocaliser(w);
  loc->Ffolder_origin = SP_EXELOCATION;
  loc->Ffolder_name = "Lang";
  EXPECT_EQ(loc->save_original(), expected);
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(TMemIniFile(expected).ReadString("stale", "left", "gone"), "gone");

  const fs::path victims = fs::path(folder).parent_path() / "victims";
  fs::remove_all(folder);
  fs::create_directories(victims);
  fs::create_directory_symlink(victims, folder);
  // An empty name is the answer when nothing was written.
  EXPECT_EQ(loc->save_original(), "");
  EXPECT_TRUE(fs::is_empty(victims));
  // Removes the link itself and not the folder it points at, which the next line deletes.
  fs::remove(folder);
  fs::remove_all(victims);
}

TEST(Localiser, TheChoiceIsRememberedAndTheUsersLanguageIsTheFallback) {
  TWindow w;
  const char* const oldLang = std::getenv("LANG");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string savedLang = oldLang ? oldLang : "";
  struct Case {
    const char* remembered;  // nullptr: leave what the previous case wrote
    const char* lang;
    const char* chosen;  // nullptr: nothing selected
  };
  // First, the remembered file wins over LANG and is matched without regard to case. Second, that
  // file is missing, so German is taken from LANG and no failure is reported. Third, no file fits
  // Italian either: nothing is selected, and OnAutoLoadFailed receives the remembered name.
  for (const Case& c : {Case{"QAR_FRANCAIS.INI", "en_GB.UTF-8", "Qar_Francais.ini"},
                        Case{"Qar_Missing.ini", "de_DE.UTF-8", "QAR_DEUTSCH.INI"},
                        Case{"Qar_Missing.ini", "it_IT.UTF-8", nullptr}}) {
    {
      TRegistry reg(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey("\\Software\\ZEL\\LocaliserTest\\1.0", true));
      reg.WriteString("locale_file", c.remembered);
      reg.CloseKey();
    }
    // LANG and the registry value must both be in place before Initialise, which makes the
    // automatic choice.
    setenv("LANG", c.lang, 1);
    auto loc = MakeLocaliser(w);
    loc->Fauto_load = true;
    loc->Freg_key = "\\Software\\ZEL\\LocaliserTest\\1.0";
    // A marker that tells "never called" from a call with an empty name.
    std::string failedWith = "(not called)";
    loc->OnAutoLoadFailed = [&failedWith](TLocaliser&, const std::string& name) { failedWith = name; };
    loc->Initialise({});
    if (c.chosen) {
      ASSERT_NE(loc->selected(), nullptr) << c.lang;
      EXPECT_EQ(loc->selected()->file_name(), c.chosen);
      EXPECT_EQ(failedWith, "(not called)");
    } else {
      EXPECT_EQ(loc->selected(), nullptr);
      EXPECT_EQ(failedWith, c.remembered);
    }
  }
  // Choosing writes the choice.
  {
    auto loc = MakeLocaliser(w);
    loc->Fauto_load = true;
    loc->Freg_key = "\\Software\\ZEL\\LocaliserTest\\1.0";
    loc->Initialise({});
    ASSERT_TRUE(loc->Select(std::string("Qar_Francais.ini")));
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\ZEL\\LocaliserTest\\1.0"));
    // The loop last stored "Qar_Missing.ini", so finding the French name here shows that Select
    // wrote it.
    EXPECT_EQ(reg.ReadString("locale_file"), "Qar_Francais.ini");
  }
  setenv("LANG", savedLang.c_str(), 1);
}

TEST(Localiser, ReadersSeeAWholeLanguageWhileItIsSwitched) {
  TWindow w;
  auto loc = MakeLocaliser(w);
  loc->Initialise({});
  // The three texts a reader may meet: English, French and German. Anything else would be a
  // half-made switch.
  const std::set<std::string> allowed = {"Cannot open %s", "Impossible d'ouvrir %s",
                                         "%s kann nicht ge\xC3\xB6"
                                         "ffnet werden"};
  std::atomic<bool> stop{false};
  // Readers count into atomics and leave the verdict to the main thread, which checks bad after
  // the joins.
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        if (!allowed.count(TranslateInCodeString("Cannot open %s"))) ++bad;
        ++reads;
      }
    });
  // Switch while the readers read, until they have read a good many times.
  while (reads < 3) std::this_thread::yield();
  // Runs at least 30 rounds, and longer until 3000 reads are counted, so a slow start of the
  // readers cannot empty the test of meaning.
  for (int round = 0; round < 30 || reads < 3000; ++round) {
    loc->Select(std::string("Qar_Francais.ini"));
    loc->Select(std::string("QAR_DEUTSCH.INI"));
    loc->Select(static_cast<TLocale_file*>(nullptr));
  }
  stop = true;
  // The readers hold references to allowed, stop and the counters, so they must end before these
  // go out of scope.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zel
