/*
 * Maps settings paths and typed values onto keys and values of a registry store. Full puts the
 * settings key in front of each path, Get and Set do the store access with its error checks, and
 * the typed methods only pack or unpack a TRegValue around them. Writes go to the store object at
 * once, but they need a later Commit to reach the file.
 */
#include "player/settings/registry_settings_storage.h"
#include "platform/posix/registry.h"

#include <fmt/format.h>

namespace zel {

TRegistrySettingsStorage::TRegistrySettingsStorage(std::string key, TRegRoot root)
    : FKey(SplitRegPath(key)), FStore(RegistryStore(root)) {}

// An empty path gives the settings key itself, so DeletePath with an empty path addresses the
// whole settings key.
TRegPath TRegistrySettingsStorage::Full(const TSettingsPath& path) const {
  TRegPath p = FKey;
  p.insert(p.end(), path.begin(), path.end());
  return p;
}

bool TRegistrySettingsStorage::PathExists(const TSettingsPath& path) {
  return FStore->KeyExists(Full(path));
}

bool TRegistrySettingsStorage::ValueExists(const TSettingsPath& path, const std::string& name) {
  return FStore->GetValue(Full(path), name).has_value();
}

// A missing value raises just as one of the wrong type does, so callers that accept absence must
// ask ValueExists first.
TRegValue TRegistrySettingsStorage::Get(const TSettingsPath& path, const std::string& name) {
  auto v = FStore->GetValue(Full(path), name);
  if (!v) Raise<ERegistryException>(fmt::format("Invalid registry data type for '{}'", name));
  return std::move(*v);
}

int64_t TRegistrySettingsStorage::ReadInteger(const TSettingsPath& path, const std::string& name) {
  TRegValue v = Get(path, name);
  // Either width is accepted, so a setting stored as 32 bits can still be read after its property
  // becomes 64-bit.
  if (v.Type != rdInteger && v.Type != rdInt64)
    Raise<ERegistryException>(fmt::format("Invalid registry data type for '{}'", name));
  return v.Number;
}

std::string TRegistrySettingsStorage::ReadString(const TSettingsPath& path, const std::string& name) {
  TRegValue v = Get(path, name);
  if (v.Type != rdString && v.Type != rdExpandString)
    Raise<ERegistryException>(fmt::format("Invalid registry data type for '{}'", name));
  return v.Text;
}

TExtendedBytes TRegistrySettingsStorage::ReadExtended(const TSettingsPath& path, const std::string& name) {
  TRegValue v = Get(path, name);
  // The exact length matters: the copy below fills a fixed-size array and does no bounds check of
  // its own.
  if (v.Type != rdBinary || v.Bytes.size() != 10)
    Raise<ERegistryException>(fmt::format("Invalid registry data type for '{}'", name));
  TExtendedBytes b;
  std::copy(v.Bytes.begin(), v.Bytes.end(), b.begin());
  return b;
}

void TRegistrySettingsStorage::Set(const TSettingsPath& path, TRegValue value) {
  const TRegPath key = Full(path);
  // The key has to exist before a value can be set in it; when CreateKey fails, SetValue is not
  // tried.
  if (!FStore->CreateKey(key) || !FStore->SetValue(key, value))
    Raise<ERegistryException>(fmt::format("Failed to set data for '{}'", value.Name));
}

// With is64 false, 4294967295 is stored as -1; ReadValue in the settings walk adds 2^32 again for
// unsigned properties. With is64 true the number is stored unchanged.
void TRegistrySettingsStorage::WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value,
                                            bool is64) {
  TRegValue v;
  v.Name = name;
  v.Type = is64 ? rdInt64 : rdInteger;
  // A 32-bit value keeps its bit pattern, so unsigned settings above 2^31 fit.
  v.Number = is64 ? value : static_cast<int32_t>(static_cast<uint32_t>(value));
  Set(path, std::move(v));
}

void TRegistrySettingsStorage::WriteString(const TSettingsPath& path, const std::string& name,
                                           const std::string& value) {
  TRegValue v;
  v.Name = name;
  v.Type = rdString;
  v.Text = value;
  Set(path, std::move(v));
}

void TRegistrySettingsStorage::WriteExtended(const TSettingsPath& path, const std::string& name,
                                             const TExtendedBytes& value) {
  TRegValue v;
  v.Name = name;
  v.Type = rdBinary;
  v.Bytes.assign(value.begin(), value.end());
  Set(path, std::move(v));
}

void TRegistrySettingsStorage::DeletePath(const TSettingsPath& path) {
  FStore->DeleteKey(Full(path));
}

void TRegistrySettingsStorage::Commit() {
  FStore->Commit();
}

}  // namespace zel
