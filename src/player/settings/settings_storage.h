#pragma once
// Where settings objects are stored: one small interface over the registry, an XML file and
// an INI file (one back end per file), and the walk over an object's published properties
// that writes and reads every setting through it, nested objects and collections included.
//
// Layout, the same in every back end: one value per writable property, named like it;
// integers as numbers, Booleans as "TRUE"/"FALSE", enumerations by name, floats as the 10
// bytes of the 80-bit extended value, strings as they are; a set is a sub-path named after
// the property with one Boolean per member; a nested object is a sub-path with its own
// properties; a collection is a sub-path with its own properties, "Count" and sub-paths
// "Item0", "Item1"...
//
// One thread at a time per storage object.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/rtl/persistent.h"
#include "player/common/extended_float.h"

namespace zel {

// Key names below the storage's root, outermost first; empty for the root.
using TSettingsPath = std::vector<std::string>;

class ISettingsStorage {
 public:
  virtual ~ISettingsStorage() = default;

  virtual bool PathExists(const TSettingsPath& path) = 0;
  virtual bool ValueExists(const TSettingsPath& path, const std::string& name) = 0;
  // Reads raise (EConvertError or the store's own error) when the stored value is of another
  // type or does not convert.
  virtual int64_t ReadInteger(const TSettingsPath& path, const std::string& name) = 0;
  virtual std::string ReadString(const TSettingsPath& path, const std::string& name) = 0;
  virtual TExtendedBytes ReadExtended(const TSettingsPath& path, const std::string& name) = 0;
  // Writes create the path; is64 tells a 64-bit integer from a 32-bit one.
  virtual void WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value, bool is64) = 0;
  virtual void WriteString(const TSettingsPath& path, const std::string& name, const std::string& value) = 0;
  virtual void WriteExtended(const TSettingsPath& path, const std::string& name,
                             const TExtendedBytes& value) = 0;
  // Removes a sub-path with everything below it (a shorter collection leaves no old items).
  virtual void DeletePath(const TSettingsPath& path) = 0;
};

// Collections read from a store hold at most this many items; a larger count is a bad value.
constexpr int64_t kMaxStoredCollectionItems = 100000;

// Writes every writable published property of obj below path. Raises what the storage raises.
void WriteSettingsObject(ISettingsStorage& storage, const TSettingsPath& path, const TPersistent& obj);

// Reads the stored properties of obj below path; a missing value leaves its property as it is.
// A value of the wrong type or that does not fit costs only that property: it keeps its
// value, the failure is logged and added to errors ("Name: reason"), and the reading goes on.
// True when nothing failed.
bool ReadSettingsObject(ISettingsStorage& storage, const TSettingsPath& path, TPersistent& obj,
                        std::vector<std::string>& errors);

// The texts of Boolean values in stores: "TRUE"/"FALSE"; reading also takes "YES", "Y", "NO"
// and "N", in any letter case. False when text is none of them.
bool TryStoredTextToBool(const std::string& text, bool& value);

}  // namespace zel
