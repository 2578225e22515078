#pragma once
// The settings registry: keys and typed values under two roots, the current user's
// (read and written, $XDG_CONFIG_HOME/zel/registry.xml) and the machine's (read-only,
// zel/registry.xml in the first folder of $XDG_CONFIG_DIRS that has one, else /etc/xdg).
// Reads fail as the registry's do: a missing value or a value of another type raises
// ERegistryException; callers test ValueExists first where a missing value is normal.
// Writes reach the file when the key is closed (or at each write without LazyWrite).
// One TRegistry object belongs to one thread; the stores behind them may be shared.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/registry_store.h"

namespace zel {

class ERegistryException;  // registry_exception.h; raised through Raise<ERegistryException>

enum TRegRoot : uint8_t { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

// The file of a root, from the environment as it is now.
std::string RegistryFileName(TRegRoot root);
// The process-wide store of a root, made on first use from RegistryFileName.
std::shared_ptr<TRegistryStore> RegistryStore(TRegRoot root);
// Replaces the process-wide store of a root; nullptr makes the next use build it afresh.
void SetRegistryStore(TRegRoot root, std::shared_ptr<TRegistryStore> store);

class TRegistry {
 public:
  explicit TRegistry(TRegRoot root = HKEY_CURRENT_USER);
  explicit TRegistry(std::shared_ptr<TRegistryStore> store);
  // Closes the key; a failed write is logged, never thrown from here.
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TRegRoot RootKey() const { return FRoot; }
  void SetRootKey(TRegRoot root);  // closes the current key
  bool LazyWrite = true;

  // A key beginning with "\" is taken from the root, any other from the current key.
  bool OpenKey(const std::string& Key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string& Key);
  // Writes pending changes; raises ERegistryException when the file cannot be written.
  void CloseKey();
  // Path of the open key below the root, without a leading "\"; empty at the root.
  std::string CurrentPath() const;

  bool KeyExists(const std::string& Key);
  bool CreateKey(const std::string& Key);
  bool DeleteKey(const std::string& Key);  // with everything below it
  bool HasSubKeys();
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  bool ValueExists(const std::string& Name);
  TRegDataType GetDataType(const std::string& Name);  // rdUnknown when missing
  // Size as the registry reports it (UTF-16 text with terminators); -1 when missing.
  int64_t GetDataSize(const std::string& Name);
  bool DeleteValue(const std::string& Name);

  std::string ReadString(const std::string& Name);  // string or expandable string
  int32_t ReadInteger(const std::string& Name);
  int64_t ReadInt64(const std::string& Name);
  bool ReadBool(const std::string& Name);  // an integer, true when not 0
  std::vector<uint8_t> ReadBinaryData(const std::string& Name);
  std::vector<std::string> ReadMultiString(const std::string& Name);

  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  void WriteInt64(const std::string& Name, int64_t Value);
  void WriteBool(const std::string& Name, bool Value);
  void WriteBinaryData(const std::string& Name, const void* Data, size_t Size);
  void WriteMultiString(const std::string& Name, const std::vector<std::string>& Value);

 private:
  TRegPath Resolve(const std::string& Key) const;
  TRegValue Read(const std::string& Name, TRegDataType a, TRegDataType b);
  void Write(TRegValue value);

  TRegRoot FRoot;
  std::shared_ptr<TRegistryStore> FStore;
  TRegPath FCurrent;       // the open key, empty = the root
  bool FReadOnly = false;  // opened with OpenKeyReadOnly
};

}  // namespace zel
