// The mimeapps.list reader and writer: defaults found, changes confined to their line,
// refusals of what is no such list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "player/desktop/mime_apps_list.h"
#include "xdg_tree.h"

namespace zel {

// Feeds literal texts to TMimeAppsList and checks lookups by MIME type, refusals, edits and
// saving. Parse comes first, and Text gives the list back for a byte-for-byte comparison. The edit
// test changes its own expected string in step with the list, while the save test reads the file
// back into a second list. In the lookup table a type without a default gives an empty string from
// both lookups, and blanks around key and value and a carriage return are dropped.
TEST(MimeAppsList, FindsDefaults) {
  struct TCase {
    const char* text;
    const char* type;
    const char* value;
    const char* first;
  } const cases[] = {
      {"[Default Applications]\naudio/mpeg=a.desktop;b.desktop;\n", "audio/mpeg", "a.desktop;b.desktop;",
       "a.desktop"},
      {"[Default Applications]\n  audio/mpeg = a.desktop \r\n", "audio/mpeg", "a.desktop", "a.desktop"},
      {"[Default Applications]\naudio/mpeg=a.desktop", "audio/mpeg", "a.desktop", "a.desktop"},
      // Only the default group counts; the type must match whole.
      {"[Added Associations]\naudio/mpeg=a.desktop;\n", "audio/mpeg", "", ""},
      {"[Default Applications]\naudio/mpeg-x=a.desktop;\n", "audio/mpeg", "", ""},
      {"# [Default Applications]\n[Other]\naudio/mpeg=a.desktop;\n", "audio/mpeg", "", ""},
      {"[Default Applications]\n#audio/mpeg=a.desktop;\n", "audio/mpeg", "", ""},
      {"", "audio/mpeg", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TMimeAppsList list;
    ASSERT_TRUE(list.Parse(c.text));
    EXPECT_EQ(list.DefaultValue(c.type), c.value);
    EXPECT_EQ(list.DefaultApplication(c.type), c.first);
  }
}

TEST(MimeAppsList, RefusesWhatIsNoList) {
  // With "a=" in front, the line is two characters over kMaxLineLength.
  const std::string longLine =
      "[Default Applications]\na=" + std::string(TMimeAppsList::kMaxLineLength, 'x') + "\n";
  // Nothing but line breaks, so no single line is too long and only the total size can be the
  // reason for refusal.
  const std::string huge(TMimeAppsList::kMaxFileSize + 1, '\n');
  // The length is passed on below as sizeof minus the closing terminator; built from the bare
  // pointer, the string would end at "b" and lose the NUL under test.
  static constexpr char kNul[] = "[Default Applications]\na=b\0c\n";
  for (const std::string& text : {longLine, huge, std::string(kNul, sizeof kNul - 1),
                                  std::string("audio/mpeg=a.desktop;\n[Default Applications]\n")}) {
    TMimeAppsList list;
    EXPECT_FALSE(list.Parse(text));
    // The long line and the NUL follow a good group header, so this also shows that a refused text
    // leaves no half-read group behind.
    EXPECT_TRUE(list.Groups().empty());
  }
}

// Setting and removing a default changes that one line; everything else is written as read.
TEST(MimeAppsList, ChangesOnlyTheTypesLine) {
  const std::string original =
      "# comment\n"
      "[Added Associations]\n"
      "audio/mpeg=x.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "video/mp4=v.desktop;\n"
      "audio/mpeg = old.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "text/plain=t.desktop;\n";
  TMimeAppsList list;
  ASSERT_TRUE(list.Parse(original));
  EXPECT_EQ(list.Text(), original);
  list.SetDefaultValue("audio/mpeg", "zel.desktop;");
  std::string expected = original;
  // 25 is the length of the old entry without its line break. The spaces around "=" go, because a
  // changed line is written anew.
  expected.replace(expected.find("audio/mpeg = old.desktop;"), 25, "audio/mpeg=zel.desktop;");
  EXPECT_EQ(list.Text(), expected);
  list.SetDefaultValue("audio/flac", "zel.desktop;");
  // 24 is the length of the mpeg line with its line break, so the new type is expected right after
  // the group's last entry and before the blank line.
  expected.insert(expected.find("audio/mpeg=zel.desktop;\n") + 24, "audio/flac=zel.desktop;\n");
  EXPECT_EQ(list.Text(), expected);
  list.RemoveDefault("audio/mpeg");
  list.RemoveDefault("audio/flac");
  // Removal does not bring old.desktop back: the result is the original less the 26 characters of
  // that line, break included.
  expected = original;
  expected.erase(expected.find("audio/mpeg = old.desktop;\n"), 26);
  EXPECT_EQ(list.Text(), expected);
  // The group is added when the list has none.
  TMimeAppsList empty;
  ASSERT_TRUE(empty.Parse("[Added Associations]\n"));
  empty.SetDefaultValue("audio/mpeg", "zel.desktop;");
  EXPECT_EQ(empty.Text(), "[Added Associations]\n[Default Applications]\naudio/mpeg=zel.desktop;\n");
}

TEST(MimeAppsList, SavesWholeOrNotAtAll) {
  // The folder name is fixed, so whatever an interrupted run left there is cleared first.
  const std::string dir = (std::filesystem::temp_directory_path() / "zel-mimeapps-save").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/mimeapps.list";
  TMimeAppsList list;
  ASSERT_TRUE(list.Parse("[Default Applications]\naudio/mpeg=a.desktop;\n"));
  ASSERT_TRUE(list.SaveToFile(file));
  TMimeAppsList read;
  ASSERT_TRUE(read.LoadFromFile(file));
  EXPECT_EQ(read.Text(), list.Text());
  // The temporary name taken: the save fails and the old file stays whole.
  std::filesystem::create_directories(file + ".tmp/x");
  list.SetDefaultValue("audio/mpeg", "b.desktop;");
  EXPECT_FALSE(list.SaveToFile(file));
  EXPECT_EQ(ReadText(file), "[Default Applications]\naudio/mpeg=a.desktop;\n");
  EXPECT_FALSE(read.LoadFromFile(dir + "/missing.list"));
  std::filesystem::remove_all(dir);
}

}  // namespace zel
