#include "foundation/rtl/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/state_wait.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the process's umask for a scope.
struct TUmask {
  mode_t old;
  explicit TUmask(mode_t m) : old(::umask(m)) {}
  ~TUmask() { ::umask(old); }
};

// Documents the user saves get the mode the umask gives a new file, and keep a replaced
// file's mode; the player's private files are the user's alone, whatever came before. A stale
// temporary file of another mode changes nothing.
TEST(AtomicFile, ModesFollowWhoTheFileIsFor) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_modes";
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    TFileAccess access;
    mode_t umask;
    mode_t existing;  // 0: no file before
    mode_t expected;
  } cases[] = {
      {"new document, umask 022", faDocument, 022, 0, 0644},
      {"new document, umask 077", faDocument, 077, 0, 0600},
      {"new document, umask 002", faDocument, 002, 0, 0664},
      {"replaced document keeps its mode", faDocument, 022, 0640, 0640},
      {"replaced private document stays private", faDocument, 022, 0600, 0600},
      {"new private file", faPrivate, 022, 0, 0600},
      {"replaced shared file becomes private", faPrivate, 022, 0644, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = (dir / ("f" + std::to_string(n++))).string();
    if (c.existing) {
      std::ofstream(name) << "old";
      ::chmod(name.c_str(), c.existing);
    }
    std::ofstream(name + ".tmp") << "stale";
    ::chmod((name + ".tmp").c_str(), 0777);
    {
      TUmask mask(c.umask);
      ASSERT_EQ(ReplaceFileAtomically(name, "new", nullptr, {}, c.access), 0);
    }
    EXPECT_EQ(ModeOf(name), c.expected) << std::oct << ModeOf(name);
    std::ifstream in(name);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(name + ".tmp"));
  }
  fs::remove_all(dir);
}

std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A link planted at the name, or at the temporary file's, leads to another file of the user:
// that file keeps its text and mode, and the name becomes a file of its own.
TEST(AtomicFile, APlantedLinkIsReplacedNeverWrittenThrough) {
  const fs::path dir = fs::path(::testing::TempDir()) / "atomic_links";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string victim = (dir / "victim.txt").string();
  for (const bool atTemporary : {false, true}) {
    for (const TFileAccess access : {faPrivate, faDocument}) {
      SCOPED_TRACE(std::string(atTemporary ? "link at the temporary name" : "link at the name") +
                   (access == faPrivate ? ", private" : ", document"));
      std::ofstream(victim, std::ios::trunc) << "mine";
      ::chmod(victim.c_str(), 0644);
      const std::string name = (dir / "written").string();
      fs::remove(name);
      fs::remove(name + ".tmp");
      fs::create_symlink(victim, atTemporary ? name + ".tmp" : name);
      ASSERT_EQ(ReplaceFileAtomically(name, "new", nullptr, {}, access), 0);
      EXPECT_EQ(TextOf(victim), "mine");
      EXPECT_EQ(ModeOf(victim), 0644u);
      EXPECT_FALSE(fs::is_symlink(name));
      EXPECT_EQ(TextOf(name), "new");
      EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".tmp")));
    }
  }
  fs::remove_all(dir);
}

