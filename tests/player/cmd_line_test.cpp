#include <gtest/gtest.h>

#include <filesystem>

#include "player/desktop/cmd_line.h"
#include "player/desktop/instance_link.h"

namespace zel {
namespace {

std::vector<std::string> Entries(const TCmdLine& c) {
  return c.ToVector();
}

TEST(CmdLine, NormalisedEntries) {
  const std::string long300(300, 'v');
  const std::string e255 = std::string(254, 'v') + "\xC3\xA9";  // 255 characters, the last two bytes long
  struct {
    std::vector<std::string> args;
    std::vector<std::string> entries;
  } table[] = {
      {{"-co"}, {"co"}},
      {{"/CO"}, {"CO"}},
      {{"co"}, {"co"}},
      {{"--co"}, {"-co"}},                           // only one prefix goes
      {{"-name=value"}, {"name", "value"}},          // split at "="
      {{"-name="}, {"name", ""}},                    // the empty parameter stays
      {{"=abc"}, {"abc"}},                           // "=" first: not split, only dropped as a prefix
      {{"/tmp/a=b.mkv"}, {"tmp/a", "b.mkv"}},        // a path with "=" splits too
      {{"C:\\films\\x.mkv"}, {"C:\\films\\x.mkv"}},  // a colon never splits
      {{"", "  ", "\t", "-x"}, {"x"}},               // empty and blank arguments are dropped
      {{"  -pad  "}, {"pad"}},                       // trimmed before the prefix is looked at
      {{"-p=" + long300}, {"p", std::string(255, 'v')}},
      {{"-p=" + std::string(254, 'v') + "\xC3\xA9tail"}, {"p", e255}},  // cut at characters, not bytes
      {{"-a=-b=c"}, {"a", "b=c"}},                     // the inserted parameter is not split again...
      {{"a= -b "}, {"a", "b"}},                        // ...but the second pass trims and strips it
      {{"\xC3\xA9t\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9"}},  // a non-ASCII first character is no switch
  };
  for (const auto& row : table) {
    TCmdLine c(row.args);
    EXPECT_EQ(Entries(c), row.entries) << (row.args.empty() ? "" : row.args[0]);
  }
}

TEST(CmdLine, SwitchesAndParameters) {
  TCmdLine c({"-CO", "--co", "-name=value", "film.mkv"});
  EXPECT_TRUE(c.FindSwitch("co"));
  EXPECT_EQ(c.FindSwitchIndex("co"), 0);
  EXPECT_EQ(c.FindSwitchIndex("-co"), 1);
  EXPECT_EQ(c.GetSwitchParam("NAME"), "value");
  EXPECT_EQ(c.GetSwitchParam("name"), "value");
  EXPECT_EQ(c.GetSwitchParam("film.mkv"), "");  // the last entry has no parameter
  EXPECT_EQ(c.GetSwitchParam("absent"), "");
  EXPECT_FALSE(TCmdLine({"--co"}).FindSwitch("co"));
  EXPECT_EQ(TCmdLine({"-a", "b", "-a", "c"}).GetSwitchParam("a"), "b");  // the first one counts
}

TEST(CmdLine, ChangingSwitchCharsParsesTheArgumentsAgain) {
  TCmdLine c({"-co", "+x"});
  c.Add("added since");
  TSysCharSet plus;
  plus.set('+');
  c.SetSwitchChars(plus);
  EXPECT_EQ(Entries(c), (std::vector<std::string>{"-co", "x"}));
}

TEST(CmdLine, TheProcessArgumentsLeaveOutTheProgram) {
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(TCmdLine::ProcessArguments(), std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_EQ(Entries(TCmdLine()), Entries(TCmdLine(TCmdLine::ProcessArguments())));
}

// A media path as typed in a folder is kept whole: absolute against that folder and without
// "." or ".." steps; addresses and absolute paths need no folder.
TEST(CmdLine, MediaPathsAreMadeWholeAgainstTheFolderTheyWereTypedIn) {
  const std::string typedIn = "/home/u/media/short";
  const struct {
    std::string entry, whole;
  } table[] = {
      {"../../media/clipA.mkv", "/home/u/media/clipA.mkv"},
      {"../short/../clipB.mkv", "/home/u/media/clipB.mkv"},
      {"clipC.mkv", "/home/u/media/short/clipC.mkv"},
      {"./sub/./d e.mkv", "/home/u/media/short/sub/d e.mkv"},
      {"sub/", "/home/u/media/short/sub"},  // a folder as a drop of it names it
      {".", "/home/u/media/short"},
      {"/abs/x/../y.mkv", "/abs/y.mkv"},
      {"/abs//y.mkv", "/abs/y.mkv"},
      {"../../../../../up.mkv", "/up.mkv"},  // no step above the root
      {"\xC3\xA9t\xC3\xA9/\xE2\x99\xAA.mkv", "/home/u/media/short/\xC3\xA9t\xC3\xA9/\xE2\x99\xAA.mkv"},
      {"http://host/a/../b.mkv", "http://host/a/../b.mkv"},
      {"", ""},  // stays empty: no folder taken for it
  };
  for (const auto& row : table) EXPECT_EQ(WholeCommandLinePath(row.entry, typedIn), row.whole) << row.entry;
}

// From a folder holding "link -> ../real/deep", ".." after the link leaves real/deep, as the
// shell takes it; the command line and the line handed to a running player agree. A folder
// that does not exist (yet) is left by its text.
TEST(CmdLine, AStepUpFromALinkedFolderLeavesTheFolderItLeadsTo) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "cmd_line_linked";
  fs::remove_all(root);
  fs::create_directories(root / "real" / "deep" / "more");
  fs::create_directories(root / "here");
  fs::create_directory_symlink("../real/deep", root / "here" / "link");
  const std::string here = (root / "here").string(), real = (root / "real").string();
  const struct {
    std::string entry, whole;
  } table[] = {
      {"link/../x.mkv", real + "/x.mkv"},
      {"link/more/../../x.mkv", real + "/x.mkv"},
      {"./link/./../x.mkv", real + "/x.mkv"},
      {"link/x.mkv", here + "/link/x.mkv"},  // no step up: the link's name stays
      {"link/..", real},
      {"missing/../x.mkv", here + "/x.mkv"},  // no such folder: by the text
      {"link/missing/../../x.mkv", real + "/x.mkv"},
      {here + "/link/../x.mkv", real + "/x.mkv"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(WholeCommandLinePath(row.entry, here), row.whole);
    EXPECT_EQ(TInstanceLink::MakeForwardedLine({"-forceplay", row.entry}, here),
              (TForwardedLine{"-forceplay", row.whole}));
  }
  fs::remove_all(root);
}

TEST(CmdLine, ASwitchIsAnEntryBeginningWithAHyphen) {
  for (const char* s : {"-forceplay", "-", "--x", "-co"}) EXPECT_TRUE(IsSwitch(s)) << s;
  for (const char* s : {"", "a-b.mkv", "/abs/-x.mkv", "co"}) EXPECT_FALSE(IsSwitch(s)) << s;
}

}  // namespace
}  // namespace zel
