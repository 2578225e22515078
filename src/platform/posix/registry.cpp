/*
 * Gives callers a view of settings as keys and typed values: TRegistry tracks a root, an open key
 * and a read-only flag, and passes lookups and changes to a TRegistryStore. Stores sit in a
 * mutex-guarded table with one slot per root, so objects that got the same store see each other's
 * unsaved changes. Opening a key first refreshes the store from disk. With LazyWrite, changes stay
 * queued in the store until a commit, at the latest in CloseKey, which SetRootKey and the
 * destructor also call.
 */
#include "platform/posix/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/xdg_folders.h"

namespace zel {

namespace {

constexpr const char* kRegistryFile = "/zel/registry.xml";

struct TStores {
  std::mutex Lock;
  std::shared_ptr<TRegistryStore> Stores[2];
};
TStores& Stores() {
  static TStores stores;
  return stores;
}

[[noreturn]] void Raise(const char* what, const std::string& name) {
  zel::Raise<ERegistryException>(fmt::format("{} '{}'", what, name));
}

}  // namespace

std::string RegistryFileName(TRegRoot root) {
  if (root == HKEY_CURRENT_USER) {
    return XdgConfigHome() + kRegistryFile;
  }
  // The first folder of the search list that holds a file wins, as XDG prescribes.
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  std::string first;
  size_t i = 0;
  // With "/a::/b" this tries /a and /b and skips the empty piece between them; the last piece sets
  // i past list.size(), which ends the loop.
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    std::string dir = list.substr(i, j - i);
    i = j + 1;
    // Relative folders are ignored, so the result does not depend on the working directory.
    if (dir.empty() || dir[0] != '/') continue;
    std::string name = dir + kRegistryFile;
    // Kept for the case that no file exists yet: the name then points into the first usable
    // folder.
    if (first.empty()) first = name;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) return name;
  }
  return first.empty() ? std::string("/etc/xdg") + kRegistryFile : first;
}

std::shared_ptr<TRegistryStore> RegistryStore(TRegRoot root) {
  TStores& s = Stores();
  std::lock_guard g(s.Lock);
  auto& store = s.Stores[root == HKEY_CURRENT_USER ? 0 : 1];
  // Built under the lock, so two threads asking at once get one store and the file is loaded once.
  if (!store) store = std::make_shared<TRegistryStore>(RegistryFileName(root), root == HKEY_CURRENT_USER);
  return store;
}

void SetRegistryStore(TRegRoot root, std::shared_ptr<TRegistryStore> store) {
  TStores& s = Stores();
  std::lock_guard g(s.Lock);
  s.Stores[root == HKEY_CURRENT_USER ? 0 : 1] = std::move(store);
}

// ---------------------------------------------------------------------------------------

TRegistry::TRegistry(TRegRoot root) : FRoot(root), FStore(RegistryStore(root)) {}

TRegistry::TRegistry(std::shared_ptr<TRegistryStore> store)
    : FRoot(HKEY_CURRENT_USER), FStore(std::move(store)) {
  ZEL_ASSERT(FStore != nullptr, "Registry without a store");
}

TRegistry::~TRegistry() {
  // Destructors are noexcept by default, so an exception from Commit leaving here would end the
  // program.
  try {
    CloseKey();
  } catch (const std::exception& e) {
    AddLogException(e);
  }
}

void TRegistry::SetRootKey(TRegRoot root) {
  // Must come first: it commits to the old store. If that raises, FRoot and FStore still name the
  // old root.
  CloseKey();
  FRoot = root;
  FStore = RegistryStore(root);
}

// With A\B open, "C\D" becomes A\B\C\D, "\C" becomes C, and an empty Key means the open key
// itself.
TRegPath TRegistry::Resolve(const std::string& Key) const {
  TRegPath path;
  if (Key.empty() || Key[0] != '\\') path = FCurrent;
  for (std::string& name : SplitRegPath(Key)) path.push_back(std::move(name));
  return path;
}

// A failure leaves the open key as it was, because FCurrent and FReadOnly change only after the
// commit. For a key that exists, CanCreate makes no difference, even in a store that cannot be
// written.
bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  FStore->Refresh();
  TRegPath path = Resolve(Key);
  if (CanCreate && !FStore->CreateKey(path)) return false;
  auto stored = FStore->StoredPath(path);
  if (!stored) return false;
  if (!LazyWrite) FStore->Commit();
  // Takes the spelling in the store, not the caller's: opening "\software" where "Software" is
  // stored makes CurrentPath return "Software".
  FCurrent = std::move(*stored);
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  FStore->Refresh();
  auto stored = FStore->StoredPath(Resolve(Key));
  if (!stored) return false;
  FCurrent = std::move(*stored);
  FReadOnly = true;
  return true;
}

// The state is reset before the commit, so the object is back at the root even when Commit raises.
void TRegistry::CloseKey() {
  FCurrent.clear();
  FReadOnly = false;
  FStore->Commit();
}