// Below the base every folder on the way must be a real one: a link planted there is refused
// and nothing is made where it leads. The base itself, and folders above it, may be links.
TEST(AtomicFile, FoldersBelowTheBaseNeverPassThroughALink) {
  const fs::path dir = fs::path(::testing::TempDir()) / "atomic_folders";
  fs::remove_all(dir);
  const fs::path elsewhere = dir / "elsewhere", realBase = dir / "real_base", base = dir / "base";
  fs::create_directories(elsewhere);
  fs::create_directories(realBase);
  fs::create_directory_symlink(realBase, base);  // the user's own choice
  EXPECT_EQ(MakeFoldersBelow(base.string(), (base / "zel" / "cache").string()), 0);
  EXPECT_TRUE(fs::is_directory(realBase / "zel" / "cache"));
  EXPECT_EQ(ModeOf((realBase / "zel").string()) & 077, 0u);

  fs::create_directory_symlink(elsewhere, base / "zel" / "planted");
  EXPECT_EQ(MakeFoldersBelow(base.string(), (base / "zel" / "planted").string()), ELOOP);
  EXPECT_EQ(MakeFoldersBelow(base.string(), (base / "zel" / "planted" / "deeper").string()), ELOOP);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  std::ofstream((base / "zel" / "afile").string()) << "x";
  EXPECT_EQ(MakeFoldersBelow(base.string(), (base / "zel" / "afile" / "x").string()), ENOTDIR);
  // Not below the base (or ".." climbing out of it): followed as any path.
  EXPECT_EQ(MakeFoldersBelow((dir / "other").string(), (base / "zel" / "planted" / "ok").string()), 0);
  EXPECT_TRUE(fs::is_directory(elsewhere / "ok"));
  EXPECT_EQ(MakeFoldersBelow("", (dir / "plain" / "made").string()), 0);
  EXPECT_TRUE(fs::is_directory(dir / "plain" / "made"));
  fs::remove_all(dir);
}

// Threads of one process replacing one name (two parts made of one file each write its
// sections file) take turns: every call succeeds and the file is always one writer's whole
// text, never another's half or nothing.
TEST(AtomicFile, ThreadsReplacingOneNameEachWriteItWhole) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_threads";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string name = (dir / "clip.ts.zelmsl").string();
  const std::vector<std::string> texts = {std::string(300000, 'a'), std::string(200000, 'b')};
  std::vector<int> failures(texts.size(), 0);
  std::vector<std::thread> writers;
  for (size_t w = 0; w < texts.size(); ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i)
        failures[w] += ReplaceFileAtomically(name, texts[w], nullptr, {}, faDocument) != 0;
    });
  for (std::thread& t : writers) t.join();
  for (size_t w = 0; w < texts.size(); ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  std::ifstream in(name, std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(whole == texts[0] || whole == texts[1]) << whole.size() << " bytes";
  EXPECT_FALSE(fs::exists(name + ".tmp"));
  fs::remove_all(dir);
}

// A writer held inside its replacement (a sync stalled on a slow share) holds up only the writers
// of its own name: the settings saved meanwhile are written at once.
TEST(AtomicFile, AWriterHeldOnOneNameLeavesOtherNamesFree) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_names";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string slow = (dir / "film.ts.zelmsl").string(), other = (dir / "settings.xml").string();
  std::atomic<bool> otherWritten{false};
  std::atomic<int> otherResult{-1};
  std::thread otherWriter;
  bool writtenWhileHeld = false;
  const int slowResult = ReplaceFileAtomically(slow, "sections", nullptr, [&](TCommitStage stage) {
    if (stage != csTempWritten) return;
    otherWriter = std::thread([&] {
      otherResult = ReplaceFileAtomically(other, "settings");
      otherWritten = true;
    });
    writtenWhileHeld = test::WaitUntil([&] { return otherWritten.load(); });
  });
  if (otherWriter.joinable()) otherWriter.join();
  EXPECT_TRUE(writtenWhileHeld);
  EXPECT_EQ(slowResult, 0);
  EXPECT_EQ(otherResult.load(), 0);
  std::ifstream in(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "settings");
  fs::remove_all(dir);
}

