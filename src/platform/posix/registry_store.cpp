/*
 * Holds a tree of keys and values in memory and keeps it in step with an XML file that several
 * processes may write. A change is applied to the tree at once and queued in FPending; a reload
 * rebuilds the tree from the file and replays the queue, which merges foreign changes with unsaved
 * ones. Commit takes a file lock, reloads if the file on disk is not the one last loaded, writes
 * the whole tree and empties the queue. Methods ending in Locked expect the caller to hold FLock.
 * FBlocked refuses changes after a load that must not be overwritten.
 */
#include "platform/posix/registry_store.h"

#include "foundation/rtl/atomic_file.h"
#include "platform/posix/xdg_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/registry.h"

namespace zel {

namespace {

// Bounds for what we accept from a file: a registry file larger than this is not ours.
constexpr size_t kMaxFileSize = 16u << 20;
constexpr int kMaxDepth = 512;  // the registry's own limit on key nesting
// The names tried are .bad, then .bad.1 up to .bad.9.
constexpr int kMaxDamagedCopies = 10;

// Maps small letters to capitals for ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic;
// other units come back unchanged and so match only themselves. The table is fixed instead of
// asking the locale, so processes with different locales agree on which names are equal. One unit
// always gives one unit, which lets SameRegName compare lengths first.
char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c;
  // 0xF7 is the division sign, which has no case. Example: 0xE9 becomes 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  // The capital of this letter lies outside Latin-1, so no fixed distance fits.
  if (c == 0xFF) return 0x178;
  // Capitals are the even units here, so clearing the lowest bit is enough: 0x101 becomes 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return char16_t(c & ~1u);
  // In these two ranges the capitals are the odd units: 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : char16_t(c - 1);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  // Final sigma has no capital of its own; it folds to the same capital as 0x3C3, so both small
  // forms match.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

// These words are the type attribute in the file, and TypeOfName looks them up here too. Changing
// one would make existing files that use it count as damaged.
const char* TypeName(TRegDataType t) {
  switch (t) {
    case rdString:
      return "string";
    case rdExpandString:
      return "expand-string";
    case rdInteger:
      return "dword";
    case rdInt64:
      return "qword";
    case rdBinary:
      return "binary";
    case rdMultiString:
      return "multi-string";
    case rdUnknown:
      break;
  }
  ZEL_WRONG_CASE();
}

std::optional<TRegDataType> TypeOfName(std::string_view s) {
  // A new type has to be added to this list as well, or files holding it are rejected on load.
  for (TRegDataType t : {rdString, rdExpandString, rdInteger, rdInt64, rdBinary, rdMultiString})
    if (s == TypeName(t)) return t;
  return std::nullopt;
}

std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// "0AFF" gives the bytes 10 and 255, and empty text gives no bytes. On failure out may hold the
// bytes read so far.
bool ParseHex(std::string_view s, std::vector<uint8_t>& out) {
  if (s.size() % 2) return false;
  out.clear();
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigitValue(s[i]), lo = HexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// from_chars stops at the first character that does not fit and still reports success, so the end
// is compared too: "12x" is refused. Leading spaces and a plus sign are refused as well.
template <typename T>
bool ParseWhole(std::string_view s, T& v) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool ParseNumber(std::string_view s, TRegDataType type, int64_t& out) {
  int64_t v = 0;
  if (ParseWhole(s, v)) {
    if (type == rdInteger) {
      // A DWORD may have been written unsigned.
      if (v < std::numeric_limits<int32_t>::min() || v > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
      // Keeps the 32 bits and reads them as signed: 4294967295 becomes -1, while -1 stays -1.
      out = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else {
      out = v;
    }
    return true;
  }
  uint64_t u = 0;
  // Numbers above the signed maximum fail the first parse; they are taken as unsigned and kept bit
  // for bit, so 18446744073709551615 becomes -1.
  if (type == rdInt64 && ParseWhole(s, u)) {
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

// Device and inode change when another file takes the name; size and modification time in
// nanoseconds show a file edited in place.
TRegFileId IdOf(const struct stat& st) {
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A failed stat gives the same empty identity that LoadLocked leaves after a failed read, so a
// file that was missing and still is counts as unchanged.
TRegFileId IdOfPath(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? IdOf(st) : TRegFileId{};
}

// Creates a new file holding text, failing with EEXIST when the name is taken; never
// exposes a partly written file under the name. Returns 0 or an errno value.
int CreateFileExclusive(const std::string& name, const std::string& text) {
  // The temporary file sits in the same folder because link cannot cross file systems. mkstemp
  // writes the final name into tmp.
  std::string tmp = name + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return errno;
  int err = 0;
  // Synced before the name appears, so that the name does not outlive a crash without its content.
  if (!WriteAllToFd(fd, text.data(), text.size()) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  // Unlike rename, link fails with EEXIST instead of replacing what is there. The temporary name
  // is removed in either case.
  if (!err && ::link(tmp.c_str(), name.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  return err;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads a whole file; errno-style error in err (ENOENT for a missing file, EFBIG when larger
// than the bound). The identity is that of the file actually read.
bool ReadFileBounded(const std::string& name, std::string& text, struct stat& st, int& err) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) err = errno;
  // A folder can be opened for reading too. EINVAL keeps it apart from ENOENT, which LoadLocked
  // treats as an ordinary empty start.
  if (ok && !S_ISREG(st.st_mode)) ok = false, err = EINVAL;
  text.clear();
  char buf[65536];
  while (ok) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false, err = errno;
    } else if (r == 0) {
      break;
    } else if (text.size() + size_t(r) > kMaxFileSize) {
      // Counts the bytes read and not st_size, since the file may grow meanwhile. Exactly
      // kMaxFileSize bytes are still accepted.
      ok = false, err = EFBIG;
    } else {
      text.append(buf, size_t(r));
    }
  }
  ::close(fd);
  return ok;
}

// Holds an exclusive flock on the lock file beside the registry file for its lifetime.
class TFileLock {
 public:
  // Waits until the lock is free and does not throw; callers must ask Held before relying on it.
  // The lock is on a separate file because a commit puts a new file under the registry name, and a
  // lock on the old one would not keep out a writer that opens the new one.
  explicit TFileLock(const std::string& name) {
    FFd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0) {
      FErr = errno;
      return;
    }
    while (::flock(FFd, LOCK_EX) != 0) {
      // A signal can interrupt the wait; that is no reason to give up the lock.
      if (errno == EINTR) continue;
      FErr = errno;
      ::close(FFd);
      FFd = -1;
      return;
    }
  }
  ~TFileLock() {
    if (FFd >= 0) ::close(FFd);  // closing releases the lock
  }
  bool Held() const { return FFd >= 0; }
  int Error() const { return FErr; }

 private:
  int FFd = -1;
  int FErr = 0;
};

// A writer killed mid-commit leaves its temporary file behind. Writers hold the lock while the
// temporary file exists, so one found under the lock is such a leftover.
void RemoveStaleTemporaryFile(const std::string& fileName) {
  const std::string tmp = fileName + ".tmp";
  struct stat st;
  // Looking first avoids creating a lock file and waiting for it when there is nothing to remove.
  if (::lstat(tmp.c_str(), &st) != 0) return;
  TFileLock lock(fileName + ".lock");
  if (lock.Held()) ::unlink(tmp.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------

struct TRegistryStore::TKey {
  std::string Name;
  // Held by pointer, so a TKey stays at its address while the vector around it grows.
  std::vector<std::unique_ptr<TKey>> SubKeys;
  std::vector<TRegValue> Values;

  // The result is good only until that key is deleted or the tree is reloaded, so it must not be
  // kept after FLock is released.
  TKey* Sub(std::string_view name) {
    for (auto& k : SubKeys)
      if (SameRegName(k->Name, name)) return k.get();
    return nullptr;
  }
  TRegValue* Value(std::string_view name) {
    for (auto& v : Values)
      if (SameRegName(v.Name, name)) return &v;
    return nullptr;
  }
};

// Names its key by path and not by pointer, because a reload replaces every TKey and the change
// must then be found again in the new tree.
struct TRegistryStore::TOp {
  enum TKind : uint8_t { opCreateKey, opDeleteKey, opSetValue, opDeleteValue } Kind;
  TRegPath Key;
  TRegValue Value;  // opSetValue: the value; opDeleteValue: only the name
};

// Empty pieces are dropped, so "\A\\B\" gives A and B, and "" or "\" gives the empty path, the
// root. A leading backslash leaves no trace here, which is why TRegistry::Resolve tests for it
// itself.
TRegPath SplitRegPath(std::string_view path) {
  TRegPath out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinRegPath(const TRegPath& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '\\';
    out += path[i];
  }
  return out;
}

namespace {
// The form under which SameRegName finds two names equal: every UTF-16 unit folded.
std::u16string FoldedRegName(std::string_view name) {
  std::u16string u = Utf8ToUtf16(name);
  for (char16_t& c : u) c = FoldUnit(c);
  return u;
}
}  // namespace

// The cheap ASCII comparison settles most lookups; only names with other characters are converted
// to UTF-16 and folded unit by unit.
bool SameRegName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && SameTextAscii(a, b)) return true;
  auto pure_ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Two ASCII names that differ above cannot become equal by folding, so the conversion is saved.
  if (pure_ascii(a) && pure_ascii(b)) return false;
  std::u16string ua = Utf8ToUtf16(a), ub = Utf8ToUtf16(b);
  if (ua.size() != ub.size()) return false;
  for (size_t i = 0; i < ua.size(); ++i)
    if (FoldUnit(ua[i]) != FoldUnit(ub[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// File text

namespace {

// Reading is all or nothing: the first problem stores its reason in Error and the false result
// runs up through the recursion to LoadLocked, which drops the partly filled tree.
struct TParser {
  std::string Error;

  template <typename TKey>
  bool ReadKey(const pugi::xml_node& node, TKey& key, int depth) {
    // This also bounds the recursion. The root is depth 0, so a key at level 512 is read and one
    // at level 513 makes the file count as damaged.
    if (depth > kMaxDepth) return Fail("keys nested too deeply");
    // Repeated names are found by hash: a key with many sub-keys or values reads in linear time.
    std::unordered_set<std::u16string> keyNames, valueNames;
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_comment) continue;
      if (child.type() != pugi::node_element) return Fail("unexpected text");
      std::string_view tag = child.name();
      pugi::xml_attribute name = child.attribute("name");
      // The attribute must be present but may be empty for a value; keys are held to more below.
      if (!name) return Fail(fmt::format("<{}> without a name", tag));
      if (tag == "key") {
        // SplitRegPath yields no empty names and cuts at backslashes, so a key with such a name
        // could never be reached by a path.
        if (std::string_view(name.value()).empty()) return Fail("key with an empty name");
        if (std::string_view(name.value()).find('\\') != std::string_view::npos)
          return Fail("key name with a backslash");
        // Folded names are compared, so "Foo" beside "FOO" is refused too. Sub would only ever
        // find the first of them.
        if (!keyNames.insert(FoldedRegName(name.value())).second)
          return Fail(fmt::format("key \"{}\" appears twice", name.value()));
        auto sub = std::make_unique<TKey>();
        sub->Name = name.value();
        if (!ReadKey(child, *sub, depth + 1)) return false;
        key.SubKeys.push_back(std::move(sub));
      } else if (tag == "value") {
        if (!valueNames.insert(FoldedRegName(name.value())).second)
          return Fail(fmt::format("value \"{}\" appears twice", name.value()));
        TRegValue v;
        v.Name = name.value();
        if (!ReadValue(child, v)) return false;
        key.Values.push_back(std::move(v));
      } else {
        // Unknown elements are refused, not skipped: Commit rewrites the file from the tree, so
        // anything passed over would be lost at the next write.
        return Fail(fmt::format("unknown element <{}>", tag));
      }
    }
    return true;
  }

  bool ReadValue(const pugi::xml_node& node, TRegValue& v) {
    auto type = TypeOfName(node.attribute("type").value());
    // A missing type attribute reads as empty text and ends here too.
    if (!type) return Fail(fmt::format("value \"{}\" has an unknown type", v.Name));
    v.Type = *type;
    // A missing data attribute also reads as empty text: fine for a string or binary value, but no
    // valid number.
    std::string_view data = node.attribute("data").value();
    bool ok = true;
    switch (v.Type) {
      case rdString:
      case rdExpandString:
        v.Text = data;
        break;
      case rdInteger:
      case rdInt64:
        ok = ParseNumber(data, v.Type, v.Number);
        break;
      case rdBinary:
        ok = ParseHex(data, v.Bytes);
        break;
      case rdMultiString:
        for (pugi::xml_node item : node.children()) {
          if (item.type() == pugi::node_comment) continue;
          if (item.type() != pugi::node_element || std::string_view(item.name()) != "item") {
            ok = false;
            break;
          }
          v.Items.emplace_back(item.attribute("data").value());
        }
        break;
      case rdUnknown:
        ZEL_WRONG_CASE();
    }
    if (!ok) return Fail(fmt::format("value \"{}\" holds no valid {}", v.Name, TypeName(v.Type)));
    // Only a multi-string keeps its data in child elements.
    if (v.Type != rdMultiString && node.first_child()) return Fail("unexpected content in a value");
    return true;
  }

  bool Fail(std::string why) {
    Error = std::move(why);
    return false;
  }
};

// Counterpart of ReadKey: writes a key's values, then its sub-keys by recursion. Order within each
// kind is that of the tree, so loading and saving does not shuffle the file.
template <typename TKey>
void WriteKey(pugi::xml_node node, const TKey& key) {
  for (const TRegValue& v : key.Values) {
    pugi::xml_node e = node.append_child("value");
    e.append_attribute("name") = v.Name.c_str();
    e.append_attribute("type") = TypeName(v.Type);
    switch (v.Type) {
      case rdString:
      case rdExpandString:
        e.append_attribute("data") = v.Text.c_str();
        break;
      case rdInteger:
      case rdInt64:
        // Written as signed decimal: a dword read as 4294967295 is saved as -1, which ParseNumber
        // turns into the same 32 bits.
        e.append_attribute("data") = std::to_string(v.Number).c_str();
        break;
      case rdBinary:
        e.append_attribute("data") = HexText(v.Bytes).c_str();
        break;
      case rdMultiString:
        for (const std::string& item : v.Items)
          e.append_child("item").append_attribute("data") = item.c_str();
        break;
      case rdUnknown:
        ZEL_WRONG_CASE();
    }
  }
  for (const auto& sub : key.SubKeys) {
    pugi::xml_node e = node.append_child("key");
    e.append_attribute("name") = sub->Name.c_str();
    WriteKey(e, *sub);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

TRegistryStore::TRegistryStore(std::string FileName, bool Writable)
    : FFileName(std::move(FileName)), FWritableRoot(Writable), FRoot(std::make_unique<TKey>()) {
  std::lock_guard g(FLock);
  // Only a store that may write tidies up; the machine's file and its folder are left alone.
  if (FWritableRoot) RemoveStaleTemporaryFile(FFileName);
  LoadLocked();
}

// Defined here because destroying FRoot needs the complete TKey. Queued changes are not written;
// that is left to Commit.
TRegistryStore::~TRegistryStore() = default;

// Takes no lock itself, since the methods below call it with FLock held.
bool TRegistryStore::Writable() const {
  return FWritableRoot && !FBlocked;
}

bool TRegistryStore::DiskChangedLocked() const {
  return !(IdOfPath(FFileName) == FLoadedId);
}

// Rebuilds the tree from the file, then replays the pending changes on top.
void TRegistryStore::LoadLocked() {
  auto root = std::make_unique<TKey>();
  std::string text;
  struct stat st;
  int err = 0;
  // Cleared on each load, so a store becomes writable again once its file can be read.
  FBlocked = false;
  // Stays empty when reading fails. A file that exists but cannot be read then keeps counting as
  // changed, and each Refresh tries it again.
  FLoadedId = {};
  if (ReadFileBounded(FFileName, text, st, err)) {
    // Comes from the opened file, so a replacement made during the read shows up as a change at
    // the next check.
    FLoadedId = IdOf(st);
    pugi::xml_document doc;
    pugi::xml_parse_result res =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    TParser parser;
    pugi::xml_node top = doc.document_element();
    bool good = false;
    if (!res)
      parser.Error = res.description();
    else if (std::string_view(top.name()) != "registry")
      parser.Error = "no <registry> element";
    else
      good = parser.ReadKey(top, *root, 0);
    if (!good) {
      // ReadKey may have added keys before it failed; none of them are used.
      root = std::make_unique<TKey>();
      KeepDamagedCopyLocked(text, parser.Error);
    }
  } else if (err != ENOENT) {
    // Unreadable (permissions, a folder, too large): read as empty and never overwrite it.
    FBlocked = true;
    if (err == EFBIG)
      AddLogFormatted(LK_ERROR, "Registry file \"%s\" cannot be read (too large); settings are not saved to it",
                      {FFileName});
    else
      AddLogFormatted(LK_ERROR, "Registry file \"%s\" cannot be read (%s); settings are not saved to it",
                      {FFileName, ErrnoText(err)});
  }
  FRoot = std::move(root);
  // Replayed in the order they were made, since a value may depend on a key created earlier in the
  // queue. The queue itself stays until a commit succeeds.
  for (const TOp& op : FPending) ApplyLocked(op);
}

// A damaged file is read as empty; its text is kept beside it so that the next write loses
// nothing. When no copy can be kept, the file is left alone instead.
void TRegistryStore::KeepDamagedCopyLocked(const std::string& text, const std::string& reason) {
  // A store that is never written cannot destroy the damaged text, so no copy is needed.
  if (!FWritableRoot) {
    AddLogFormatted(LK_ERROR, "Registry file \"%s\" is damaged (%s); it is read as empty", {FFileName, reason});
    return;
  }
  std::string kept;
  for (int i = 0; i < kMaxDamagedCopies && kept.empty(); ++i) {
    std::string name = FFileName + ".bad" + (i ? "." + std::to_string(i) : std::string());
    // Twice: another process may keep its copy under this name between our look and our write.
    for (int attempt = 0; attempt < 2 && kept.empty(); ++attempt) {
      std::string old;
      struct stat st;
      int err = 0;
      if (ReadFileBounded(name, old, st, err)) {
        // Loading the same damaged file again thus uses up no further name. A different text under
        // this name sends the outer loop to the next one.
        if (old == text) kept = name;  // this very text was kept before
        break;
      }
      if (err != ENOENT) break;
      err = CreateFileExclusive(name, text);
      if (err == 0) {
        kept = name;
      } else if (err != EEXIST) {
        // Ends the outer loop as well; the break leaves only the inner one.
        i = kMaxDamagedCopies;  // the folder refuses new files
        break;
      }
    }
  }
  if (kept.empty()) {
    // Without a copy, a write would destroy the only remaining text.
    FBlocked = true;
    AddLogFormatted(LK_ERROR,
                    "Registry file \"%s\" is damaged (%s); no copy could be kept, so it is read as empty and "
                    "left unchanged",
                    {FFileName, reason});
  } else {
    AddLogFormatted(LK_ERROR, "Registry file \"%s\" is damaged (%s); it is read as empty and a copy is kept in \"%s\"",
                    {FFileName, reason, kept});
  }
}

void TRegistryStore::Refresh() {
  std::lock_guard g(FLock);
  // Costs one stat when nothing changed. Unsaved changes survive the reload because LoadLocked
  // replays them.
  if (DiskChangedLocked()) LoadLocked();
}

// An empty path gives the root. The pointer is valid only while FLock is held and the tree is not
// reloaded.
TRegistryStore::TKey* TRegistryStore::FindKeyLocked(const TRegPath& key) {
  TKey* k = FRoot.get();
  for (const std::string& name : key) {
    k = k->Sub(name);
    if (!k) return nullptr;
  }
  return k;
}

// Serves both new changes and their replay after a reload. False means that nothing was changed,
// and callers then queue nothing.
bool TRegistryStore::ApplyLocked(const TOp& op) {
  switch (op.Kind) {
    case TOp::opCreateKey: {
      TKey* k = FRoot.get();
      // Creates each missing level on the way down. Existing levels keep their spelling, so
      // replaying this on a tree that already has the key changes nothing.
      for (const std::string& name : op.Key) {
        TKey* sub = k->Sub(name);
        if (!sub) {
          k->SubKeys.push_back(std::make_unique<TKey>());
          sub = k->SubKeys.back().get();
          sub->Name = name;
        }
        k = sub;
      }
      return true;
    }
    case TOp::opDeleteKey: {
      if (op.Key.empty()) return false;
      TRegPath parentPath(op.Key.begin(), op.Key.end() - 1);
      TKey* parent = FindKeyLocked(parentPath);
      if (!parent) return false;
      auto it = std::find_if(parent->SubKeys.begin(), parent->SubKeys.end(),
                             [&](const auto& k) { return SameRegName(k->Name, op.Key.back()); });
      if (it == parent->SubKeys.end()) return false;
      // Frees the key with all its values and sub-keys.
      parent->SubKeys.erase(it);
      return true;
    }
    case TOp::opSetValue: {
      TKey* k = FindKeyLocked(op.Key);
      if (!k) return false;
      if (TRegValue* v = k->Value(op.Value.Name)) {
        // Overwriting "Width" through "width" changes the data but keeps the stored spelling. The
        // name is saved first because the assignment replaces it.
        std::string keepName = v->Name;
        *v = op.Value;
        v->Name = keepName;
      } else {
        k->Values.push_back(op.Value);
      }
      return true;
    }
    case TOp::opDeleteValue: {
      TKey* k = FindKeyLocked(op.Key);
      if (!k) return false;
      auto it = std::find_if(k->Values.begin(), k->Values.end(),
                             [&](const TRegValue& v) { return SameRegName(v.Name, op.Value.Name); });
      if (it == k->Values.end()) return false;
      k->Values.erase(it);
      return true;
    }
  }
  ZEL_WRONG_CASE();
}

bool TRegistryStore::KeyExists(const TRegPath& key) {
  std::lock_guard g(FLock);
  return FindKeyLocked(key) != nullptr;
}

// Returns the path in the spelling of the tree, or nothing when any level is missing.
std::optional<TRegPath> TRegistryStore::StoredPath(const TRegPath& key) {
  std::lock_guard g(FLock);
  TRegPath out;
  TKey* k = FRoot.get();
  for (const std::string& name : key) {
    k = k->Sub(name);
    if (!k) return std::nullopt;
    out.push_back(k->Name);
  }
  return out;
}

bool TRegistryStore::CreateKey(const TRegPath& key) {
  std::lock_guard g(FLock);
  // Tested before Writable, so asking for an existing key succeeds in a read-only store too and
  // queues nothing.
  if (FindKeyLocked(key)) return true;
  if (!Writable()) return false;
  TOp op{TOp::opCreateKey, key, {}};
  ApplyLocked(op);
  FPending.push_back(std::move(op));
  return true;
}

bool TRegistryStore::DeleteKey(const TRegPath& key) {
  std::lock_guard g(FLock);
  if (!Writable()) return false;
  TOp op{TOp::opDeleteKey, key, {}};
  if (!ApplyLocked(op)) return false;
  FPending.push_back(std::move(op));
  return true;
}

std::vector<std::string> TRegistryStore::KeyNames(const TRegPath& key) {
  std::lock_guard g(FLock);
  std::vector<std::string> out;
  if (TKey* k = FindKeyLocked(key))
    for (const auto& sub : k->SubKeys) out.push_back(sub->Name);
  return out;
}

std::vector<std::string> TRegistryStore::ValueNames(const TRegPath& key) {
  std::lock_guard g(FLock);
  std::vector<std::string> out;
  if (TKey* k = FindKeyLocked(key))
    for (const auto& v : k->Values) out.push_back(v.Name);
  return out;
}

bool TRegistryStore::HasSubKeys(const TRegPath& key) {
  std::lock_guard g(FLock);
  TKey* k = FindKeyLocked(key);
  return k && !k->SubKeys.empty();
}

std::optional<TRegValue> TRegistryStore::GetValue(const TRegPath& key, std::string_view name) {
  std::lock_guard g(FLock);
  TKey* k = FindKeyLocked(key);
  if (!k) return std::nullopt;
  TRegValue* v = k->Value(name);
  if (!v) return std::nullopt;
  // A copy, so the caller can use it after the lock is released.
  return *v;
}

bool TRegistryStore::SetValue(const TRegPath& key, const TRegValue& value) {
  // TypeName has no word for rdUnknown, so such a value could not be written to the file.
  ZEL_ASSERT(value.Type != rdUnknown, "Registry value without a type");
  std::lock_guard g(FLock);
  if (!Writable()) return false;
  TOp op{TOp::opSetValue, key, value};
  // Applied first: when the key does not exist, the change is refused and not queued.
  if (!ApplyLocked(op)) return false;
  FPending.push_back(std::move(op));
  return true;
}

bool TRegistryStore::DeleteValue(const TRegPath& key, std::string_view name) {
  std::lock_guard g(FLock);
  if (!Writable()) return false;
  TOp op{TOp::opDeleteValue, key, {}};
  op.Value.Name = name;
  if (!ApplyLocked(op)) return false;
  FPending.push_back(std::move(op));
  return true;
}

bool TRegistryStore::HasPendingChanges() {
  std::lock_guard g(FLock);
  return !FPending.empty();
}

void TRegistryStore::SetCommitHook(std::function<void(TCommitStage)> hook) {
  std::lock_guard g(FLock);
  // Commit passes the hook on to ReplaceFileAtomically while it holds both FLock and the file
  // lock.
  FCommitHook = std::move(hook);
}

// Raises ERegistryException on failure and leaves FPending as it is, so a later call tries the
// same changes again.
void TRegistryStore::Commit() {
  std::lock_guard g(FLock);
  if (FPending.empty()) return;
  const TSaveUnderWay saving(FFileName);
  auto fail = [&](const std::string& what, int err) {
    Raise<ERegistryException>(
        fmt::format("Failed to write registry file \"{}\": {} ({})", FFileName, what, ErrnoText(err)));
  };
  // Changes can be queued and the store blocked all the same, when a reload after them found the
  // file unreadable.
  if (!Writable()) Raise<ERegistryException>(fmt::format("Registry file \"{}\" is read-only", FFileName));
  std::string dir = DirName(FFileName);
  // The settings' own folders below the user's configuration folder never pass through a link.
  if (int e = MakeFoldersBelow(XdgConfigHome(), dir, 0700)) fail("cannot create its folder", e);
  // Needs the folder made above. It is taken before the disk check, so no other process using this
  // lock can replace the file between that check and the write.
  TFileLock lock(FFileName + ".lock");
  if (!lock.Held()) fail("cannot lock it", lock.Error());

  // Another writer may have replaced the file since we read it: start from its text.
  if (DiskChangedLocked()) {
    LoadLocked();
    // The reload may have set FBlocked; going on would overwrite a file that was not read.
    if (!Writable()) Raise<ERegistryException>(fmt::format("Registry file \"{}\" cannot be read", FFileName));
  }

  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node top = doc.append_child("registry");
  top.append_attribute("version") = 1;
  WriteKey(top, *FRoot);
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = os.str();

  const char* step = "";
  if (int err = ReplaceFileAtomically(FFileName, text, &step, FCommitHook)) fail(step, err);
  FPending.clear();
  // Taken while the file lock is still held, so our own write does not look like a foreign change
  // at the next Refresh.
  FLoadedId = IdOfPath(FFileName);
}

}  // namespace zel
