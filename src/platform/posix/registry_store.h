#pragma once
// One root of the settings registry (current user or machine) kept as one XML file.
// Keys are paths of names, matched without letter case; each key holds typed values.
// Changes are applied in memory at once and written out by Commit: under a lock file the
// file is re-read when another writer replaced it, the pending changes are replayed on top,
// and the result replaces the file through a temporary file, fsync and rename, so readers
// always see a whole file and concurrent writers never lose each other's changes.
// A store may be shared by threads: every operation takes the store's own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/atomic_file.h"

namespace zel {

enum TRegDataType : uint8_t {
  rdUnknown,
  rdString,
  rdExpandString,
  rdInteger,  // 32-bit
  rdInt64,
  rdBinary,
  rdMultiString,
};

struct TRegValue {
  std::string Name;  // spelled as first written
  TRegDataType Type = rdUnknown;
  std::string Text;                // rdString, rdExpandString
  int64_t Number = 0;              // rdInteger (within 32 bits), rdInt64
  std::vector<uint8_t> Bytes;      // rdBinary
  std::vector<std::string> Items;  // rdMultiString
};

using TRegPath = std::vector<std::string>;  // key names from the root down

// Splits "A\B\C" (leading, trailing and doubled backslashes ignored) into key names.
TRegPath SplitRegPath(std::string_view path);
std::string JoinRegPath(const TRegPath& path);
// Key and value names compare like the registry: without letter case (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters fold; other characters compare exactly).
bool SameRegName(std::string_view a, std::string_view b);

// What tells one version of a file from the next: a rename gives a new inode.
struct TRegFileId {
  bool Exists = false;
  uint64_t Dev = 0, Ino = 0, Size = 0;
  int64_t MtimeNs = 0;
  bool operator==(const TRegFileId&) const = default;
};

class TRegistryStore {
 public:
  // FileName: the XML file; a store that is not Writable never changes anything on disk.
  TRegistryStore(std::string FileName, bool Writable);
  ~TRegistryStore();
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  const std::string& FileName() const { return FFileName; }
  // False for a read-only root, and for a file that exists but could not be read or kept
  // (overwriting it would lose its contents).
  bool Writable() const;

  // Re-reads the file when another store or process replaced it; pending changes stay.
  void Refresh();

  bool KeyExists(const TRegPath& key);
  // The path of an existing key spelled as stored.
  std::optional<TRegPath> StoredPath(const TRegPath& key);
  // Creates the key and its missing parents; false when the store is not writable.
  bool CreateKey(const TRegPath& key);
  // Deletes the key with everything below it; false when it does not exist (or for the root).
  bool DeleteKey(const TRegPath& key);
  // Names of the sub-keys or values of an existing key, in stored order; empty otherwise.
  std::vector<std::string> KeyNames(const TRegPath& key);
  std::vector<std::string> ValueNames(const TRegPath& key);
  bool HasSubKeys(const TRegPath& key);

  std::optional<TRegValue> GetValue(const TRegPath& key, std::string_view name);
  // False when the key does not exist or the store is not writable.
  bool SetValue(const TRegPath& key, const TRegValue& value);
  bool DeleteValue(const TRegPath& key, std::string_view name);

  // Writes the pending changes; raises ERegistryException when the file cannot be written
  // (the changes then stay pending). Nothing pending: nothing happens.
  void Commit();
  bool HasPendingChanges();

  // For tests: called at each stage of every commit.
  void SetCommitHook(std::function<void(TCommitStage)> hook);

 private:
  struct TKey;
  struct TOp;

  void LoadLocked();
  bool ApplyLocked(const TOp& op);
  bool DiskChangedLocked() const;
  TKey* FindKeyLocked(const TRegPath& key);
  void KeepDamagedCopyLocked(const std::string& text, const std::string& reason);

  std::string FFileName;
  bool FWritableRoot;     // the root may be written at all
  bool FBlocked = false;  // the file could not be read or kept: never overwrite it
  std::recursive_mutex FLock;
  std::unique_ptr<TKey> FRoot;
  std::vector<TOp> FPending;
  TRegFileId FLoadedId;
  std::function<void(TCommitStage)> FCommitHook;
};

}  // namespace zel
