#include <gtest/gtest.h>

#include "player/desktop/cmd_line.h"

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

}  // namespace
}  // namespace zel