std::string TRegistry::CurrentPath() const {
  return JoinRegPath(FCurrent);
}

bool TRegistry::KeyExists(const std::string& Key) {
  return FStore->KeyExists(Resolve(Key));
}

bool TRegistry::CreateKey(const std::string& Key) {
  if (!FStore->CreateKey(Resolve(Key))) Raise("Failed to create key", Key);
  if (!LazyWrite) FStore->Commit();
  return true;
}

bool TRegistry::DeleteKey(const std::string& Key) {
  TRegPath path = Resolve(Key);
  if (path.empty() || !FStore->DeleteKey(path)) return false;
  if (!LazyWrite) FStore->Commit();
  return true;
}

bool TRegistry::HasSubKeys() {
  return FStore->HasSubKeys(FCurrent);
}
std::vector<std::string> TRegistry::GetKeyNames() {
  return FStore->KeyNames(FCurrent);
}
std::vector<std::string> TRegistry::GetValueNames() {
  return FStore->ValueNames(FCurrent);
}

bool TRegistry::ValueExists(const std::string& Name) {
  return FStore->GetValue(FCurrent, Name).has_value();
}

TRegDataType TRegistry::GetDataType(const std::string& Name) {
  auto v = FStore->GetValue(FCurrent, Name);
  return v ? v->Type : rdUnknown;
}

int64_t TRegistry::GetDataSize(const std::string& Name) {
  auto v = FStore->GetValue(FCurrent, Name);
  if (!v) return -1;
  switch (v->Type) {
    case rdString:
    case rdExpandString:
      // Counted in 16-bit units with one terminator: "abc" gives (3 + 1) * 2 = 8.
      return int64_t(Utf8ToUtf16(v->Text).size() + 1) * 2;
    case rdInteger:
      return 4;
    case rdInt64:
      return 8;
    case rdBinary:
      return int64_t(v->Bytes.size());
    case rdMultiString: {
      // Starts at 1 for the terminator that closes the list: {"a", "bc"} gives 1 + 2 + 3 = 6
      // units, 12 bytes; an empty list gives 2.
      int64_t units = 1;
      for (const std::string& s : v->Items) units += int64_t(Utf8ToUtf16(s).size()) + 1;
      return units * 2;
    }
    case rdUnknown:
      break;
  }
  ZEL_WRONG_CASE();
}

bool TRegistry::DeleteValue(const std::string& Name) {
  if (FReadOnly || !FStore->DeleteValue(FCurrent, Name)) return false;
  if (!LazyWrite) FStore->Commit();
  return true;
}

// Callers that accept a single type pass it as both a and b.
TRegValue TRegistry::Read(const std::string& Name, TRegDataType a, TRegDataType b) {
  auto v = FStore->GetValue(FCurrent, Name);
  if (!v) Raise("Failed to get data for", Name);
  if (v->Type != a && v->Type != b) Raise("Invalid data type for", Name);
  return std::move(*v);
}

std::string TRegistry::ReadString(const std::string& Name) {
  return Read(Name, rdString, rdExpandString).Text;
}
int32_t TRegistry::ReadInteger(const std::string& Name) {
  return static_cast<int32_t>(Read(Name, rdInteger, rdInteger).Number);
}
int64_t TRegistry::ReadInt64(const std::string& Name) {
  return Read(Name, rdInt64, rdInt64).Number;
}
bool TRegistry::ReadBool(const std::string& Name) {
  return ReadInteger(Name) != 0;
}
std::vector<uint8_t> TRegistry::ReadBinaryData(const std::string& Name) {
  return Read(Name, rdBinary, rdBinary).Bytes;
}
std::vector<std::string> TRegistry::ReadMultiString(const std::string& Name) {
  return Read(Name, rdMultiString, rdMultiString).Items;
}

void TRegistry::Write(TRegValue value) {
  // SetValue also refuses when the open key no longer exists in the store, since setting a value
  // does not create its key.
  if (FReadOnly || !FStore->SetValue(FCurrent, value)) Raise("Failed to set data for", value.Name);
  if (!LazyWrite) FStore->Commit();
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  Write({.Name = Name, .Type = rdString, .Text = Value});
}
void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  Write({.Name = Name, .Type = rdExpandString, .Text = Value});
}
void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  Write({.Name = Name, .Type = rdInteger, .Number = Value});
}
void TRegistry::WriteInt64(const std::string& Name, int64_t Value) {
  Write({.Name = Name, .Type = rdInt64, .Number = Value});
}
void TRegistry::WriteBool(const std::string& Name, bool Value) {
  WriteInteger(Name, Value ? 1 : 0);
}
void TRegistry::WriteBinaryData(const std::string& Name, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  Write({.Name = Name, .Type = rdBinary, .Bytes = std::vector<uint8_t>(p, p + Size)});
}
void TRegistry::WriteMultiString(const std::string& Name, const std::vector<std::string>& Value) {
  Write({.Name = Name, .Type = rdMultiString, .Items = Value});
}

}  // namespace zel
