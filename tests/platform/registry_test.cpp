/*
 * Runs the file-backed registry through the life of its XML file: typed values and key paths
 * written by one store and read back by another, two stores committing to the same file, a writer
 * killed halfway, and files that are damaged or cannot be read. The fixture gives each of its
 * tests a temporary folder, and a second store on the same path stands in for another process.
 * What one registry writes is expected in the file once its key is closed or the registry is
 * destroyed, so the tests do one or the other before reading back. The last two tests cover where
 * the root files lie.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/registry.h"
#include "platform/posix/registry_exception.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects log text for as long as it lives: the constructor installs it as the process log and
// the destructor takes it out again. It must therefore be declared before the store whose messages
// a test wants to see, since a store may report while it is being constructed.
struct LogCapture : ILogTarget {
  std::vector<std::string> lines;
  LogCapture() { SetProcessLog(this); }
  ~LogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind, const std::string& t) override { lines.push_back(t); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

// Binary mode keeps the bytes as they are, so two results can be compared exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// Makes the parent folders first, because the stream creates the file but not the folders. The
// stream is a temporary, closed at the end of its statement, so the text is in the file when the
// next store opens it.
void WriteWhole(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "reg.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name
    // afterwards and must be a writable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The "zel" folder is not created here. Tests that begin by writing through a store thus also
    // show that a commit makes the missing folder.
    file_ = dir_ / "zel" / "registry.xml";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Makes a new store at each call, all on the same file. Tests call it again when they want the
  // state as loaded from disk and not as remembered by an earlier store.
  std::shared_ptr<TRegistryStore> Store(bool writable = true) {
    return std::make_shared<TRegistryStore>(file_.string(), writable);
  }
  fs::path dir_, file_;
};

// ---------------------------------------------------------------------------------------

struct TypedCase {
  // Names the case in failure traces and also serves as part of the value name in the registry, so
  // labels must stay distinct without regard to case.
  const char* label;
  std::function<void(TRegistry&, const std::string&)> write;
  std::function<void(TRegistry&, const std::string&)> check;  // reads back and compares
  TRegDataType type;
};

// Holds what XML or a careless writer could change: tab, line feed, carriage return, control
// characters, markup characters, both quotes, a trailing space before the join, and letters of
// several scripts. The last character lies outside the 16-bit range and takes two UTF-16 units,
// which matters for the size check further down.
const std::string kAwkward = std::string("tab\there\nline\r\nctl\x01\x1f <&>\"' ") + "Grüße Ωμέγα Жук 日本 🎬";

// Builds the table anew at each call. The lambdas capture bytes and items by value because they
// are run after this function has returned and its locals are gone.
std::vector<TypedCase> TypedCases() {
  // Zero bytes at both ends show up any handling as terminated text, and 0x80 and 0xFF any sign
  // extension.
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x10, 0x7F, 0x80, 0x00};
  // The empty and the blank entry must keep their places in the list; dropping or trimming either
  // would make the vectors differ.
  const std::vector<std::string> items = {"first", "", "  ", kAwkward};
  return {
      {"string", [](TRegistry& r, const std::string& n) { r.WriteString(n, kAwkward); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadString(n), kAwkward); }, rdString},
      {"blank string", [](TRegistry& r, const std::string& n) { r.WriteString(n, "   "); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadString(n), "   "); }, rdString},
      {"empty string", [](TRegistry& r, const std::string& n) { r.WriteString(n, ""); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadString(n), ""); }, rdString},
      {"expandable", [](TRegistry& r, const std::string& n) { r.WriteExpandString(n, "$HOME/x"); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadString(n), "$HOME/x"); }, rdExpandString},
      {"int32 min", [](TRegistry& r, const std::string& n) { r.WriteInteger(n, INT32_MIN); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadInteger(n), INT32_MIN); }, rdInteger},
      {"int32 max", [](TRegistry& r, const std::string& n) { r.WriteInteger(n, INT32_MAX); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadInteger(n), INT32_MAX); }, rdInteger},
      {"bool", [](TRegistry& r, const std::string& n) { r.WriteBool(n, true); },
       [](TRegistry& r, const std::string& n) { EXPECT_TRUE(r.ReadBool(n)); }, rdInteger},
      {"int64 min", [](TRegistry& r, const std::string& n) { r.WriteInt64(n, INT64_MIN); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadInt64(n), INT64_MIN); }, rdInt64},
      {"int64 max", [](TRegistry& r, const std::string& n) { r.WriteInt64(n, INT64_MAX); },
       [](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadInt64(n), INT64_MAX); }, rdInt64},
      {"binary",
       [bytes](TRegistry& r, const std::string& n) { r.WriteBinaryData(n, bytes.data(), bytes.size()); },
       [bytes](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadBinaryData(n), bytes); }, rdBinary},
      {"empty binary", [](TRegistry& r, const std::string& n) { r.WriteBinaryData(n, nullptr, 0); },
       [](TRegistry& r, const std::string& n) { EXPECT_TRUE(r.ReadBinaryData(n).empty()); }, rdBinary},
      {"multi-string", [items](TRegistry& r, const std::string& n) { r.WriteMultiString(n, items); },
       [items](TRegistry& r, const std::string& n) { EXPECT_EQ(r.ReadMultiString(n), items); },
       rdMultiString},
  };
}

TEST_F(RegistryFile, TypedValuesAndNonAsciiNamesSurviveTheFile) {
  {
    TRegistry reg(Store());
    ASSERT_TRUE(reg.OpenKey("\\Software\\ZEL\\Ünïcode Жук\\1.0", true));
    // Puts a space and a non-ASCII letter into each value name, so the names are tested along with
    // the data.
    for (const TypedCase& c : TypedCases()) c.write(reg, std::string("v ") + c.label + " é");
    reg.CloseKey();
  }
  // A fresh store knows only what reached the file.
  TRegistry reg(Store());
  // Each part with letters is spelt in another case than at creation, beyond ASCII too.
  // CurrentPath must still give the spelling the key was created with.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\software\\zel\\üNÏCODE жУК\\1.0"));
  EXPECT_EQ(reg.CurrentPath(), "Software\\ZEL\\Ünïcode Жук\\1.0");
  for (const TypedCase& c : TypedCases()) {
    SCOPED_TRACE(c.label);
    std::string name = std::string("V ") + c.label + " É";  // names match without case
    EXPECT_EQ(reg.GetDataType(name), c.type);
    c.check(reg, name);
  }
}

// Crosses the 12 typed values with the 5 readers, 60 reads in all. 12 of them fit and must not
// throw: 4 for strings, 3 for integers, 2 for 64-bit integers, 2 for binary and 1 for
// multi-strings. The other 48 must raise with the exact message.
TEST_F(RegistryFile, ReadOfAMissingValueOrAnotherTypeRaises) {
  TRegistry reg(Store());
  ASSERT_TRUE(reg.OpenKey("Key", true));
  for (const TypedCase& c : TypedCases()) c.write(reg, c.label);
  const std::vector<std::pair<TRegDataType, std::function<void(const std::string&)>>> readers = {
      {rdString, [&](const std::string& n) { reg.ReadString(n); }},
      {rdInteger, [&](const std::string& n) { reg.ReadInteger(n); }},
      {rdInt64, [&](const std::string& n) { reg.ReadInt64(n); }},
      {rdBinary, [&](const std::string& n) { reg.ReadBinaryData(n); }},
      {rdMultiString, [&](const std::string& n) { reg.ReadMultiString(n); }},
  };
  for (const TypedCase& c : TypedCases()) {
    for (const auto& [readerType, read] : readers) {
      // ReadString accepts both string types. There is no such leniency between the integer types:
      // a 32-bit value read as 64-bit raises, and so does the reverse.
      bool fits = readerType == c.type || (readerType == rdString && c.type == rdExpandString);
      SCOPED_TRACE(std::string(c.label) + " read as type " + std::to_string(readerType));
      if (fits) {
        EXPECT_NO_THROW(read(c.label));
      } else {
        // A try block instead of EXPECT_THROW, because the message is compared as well. It must
        // name the value in the caller's spelling.
        try {
          read(c.label);
          ADD_FAILURE() << "read of another type succeeded";
        } catch (const ERegistryException& e) {
          EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + c.label + "'");
        }
      }
    }
  }
  for (const auto& [readerType, read] : readers) {
    try {
      read("absent");
      ADD_FAILURE() << "read of a missing value succeeded";
    } catch (const ERegistryException& e) {
      EXPECT_STREQ(e.what(), "Failed to get data for 'absent'");
    }
  }
  EXPECT_THROW(reg.ReadBool("string"), ERegistryException);
  EXPECT_FALSE(reg.ValueExists("absent"));
  // A missing value is told by -1, since 0 could be a real size.
  EXPECT_EQ(reg.GetDataSize("absent"), -1);
  // The size counts UTF-16 code units plus a terminating one, two bytes each, whatever the
  // encoding in memory. A text of three units would give (3 + 1) * 2 = 8.
  EXPECT_EQ(reg.GetDataSize("string"), int64_t(Utf8ToUtf16(kAwkward).size() + 1) * 2);
}

TEST_F(RegistryFile, KeysAreFoundRelativeOrFromTheRootAndDeletedWithTheirContents) {
  TRegistry reg(Store());
  ASSERT_TRUE(reg.OpenKey("\\A\\B", true));
  ASSERT_TRUE(reg.OpenKey("C", true));  // relative to A\B
  EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");
  reg.WriteInteger("Count", 2);
  reg.WriteInteger("COUNT", 3);  // same value, first spelling kept
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("Count"));
  EXPECT_EQ(reg.ReadInteger("count"), 3);
  // A leading backslash starts from the root even though A\B\C is open; without it the path would
  // be looked up below the current key.
  ASSERT_TRUE(reg.OpenKey("\\a", false));
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("B"));
  EXPECT_TRUE(reg.KeyExists("b\\c"));
  EXPECT_FALSE(reg.OpenKey("\\A\\Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "A");  // a failed open leaves the key as it was
  // The name is relative to the current key A. B goes together with its sub-key C, and the second
  // attempt below returns false because nothing is left to delete.
  EXPECT_TRUE(reg.DeleteKey("B"));
  EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
  EXPECT_FALSE(reg.DeleteKey("B"));
  EXPECT_TRUE(reg.DeleteValue("nothing") == false);
  // Closed before the next store loads, so that the deletion is in the file by then.
  reg.CloseKey();
  TRegistry again(Store());
  EXPECT_TRUE(again.KeyExists("\\A"));
  EXPECT_FALSE(again.KeyExists("\\A\\B"));
}

TEST_F(RegistryFile, ReadOnlyRootAndReadOnlyKeysRefuseWrites) {
  {
    TRegistry w(Store());
    ASSERT_TRUE(w.OpenKey("\\SOFTWARE\\Zel", true));
    w.WriteString("Player", "/usr/bin/x");
  }
  TRegistry machine(Store(false));
  // Asking to create a missing key in a read-only store fails by the return value. The same
  // request on the next line succeeds because the key already exists and nothing has to be
  // created.
  EXPECT_FALSE(machine.OpenKey("\\SOFTWARE\\Other", true));
  ASSERT_TRUE(machine.OpenKey("\\SOFTWARE\\Zel", true));
  EXPECT_EQ(machine.ReadString("player"), "/usr/bin/x");
  EXPECT_THROW(machine.WriteString("Player", "changed"), ERegistryException);
  // A refused deletion returns false, while a refused write raises; callers have to handle the two
  // differently.
  EXPECT_FALSE(machine.DeleteValue("Player"));

  // Here the store is writable and the key alone is opened read-only, so the refusal must come
  // from the way the key was opened.
  TRegistry user(Store());
  ASSERT_TRUE(user.OpenKeyReadOnly("\\SOFTWARE\\Zel"));
  EXPECT_THROW(user.WriteInteger("x", 1), ERegistryException);
  EXPECT_FALSE(user.OpenKeyReadOnly("\\SOFTWARE\\Missing"));
}

TEST_F(RegistryFile, TwoStoresSeeEachOthersWritesAndLoseNone) {
  auto a = Store(), b = Store();
  TRegistry ra(a), rb(b);
  ASSERT_TRUE(ra.OpenKey("\\Shared", true));
  ra.WriteString("FromA", "1");
  ra.CloseKey();
  ASSERT_TRUE(rb.OpenKey("\\Shared", false));  // opening a key re-reads a replaced file
  EXPECT_EQ(rb.ReadString("FromA"), "1");

  // Both change the file from the same starting point; the later commit replays its own
  // changes on top of the earlier one instead of overwriting it.
  ASSERT_TRUE(ra.OpenKey("\\Shared", false));
  ra.WriteString("FromA", "2");
  ra.WriteString("OnlyA", "4");
  rb.WriteString("FromB", "3");
  EXPECT_TRUE(rb.DeleteValue("fromA"));
  // Traced through: a commits FromA = 2 and OnlyA = 4, then b commits FromB = 3 and the deletion
  // of FromA. OnlyA and FromB remain. The order of these two closes decides the fate of FromA, so
  // swapping them changes the expected result.
  ra.CloseKey();
  rb.CloseKey();
  a->Refresh();
  ASSERT_TRUE(ra.OpenKey("\\Shared", false));
  EXPECT_EQ(ra.ReadString("FromB"), "3");
  EXPECT_EQ(ra.ReadString("OnlyA"), "4");
  EXPECT_FALSE(ra.ValueExists("FromA"));  // b's deletion came last
}

// ---------------------------------------------------------------------------------------

TEST_F(RegistryFile, AWriterKilledMidWriteLeavesTheOldFileWhole) {
  {
    TRegistry reg(Store());
    ASSERT_TRUE(reg.OpenKey("\\Key", true));
    reg.WriteString("Value", "old");
  }
  const std::string before = ReadWhole(file_);
  // One round per stage at which the writer dies: with the temporary file incomplete, and with it
  // complete but not yet put in place of the real one. In both the old file must still hold its
  // former bytes.
  for (TCommitStage stage : {csTempPartlyWritten, csTempWritten}) {
    SCOPED_TRACE(int(stage));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      auto store = Store();
      // The hook stops the child at the wanted stage and returns at once for the others, so the
      // second round passes through the first stage and goes on.
      store->SetCommitHook([&](TCommitStage s) {
        if (s != stage) return;
        char c = 1;
        (void)!::write(fds[1], &c, 1);
        // pause returns after a handled signal, hence the loop; the child must stay at this point
        // until the parent kills it.
        for (;;) ::pause();  // killed here, the lock file held
      });
      TRegistry reg(store);
      reg.OpenKey("\\Key", false);
      std::string big(200000, 'n');  // large enough to leave a partial temporary file
      reg.WriteString("Value", big);
      // Whatever is thrown must not leave the child, or it would unwind into the test runner
      // copied by fork and report results a second time. _exit likewise skips the exit handlers
      // inherited from the parent.
      try {
        reg.CloseKey();
      } catch (...) {
      }
      ::_exit(3);  // the hook never returns; reaching this is a failure
    }
    ::close(fds[1]);
    char c = 0;
    // Waits until the child has reached the stage. The parent has closed its own write end, so if
    // the child exits early the read returns 0 and the test fails here instead of hanging.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    // SIGKILL cannot be caught, so no destructor or handler of the child gets to tidy up the
    // temporary file.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_TRUE(fs::exists(file_.string() + ".tmp"));  // the killed writer's leftovers
    EXPECT_EQ(ReadWhole(file_), before);
    LogCapture log;
    TRegistry reg(Store());
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));  // removed by the next open
    ASSERT_TRUE(reg.OpenKey("\\Key", false));
    EXPECT_EQ(reg.ReadString("Value"), "old");
    // An interrupted write is no damage: the leftover is removed without a message.
    EXPECT_TRUE(log.lines.empty());
    // The dead writer's lock is gone: the next writer goes ahead.
    reg.WriteString("Other", "next");
    reg.CloseKey();
    TRegistry check(Store());
    ASSERT_TRUE(check.OpenKey("\\Key", false));
    EXPECT_EQ(check.ReadString("Other"), "next");
    EXPECT_EQ(check.ReadString("Value"), "old");
    // Takes the file back to its starting contents, because the next round compares it byte for
    // byte with the text read before the loop.
    check.DeleteValue("Other");
    check.CloseKey();
  }
}

struct DamageCase {
  const char* label;
  std::string text;
};

// For each damaged text, expects one log message, a copy of the text under a ".bad" name, an empty
// tree to work with, and a sound file after the next commit.
TEST_F(RegistryFile, ADamagedFileIsReportedKeptAndReadAsEmpty) {
  std::string valid;
  {
    TRegistry reg(Store());
    ASSERT_TRUE(reg.OpenKey("\\Key\\Sub", true));
    reg.WriteInteger("n", 1);
    reg.CloseKey();
    // A real file serves as the source for the "cut short" case, so that case is half of what the
    // store itself writes. The read comes after CloseKey, when the value has been committed.
    valid = ReadWhole(file_);
  }
  // Apart from the first three, the texts are well-formed XML with one fault in the content.
  // 4294967296 is one more than 32 unsigned bits can hold, "ABC" has an odd number of hex digits,
  // and the duplicate names differ in case alone, once in Greek letters. One bad entry is enough
  // to have the whole file treated as damaged.
  const std::vector<DamageCase> cases = {
      {"not XML", "this is not a registry"},
      {"cut short", valid.substr(0, valid.size() / 2)},
      {"other root", "<settings/>"},
      {"key without a name", "<registry><key><value name=\"a\" type=\"dword\" data=\"1\"/></key></registry>"},
      {"bad number",
       "<registry><key name=\"K\"><value name=\"a\" type=\"dword\" data=\"12x\"/></key></registry>"},
      {"dword out of range",
       "<registry><key name=\"K\"><value name=\"a\" type=\"dword\" data=\"4294967296\"/></key></registry>"},
      {"odd hex",
       "<registry><key name=\"K\"><value name=\"a\" type=\"binary\" data=\"ABC\"/></key></registry>"},
      {"unknown type",
       "<registry><key name=\"K\"><value name=\"a\" type=\"float\" data=\"1\"/></key></registry>"},
      {"same key twice", "<registry><key name=\"K\"/><key name=\"k\"/></registry>"},
      {"same value twice, Greek case",
       "<registry><value name=\"Ωmega\" type=\"dword\" data=\"1\"/>"
       "<value name=\"ωMEGA\" type=\"dword\" data=\"2\"/></registry>"},
  };
  // The rounds share one folder that is not emptied between them, and the expected copy name
  // follows from the index: "registry.xml.bad" for 0, "registry.xml.bad.1" for 1,
  // "registry.xml.bad.2" for 2. This holds as long as the texts all differ, since a repeated text
  // would get no new copy.
  for (size_t i = 0; i < cases.size(); ++i) {
    const DamageCase& c = cases[i];
    SCOPED_TRACE(c.label);
    WriteWhole(file_, c.text);
    LogCapture log;
    TRegistry reg(Store());
    EXPECT_TRUE(reg.GetKeyNames().empty());
    // Counted before the second store below opens the same damaged file, which could add a message
    // of its own.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], HasSubstr(file_.string()));
    EXPECT_THAT(log.lines[0], HasSubstr("damaged"));
    // Each damaged text gets its own copy; none replaces an earlier one.
    fs::path kept = file_.string() + ".bad" + (i ? "." + std::to_string(i) : "");
    EXPECT_THAT(log.lines[0], HasSubstr(kept.string()));
    EXPECT_EQ(ReadWhole(kept), c.text);
    // Loading the same damaged text again keeps no second copy.
    TRegistry again(Store());
    EXPECT_FALSE(fs::exists(file_.string() + ".bad." + std::to_string(i + 1)));
    // Writing goes on from the empty tree and gives a sound file.
    ASSERT_TRUE(reg.OpenKey("\\Fresh", true));
    reg.WriteInteger("n", 2);
    reg.CloseKey();
    TRegistry check(Store());
    ASSERT_TRUE(check.OpenKey("\\Fresh", false));
    EXPECT_EQ(check.ReadInteger("n"), 2);
    // The commit has replaced the registry file, but the kept copy must still hold the damaged
    // text.
    EXPECT_EQ(ReadWhole(kept), c.text);
  }
}

// Names that differ only where the registry folds no case are distinct, and a key with very
// many sub-keys and values (up to the size bound of the file) reads in linear time: a search of
// the names read so far for each new one would take hours here.
TEST_F(RegistryFile, ManySiblingNamesReadWhole) {
  std::string text = "<registry><key name=\"Wide\">";
  constexpr int kKeys = 500000, kValues = 100000;
  for (int i = 0; i < kKeys; ++i) text += "<key name=\"k" + std::to_string(i) + "\"/>";
  for (int i = 0; i < kValues; ++i)
    text += "<value name=\"v" + std::to_string(i) + "\" type=\"dword\" data=\"1\"/>";
  text += "<key name=\"日本\"/><key name=\"日本 \"/></key></registry>";
  // The text comes to about 14.8 million bytes, under the 16,777,216 tested here. Raising the
  // counts much further would make the store refuse the file for its size, as it does with one of
  // 17 MiB in the next test.
  ASSERT_LT(text.size(), 16u << 20);
  WriteWhole(file_, text);
  LogCapture log;
  TRegistry reg(Store());
  ASSERT_TRUE(reg.OpenKey("\\Wide", false));
  // The two extra keys are the pair appended last, whose names must not be taken for duplicates.
  EXPECT_EQ(reg.GetKeyNames().size(), kKeys + 2u);
  EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kValues));
  EXPECT_TRUE(log.lines.empty());
}

// Unlike a damaged file, one that cannot be read at all turns the store read-only and is left
// where it is, with no ".bad" copy, because its contents are unknown and a commit would destroy
// them.
TEST_F(RegistryFile, AFileThatCannotBeReadIsNeverOverwritten) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"folder in its place", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"too large",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         // A failed ASSERT returns from this lambda alone, not from the test, and compiles here
         // because the lambda returns void.
         ASSERT_GE(fd, 0);
         // Extends the empty file to 17 MiB without writing any data, which is quick and takes
         // hardly any disk space on most file systems.
         ASSERT_EQ(::ftruncate(fd, 17 << 20), 0);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case left, since a folder at this path would keep the next case
    // from creating a file there.
    fs::remove_all(dir_ / "zel");
    c.make(file_);
    // file_size raises for a folder, so the size is taken for regular files and 0 stands in
    // otherwise.
    const auto sizeBefore = fs::is_regular_file(file_) ? fs::file_size(file_) : 0;
    LogCapture log;
    auto store = Store();
    // The store was asked to be writable and has withdrawn that itself. The registry calls below
    // then fail as on any read-only store.
    EXPECT_FALSE(store->Writable());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], HasSubstr("cannot be read"));
    TRegistry reg(store);
    EXPECT_FALSE(reg.OpenKey("\\New", true));
    EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);
    reg.CloseKey();
    EXPECT_TRUE(fs::exists(file_));
    if (fs::is_regular_file(file_)) {
      EXPECT_EQ(fs::file_size(file_), sizeBefore);
    }
    EXPECT_FALSE(fs::exists(file_.string() + ".bad"));
  }
}

// ---------------------------------------------------------------------------------------

class ScopedEnv {
 public:
  // Copies the old value before setting the new one, since setenv may invalidate the pointer
  // getenv returned. A null value removes the variable. The name is kept as a pointer, so it must
  // outlive the object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  // Empty when the variable was not set, which differs from being set to an empty text; the
  // destructor then unsets it instead of leaving it blank.
  std::optional<std::string> old_;
};

TEST_F(RegistryFile, RootFilesFollowTheXdgFolders) {
  const std::string d = dir_.string();
  {
    ScopedEnv config("XDG_CONFIG_HOME", (d + "/cfg").c_str());
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), d + "/cfg/zel/registry.xml");
  }
  {
    // A relative path in the variable is passed over, and the name falls back to .config below
    // HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
    ScopedEnv home("HOME", (d + "/home").c_str());
    EXPECT_EQ(RegistryFileName(HKEY_CURRENT_USER), d + "/home/.config/zel/registry.xml");
  }
  {
    ScopedEnv dirs("XDG_CONFIG_DIRS", nullptr);
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), "/etc/xdg/zel/registry.xml");
  }
  // Created before the two lookups below. With first:second the file in second is found although
  // first is listed earlier; with first:third neither has a file, and the first folder's name is
  // returned.
  WriteWhole(dir_ / "second/zel/registry.xml", "<registry/>");
  {
    ScopedEnv dirs("XDG_CONFIG_DIRS", (d + "/first:" + d + "/second").c_str());
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), d + "/second/zel/registry.xml");
  }
  {
    ScopedEnv dirs("XDG_CONFIG_DIRS", (d + "/first:" + d + "/third").c_str());
    EXPECT_EQ(RegistryFileName(HKEY_LOCAL_MACHINE), d + "/first/zel/registry.xml");
  }
}

TEST(Registry, TheUserRootIsWrittenUnderTheConfigFolder) {
  // scripts/run-test gives every suite a private XDG_CONFIG_HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  SetRegistryStore(HKEY_CURRENT_USER, nullptr);
  {
    // Names no root, and the value is looked for in the user's file below. There is no CloseKey,
    // so leaving the scope has to be enough to get the value written.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\ZEL\\Probe", true));
    reg.WriteInt64("When", 1234567890123);
  }
  const fs::path file = fs::path(config) / "zel" / "registry.xml";
  EXPECT_THAT(ReadWhole(file), HasSubstr("1234567890123"));
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\Software\\ZEL", false));
  // Removes the key this test made, which would otherwise stay in the folder shared by the suite.
  EXPECT_TRUE(reg.DeleteKey("Probe"));
}

}  // namespace
}  // namespace zel
