#pragma once
// Settings kept in the settings registry below one key of a root (normally the current
// user's), with the registry's own types: integers as 32- or 64-bit numbers, floats as
// 10-byte binary values, everything else as strings; sub-paths are sub-keys. A value of
// another type fails its read, as the registry's reads do. Changes reach the file at Commit.

#include <memory>
#include <string>

#include "platform/posix/registry.h"
#include "player/settings/settings_storage.h"

namespace zel {

class TRegistrySettingsStorage : public ISettingsStorage {
 public:
  // key: the settings key below the root ("\Software\ZEL\...").
  TRegistrySettingsStorage(std::string key, TRegRoot root = HKEY_CURRENT_USER);

  bool PathExists(const TSettingsPath& path) override;
  bool ValueExists(const TSettingsPath& path, const std::string& name) override;
  int64_t ReadInteger(const TSettingsPath& path, const std::string& name) override;
  std::string ReadString(const TSettingsPath& path, const std::string& name) override;
  TExtendedBytes ReadExtended(const TSettingsPath& path, const std::string& name) override;
  void WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value, bool is64) override;
  void WriteString(const TSettingsPath& path, const std::string& name, const std::string& value) override;
  void WriteExtended(const TSettingsPath& path, const std::string& name,
                     const TExtendedBytes& value) override;
  void DeletePath(const TSettingsPath& path) override;

  // Writes the pending changes to the file; raises ERegistryException when it cannot.
  void Commit();

 private:
  TRegPath Full(const TSettingsPath& path) const;
  TRegValue Get(const TSettingsPath& path, const std::string& name);
  void Set(const TSettingsPath& path, TRegValue value);

  TRegPath FKey;
  std::shared_ptr<TRegistryStore> FStore;
};

}  // namespace zel
