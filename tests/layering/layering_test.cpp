/*
 * Checks the folder-include table at two levels: its parser and checker against small texts held
 * in memory, then the repository's own table against the repository's own sources. The fixture
 * tests pin exact fault texts and their order, so rewording a message or reordering the checks
 * breaks them. The later tests load src/layering.txt through one helper, and two of them also walk
 * src and app through another, both starting from ZEL_SOURCE_DIR. No state is shared between
 * tests; each parses its own table and passes source files as path and text pairs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "layering_table.h"

namespace zel_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A path that cannot be opened yields an empty string, not an error, so callers notice a missing
// file only through what they check afterwards.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TLayeringTable RealTable() {
  std::vector<std::string> errors;
  TLayeringTable table =
      TLayeringTable::Parse(ReadText(fs::path(ZEL_SOURCE_DIR) / "src/layering.txt"), errors);
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; a faulty
  // table is reported here and still handed to the caller.
  EXPECT_THAT(errors, IsEmpty());
  return table;
}

// Every source file of src/ and app/, as the compiler sees them.
std::vector<TSourceFile> RealTree() {
  std::vector<TSourceFile> files;
  const fs::path root = ZEL_SOURCE_DIR;
  // The order in which a directory is walked is unspecified, so no test may count on the position
  // of a file in the result.
  for (const char* top : {"src", "app"})
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc" && ext != ".c")) continue;
      // Paths are made relative with forward slashes, such as "src/foundation/crc.cpp", because
      // the table matches folders in that form on every platform.
      files.push_back({fs::relative(e.path(), root).generic_string(), ReadText(e.path())});
    }
  return files;
}

// Qt is named by top but has no line of its own, and the table must accept that. mid/sub names
// base as well as mid because permission is not passed on from one line to the next.
const char* const kSmallTable = R"(# a comment line
base:
  # an indented comment
mid:   base
mid/sub: base mid   # a trailing comment
top:   mid Qt
app:   top
)";

TEST(LayeringTable, ReadsFoldersAndTheirAllowedIncludes) {
  std::vector<std::string> errors;
  const TLayeringTable t = TLayeringTable::Parse(kSmallTable, errors);
  EXPECT_THAT(errors, IsEmpty());
  // Five are base, mid, mid/sub, top and app; Qt is allowed to top without counting as a folder.
  EXPECT_EQ(t.Layers().size(), 5u);
  const std::tuple<const char*, const char*> layers[] = {
      {"src/base/a.h", "base"},
      {"src/mid/a.cpp", "mid"},
      {"src/mid/sub/a.cpp", "mid/sub"},       // the longest folder of the table wins
      {"src/mid/sub/deep/a.cpp", "mid/sub"},  // a folder below a listed one belongs to it
      {"src/mid/subway/a.cpp", "mid"},        // whole folder names only
      {"app/main.cpp", "app"},
      {"src/other/a.cpp", ""},
      {"src/a.cpp", ""},
  };
  for (const auto& [path, layer] : layers) EXPECT_EQ(t.LayerOf(path), layer) << path;
  EXPECT_TRUE(t.Allows("mid/sub", "mid"));
  EXPECT_FALSE(t.Allows("mid", "mid/sub"));
  EXPECT_FALSE(t.Allows("app", "mid"));  // not through top: only what the line names
  EXPECT_THAT(t.Cycles(), IsEmpty());
}

TEST(LayeringTable, FaultsOfTheTableItselfAreReported) {
  std::vector<std::string> errors;
  const TLayeringTable t = TLayeringTable::Parse("a:\nb: a c\na: b\nno colon here\nx y: a\n", errors);
  EXPECT_THAT(errors, ElementsAre("line 3: a is listed already on line 1",
                                  "line 4: expected \"folder: folders it may include\"",
                                  "line 5: expected \"folder: folders it may include\"",
                                  "line 2: c is no folder of the table"));

  // The four faults from above must go, or the emptiness check on the next table would see them.
  errors.clear();
  const TLayeringTable cyclic = TLayeringTable::Parse("a: c\nb: a\nc: b\nd: a\n", errors);
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_THAT(cyclic.Cycles(), ElementsAre("a", "b", "c"));  // d only reaches the cycle
}

TEST(LayeringTable, IncludesAgainstTheTableFail) {
  std::vector<std::string> errors;
  const TLayeringTable t = TLayeringTable::Parse(kSmallTable, errors);
  ASSERT_THAT(errors, IsEmpty());
  // Includes that must pass are mixed in: a standard header, a name without a folder, one inside a
  // comment, and "../m.h", which from src/mid/sub leads to mid. "sub/s.h" is likewise taken from
  // the including file's folder, so it counts as mid/sub.
  const std::vector<TSourceFile> files = {
      {"src/base/a.h", "#pragma once\n#include <vector>\n#include \"base/b.h\"\n#include \"build_info.h\"\n"},
      {"src/base/b.h", "#pragma once\n  #  include   \"mid/m.h\"  // planted: upward\n"},
      {"src/base/c.cpp", "// #include \"top/t.h\" in a comment\n#include <QString>\n"},
      {"src/mid/m.h", "#include \"base/a.h\"\n#include \"sub/s.h\"\n#include \"mid/sub/s.h\"\n"},
      {"src/mid/sub/s.h", "#include \"mid/m.h\"\n#include \"../m.h\"\n#include \"top/t.h\"\n"},
      {"src/top/t.h", "#include <QWidget>\n#include \"base/a.h\"\n#include \"nowhere/n.h\"\n"},
      {"src/other/o.cpp", "#include \"base/a.h\"\n"},
      {"app/main.cpp", "#include \"top/t.h\"\n#include \"mid/m.h\"\n"},
  };
  // Faults follow the order of the files, then of their lines. A file in an unknown folder gives a
  // single fault without a line number, and its includes add none.
  EXPECT_THAT(t.Check(files),
              ElementsAre("src/base/b.h:2: base may not include mid (\"mid/m.h\")",
                          "src/base/c.cpp:2: base may not include Qt (<QString>)",
                          "src/mid/m.h:2: mid may not include mid/sub (\"sub/s.h\")",
                          "src/mid/m.h:3: mid may not include mid/sub (\"mid/sub/s.h\")",
                          "src/mid/sub/s.h:3: mid/sub may not include top (\"top/t.h\")",
                          "src/top/t.h:2: top may not include base (\"base/a.h\")",
                          "src/top/t.h:3: \"nowhere/n.h\" lies in no folder of the layering table",
                          "src/other/o.cpp: its folder is not in the layering table",
                          "app/main.cpp:2: app may not include mid (\"mid/m.h\")"));
}

TEST(Layering, TheRealTableKeepsEachSubsystemToTheOnesItCalls) {
  const TLayeringTable t = RealTable();
  EXPECT_THAT(t.Cycles(), IsEmpty());
  // Upward and sideways includes a newcomer might plant, each in a file of its own.
  struct Case {
    const char* path;
    const char* include;
    bool allowed;
  };
  const Case cases[] = {
      {"src/foundation/rtl/format.cpp", "#include \"foundation/crc.h\"", false},
      {"src/foundation/rtl/format.cpp", "#include \"platform/posix/registry.h\"", false},
      {"src/foundation/rtl/format.cpp", "#include <QString>", false},
      {"src/platform/posix/registry.cpp", "#include <QLockFile>", false},
      {"src/platform/posix/registry.cpp", "#include \"foundation/crc.h\"", false},
      {"src/foundation/crc.cpp", "#include \"streams/zel_stream.h\"", false},
      {"src/streams/x.cpp", "#include \"dvd/reallocator.h\"", false},     // through streams' interface
      {"src/picture/x.cpp", "#include \"streams/zel_stream.h\"", false},  // 4 calls 1 and 3 only
      {"src/picture/x.cpp", "#include \"ffmpeg/loader.h\"", true},
      {"src/audio/x.cpp", "#include \"picture/x.h\"", false},
      {"src/engine/x.cpp", "#include <QWindow>", false},  // the engine core knows no Qt
      {"src/engine/x.cpp", "#include \"engine/qt/video_window.h\"", false},
      {"src/engine/x.cpp", "#include \"streams/zel_stream.h\"", false},  // 8 does not call 2
      {"src/engine/qt/video_window.cpp", "#include <QWindow>", true},
      {"src/engine/qt/video_window.cpp", "#include \"engine/engine.h\"", true},
      {"src/dvd/x.cpp", "#include \"bluray/x.h\"", true},
      {"src/bluray/x.cpp", "#include \"dvd/x.h\"", false},
      {"src/bluray/x.cpp", "#include \"picture/x.h\"", false},   // 9 calls 1, 2 and 3
      {"src/widgets/x.cpp", "#include \"picture/x.h\"", false},  // 11 calls 1 only
      {"src/widgets/x.cpp", "#include <QWidget>", true},
      {"src/player/discs/x.cpp", "#include \"dvd/x.h\"", true},
      {"src/player/windows/x.cpp", "#include \"widgets/x.h\"", true},
      // The player's rooms include the rooms before them, never the ones after.
      {"src/player/main_window/x.cpp", "#include \"player/playlist/x.h\"", true},
      {"src/player/playlist/x.cpp", "#include \"player/main_window/frm_main.h\"", false},
      {"src/player/settings/x.cpp", "#include \"player/playlist/x.h\"", false},
      {"src/player/update/x.cpp", "#include \"player/desktop/x.h\"", true},
      {"src/player/desktop/x.cpp", "#include \"player/update/x.h\"", false},
      {"src/player/tags/x.cpp", "#include <QString>", false},  // the tag reader knows no Qt
      {"app/main.cpp", "#include \"player/main_window/x.h\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.include);
    // Only emptiness is compared, so a row marked false is satisfied by any fault, even an unknown
    // folder; a misspelt path in such a row would go unnoticed.
    EXPECT_EQ(t.Check({{c.path, std::string(c.include) + "\n"}}).empty(), c.allowed);
  }
}

TEST(Layering, APlantedUpwardIncludeFailsAmongTheRealTree) {
  const TLayeringTable t = RealTable();
  std::vector<TSourceFile> files = RealTree();
  // Faults already in the tree become part of the expectation, so this test depends only on the
  // planted file.
  std::vector<std::string> expected = t.Check(files);
  files.push_back({"src/foundation/planted.cpp",
                   "#include \"foundation/planted.h\"\n#include \"foundation/rtl/format.h\"\n"
                   "#include \"picture/zel_scaler.h\"\n"});
  expected.push_back(
      "src/foundation/planted.cpp:3: foundation may not include picture (\"picture/zel_scaler.h\")");
  EXPECT_EQ(t.Check(files), expected);
}

TEST(Layering, EveryIncludeOfSrcAndAppKeepsToTheTable) {
  const TLayeringTable t = RealTable();
  const std::vector<TSourceFile> files = RealTree();
  // The walk found the tree: the executable's main and files of the lowest and highest layers.
  size_t includes = 0;
  bool main = false;
  for (const TSourceFile& f : files) {
    main |= f.Path == "app/main.cpp";
    // A plain text count that includes commented-out lines; it serves only as a rough floor.
    for (size_t p = f.Text.find("#include"); p != std::string::npos; p = f.Text.find("#include", p + 1))
      ++includes;
  }
  // These stop the test when the walk finds too little, since a check of no files would report no
  // faults and pass.
  ASSERT_TRUE(main);
  ASSERT_GT(files.size(), 100u);
  ASSERT_GT(includes, 500u);
  // One failure for each fault, so a single run lists them all.
  for (const std::string& fault : t.Check(files)) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace zel_test