// A replacement is a save under way on its thread while it writes, with no save around it, and
// tells the bytes that reached its temporary file as they come: a close judges a save by them.
// Texts of one piece and of many, midway (the first half written) and once synced.
TEST(AtomicFile, AReplacementIsASaveThatTellsTheBytesThatReachedItsFile) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_progress";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string name = (dir / "lastFiles.xml").string();
  const auto mine = [] {
    const pid_t self = gettid();
    for (const TSaver& s : SavesUnderWay())
      if (s.Thread == self) return std::optional<TSaver>(s);
    return std::optional<TSaver>();
  };
  for (const size_t size : {size_t(1000), size_t(3) << 20}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'x');
    ASSERT_FALSE(mine()) << "a save under way before the replacement";
    struct TSeen {
      bool saving = false;
      uint64_t bytes = 0;
      uintmax_t onDisk = 0;
    } half, whole;
    ASSERT_EQ(ReplaceFileAtomically(name, text, nullptr,
                                    [&](TCommitStage stage) {
                                      const std::optional<TSaver> saver = mine();
                                      TSeen& seen = stage == csTempPartlyWritten ? half : whole;
                                      seen.saving = saver.has_value();
                                      seen.bytes = saver ? saver->Bytes : 0;
                                      seen.onDisk = fs::file_size(name + ".tmp");
                                    }),
              0);
    EXPECT_TRUE(half.saving) << "no save under way while the replacement wrote";
    EXPECT_EQ(half.bytes, size / 2);
    EXPECT_EQ(half.onDisk, size / 2);
    EXPECT_TRUE(whole.saving);
    EXPECT_EQ(whole.bytes, size);
    EXPECT_EQ(whole.onDisk, size);
    EXPECT_FALSE(mine()) << "the save outlived its replacement";
  }
  fs::remove_all(dir);
}

// The forced end of a close cuts the saves under way: a replacement cut midway writes no further
// piece, removes its temporary file and fails, the old file whole; so does every replacement
// later within the same save, which makes no temporary file; a save begun after the cut, and
// the thread the cut spares (the forced end's own), write as usual. A save names the file it
// replaces while it lives, its innermost named one.
TEST(AtomicFile, ACutSaveLeavesTheOldFileAndNoTemporaryAndNamesItsFile) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_cut";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string outerName = (dir / "lastFiles.xml").string(), name = (dir / "autoresume.xml").string();
  const auto myFile = [] {
    for (const TSaver& s : SavesUnderWay())
      if (s.Thread == gettid()) return s.File;
    return std::string("(no save)");
  };
  const auto text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string big(size_t(3) << 20, 'n');
  for (const bool spared : {false, true}) {
    SCOPED_TRACE(spared ? "the cut spares the thread" : "the thread's save cut");
    ASSERT_EQ(ReplaceFileAtomically(name, "old"), 0);
    ASSERT_EQ(ReplaceFileAtomically(outerName, "old"), 0);
    {
      const TSaveUnderWay outer(outerName);
      EXPECT_EQ(myFile(), outerName);
      std::string named;
      const int result = ReplaceFileAtomically(name, big, nullptr, [&](TCommitStage stage) {
        if (stage != csTempPartlyWritten) return;
        named = myFile();
        CutSavesUnderWay(spared ? gettid() : 0);
      });
      EXPECT_EQ(named, name);
      EXPECT_EQ(myFile(), outerName) << "the outer save's name was not given back";
      EXPECT_EQ(result, spared ? 0 : ECANCELED);
      EXPECT_EQ(text(name).size(), spared ? big.size() : 3u);
      EXPECT_FALSE(fs::exists(name + ".tmp")) << "the cut save left its temporary file";
      bool hooked = false;
      EXPECT_EQ(ReplaceFileAtomically(outerName, big, nullptr, [&](TCommitStage) { hooked = true; }),
                spared ? 0 : ECANCELED);
      EXPECT_EQ(hooked, spared) << "a replacement within a cut save made a temporary file";
      EXPECT_EQ(text(outerName).size(), spared ? big.size() : 3u);
    }
    EXPECT_EQ(myFile(), "(no save)");
    EXPECT_EQ(ReplaceFileAtomically(name, "after"), 0) << "a save begun after the cut was cut";
    EXPECT_EQ(text(name), "after");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
