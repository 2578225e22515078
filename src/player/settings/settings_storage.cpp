/*
 * Walks the published properties of an object and moves each one to or from a storage, choosing
 * the stored form by property kind. Writing and reading mirror each other: nested objects,
 * collection items and sets become sub-paths, the rest become values of the current path. Reading
 * recurses through ReadObject and ReadCollection, which share one error list, so a bad value is
 * noted and the walk continues. Writing has no such net: the first exception ends it, with the
 * earlier values already handed to the storage.
 */
#include "player/settings/settings_storage.h"

#include <fmt/format.h>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

TSettingsPath Child(const TSettingsPath& path, const std::string& name) {
  TSettingsPath p = path;
  p.push_back(name);
  return p;
}

std::string ItemName(int index) {
  return "Item" + std::to_string(index);
}

const char* BoolText(bool b) {
  return b ? "TRUE" : "FALSE";
}

bool ReadBool(ISettingsStorage& storage, const TSettingsPath& path, const std::string& name) {
  const std::string text = storage.ReadString(path, name);
  bool value = false;
  if (!TryStoredTextToBool(text, value))
    Raise<EConvertError>(fmt::format("'{}' is not a valid Boolean value", text));
  return value;
}

// Builds the place shown in error messages: path {"TypeSettings"} and name "Count" give
// "TypeSettings\Count".
std::string Joined(const TSettingsPath& path, const std::string& name) {
  std::string s;
  for (const std::string& p : path) s += p + "\\";
  return s + name;
}

// Handles only kinds that fit in a single value and raises on any failure; ReadObject catches that
// and names the property.
void ReadValue(ISettingsStorage& storage, const TSettingsPath& path, TPersistent& obj,
               const TPropInfo& prop) {
  const std::string& name = prop.Name();
  switch (prop.Kind()) {
    case TPropertyKind::pkInteger: {
      // Example: a stored -1 for a property with the range 0 to 4294967295 becomes -1 + 4294967296
      // = 4294967295. A property whose minimum is below zero keeps the -1.
      int64_t v = storage.ReadInteger(path, name);
      // Unsigned 32-bit settings travel as the bit pattern of a signed 32-bit number.
      if (v < 0 && prop.MinValue() >= 0 && prop.MaxValue() <= int64_t{UINT32_MAX}) v += int64_t{1} << 32;
      SetOrdProp(obj, prop, v);
      break;
    }
    case TPropertyKind::pkInt64:
      SetOrdProp(obj, prop, storage.ReadInteger(path, name));
      break;
    case TPropertyKind::pkFloat:
      SetFloatProp(obj, prop, DoubleFromExtended(storage.ReadExtended(path, name)));
      break;
    case TPropertyKind::pkBoolean:
      SetOrdProp(obj, prop, ReadBool(storage, path, name) ? 1 : 0);
      break;
    case TPropertyKind::pkEnumeration: {
      const std::string text = storage.ReadString(path, name);
      const int ordinal = prop.EnumInfo()->Value(text);
      // A negative ordinal means the enumeration has no such name. The property is not touched, so
      // it keeps its value.
      if (ordinal < 0)
        Raise<EConvertError>(fmt::format("'{}' is not a value of {}", text, prop.EnumInfo()->TypeName()));
      SetOrdProp(obj, prop, ordinal);
      break;
    }
    case TPropertyKind::pkString:
      SetStrProp(obj, prop, storage.ReadString(path, name));
      break;
    default:
      // Objects, collections and sets are taken by ReadObject before it calls here; a new property
      // kind needs a case in this switch as well.
      ZEL_WRONG_CASE();
  }
}

void Fail(std::vector<std::string>& errors, const std::string& where, const std::exception& e) {
  errors.push_back(where + ": " + e.what());
  AddLogFormatted(LK_ERROR, "Setting %s not read, kept as it was: %s", {where, std::string(e.what())});
}

// Declared ahead because ReadObject and ReadCollection call each other.
bool ReadObject(ISettingsStorage& storage, const TSettingsPath& path, TPersistent& obj,
                std::vector<std::string>& errors);

void ReadCollection(ISettingsStorage& storage, const TSettingsPath& sub, TCollection& coll,
                    std::vector<std::string>& errors) {
  ReadObject(storage, sub, coll, errors);  // the collection's own properties
  // Without a count the present items stay, although the collection's own properties may already
  // have been read.
  if (!storage.ValueExists(sub, "Count")) return;
  int64_t count = 0;
  try {
    count = storage.ReadInteger(sub, "Count");
    if (count < 0 || count > kMaxStoredCollectionItems)
      Raise<EConvertError>(fmt::format("item count {} out of range", count));
  } catch (const std::exception& e) {
    Fail(errors, Joined(sub, "Count"), e);
    return;
  }
  // The old items are dropped only now, after the count has been read and found in range, so a bad
  // count leaves them in place.
  coll.BeginUpdate();
  coll.Clear();
  for (int i = 0; i < static_cast<int>(count); ++i) {
    TCollectionItem* item = coll.Add();
    const TSettingsPath itemPath = Child(sub, ItemName(i));
    // An item without a sub-path still takes its position: with Count 3 and no "Item1", the second
    // item stays as Add made it and "Item2" is still read into the third.
    if (storage.PathExists(itemPath)) ReadObject(storage, itemPath, *item, errors);
  }
  coll.EndUpdate();
}

bool ReadObject(ISettingsStorage& storage, const TSettingsPath& path, TPersistent& obj,
                std::vector<std::string>& errors) {
  // The list may already hold failures from the caller, so success means that it did not grow
  // during this call.
  const size_t before = errors.size();
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    const std::string& name = prop.Name();
    const TSettingsPath sub = Child(path, name);
    // The try block sits inside the loop so that a failure costs one property and the next one is
    // still read.
    try {
      switch (prop.Kind()) {
        case TPropertyKind::pkObject:
          // A nested object is filled in place and never created here; a null one is skipped. The
          // read-only flag is not consulted, since the pointer itself does not change.
          if (TPersistent* child = GetObjectProp(obj, prop); child && storage.PathExists(sub))
            ReadObject(storage, sub, *child, errors);
          break;
        case TPropertyKind::pkCollection:
          if (auto* coll = dynamic_cast<TCollection*>(GetObjectProp(obj, prop));
              coll && storage.PathExists(sub))
            ReadCollection(storage, sub, *coll, errors);
          break;
        case TPropertyKind::pkSet: {
          if (prop.IsReadOnly() || !storage.PathExists(sub)) break;
          // Starts from the present bits so that members without a stored value keep their state.
          // Example: with bits 101, member 0 stored as FALSE and member 1 as TRUE, the result is
          // 110.
          uint64_t bits = static_cast<uint64_t>(GetOrdProp(obj, prop));
          const TEnumInfo& members = *prop.EnumInfo();
          for (int m = 0; m < members.Count(); ++m) {
            if (!storage.ValueExists(sub, members.Name(m))) continue;
            // A separate try block for each member: an unreadable text leaves that one bit alone
            // and the others still take effect.
            try {
              if (ReadBool(storage, sub, members.Name(m)))
                bits |= uint64_t{1} << m;
              else
                bits &= ~(uint64_t{1} << m);
            } catch (const std::exception& e) {
              Fail(errors, Joined(sub, members.Name(m)), e);
            }
          }
          SetOrdProp(obj, prop, static_cast<int64_t>(bits));
          break;
        }
        default:
          if (!prop.IsReadOnly() && storage.ValueExists(path, name)) ReadValue(storage, path, obj, prop);
      }
    } catch (const std::exception& e) {
      Fail(errors, Joined(path, name), e);
    }
  }
  return errors.size() == before;
}

}  // namespace

// On failure value is left untouched, and it is up to the caller to make an error of it, as
// ReadBool does.
bool TryStoredTextToBool(const std::string& text, bool& value) {
  const std::string t = AsciiUpperCase(text);
  if (t == "TRUE" || t == "YES" || t == "Y") {
    value = true;
    return true;
  }
  if (t == "FALSE" || t == "NO" || t == "N") {
    value = false;
    return true;
  }
  return false;
}

void WriteSettingsObject(ISettingsStorage& storage, const TSettingsPath& path, const TPersistent& obj) {
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    const std::string& name = prop.Name();
    const TSettingsPath sub = Child(path, name);
    switch (prop.Kind()) {
      case TPropertyKind::pkObject:
        if (const TPersistent* child = GetObjectProp(obj, prop)) WriteSettingsObject(storage, sub, *child);
        // Goes on to the next property, past the read-only test below, so nested objects and
        // collections are written even when their property is read-only. ReadObject treats them
        // the same way.
        continue;
      case TPropertyKind::pkCollection:
        if (const auto* coll = dynamic_cast<const TCollection*>(GetObjectProp(obj, prop))) {
          // Must come before the writes below, since it removes the whole sub-path. Without it,
          // going from three items to one would leave "Item1" and "Item2" in the store.
          storage.DeletePath(sub);
          WriteSettingsObject(storage, sub, *coll);
          storage.WriteInteger(sub, "Count", coll->Count(), false);
          for (int i = 0; i < coll->Count(); ++i)
            WriteSettingsObject(storage, Child(sub, ItemName(i)), *coll->GetItem(i));
        }
        continue;
      default:
        break;
    }
    if (prop.IsReadOnly()) continue;
    switch (prop.Kind()) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64:
        // The width follows the property's kind, not the size of the number, so a 64-bit property
        // holding 5 is still written as 64-bit.
        storage.WriteInteger(path, name, GetOrdProp(obj, prop), prop.Kind() == TPropertyKind::pkInt64);
        break;
      case TPropertyKind::pkFloat:
        storage.WriteExtended(path, name, ExtendedFromDouble(GetFloatProp(obj, prop)));
        break;
      case TPropertyKind::pkBoolean:
        storage.WriteString(path, name, BoolText(GetOrdProp(obj, prop) != 0));
        break;
      case TPropertyKind::pkEnumeration:
        storage.WriteString(path, name, prop.EnumInfo()->Name(GetOrdProp(obj, prop)));
        break;
      case TPropertyKind::pkString:
        storage.WriteString(path, name, GetStrProp(obj, prop));
        break;
      case TPropertyKind::pkSet: {
        const auto bits = static_cast<uint64_t>(GetOrdProp(obj, prop));
        const TEnumInfo& members = *prop.EnumInfo();
        // Clear members are written too, because reading leaves a member without a value as it is.
        // Bits 101 with three members give TRUE, FALSE, TRUE.
        for (int m = 0; m < members.Count(); ++m)
          storage.WriteString(sub, members.Name(m), BoolText(((bits >> m) & 1) != 0));
        break;
      }
      default:
        ZEL_WRONG_CASE();
    }
  }
}

bool ReadSettingsObject(ISettingsStorage& storage, const TSettingsPath& path, TPersistent& obj,
                        std::vector<std::string>& errors) {
  return ReadObject(storage, path, obj, errors);
}

}  // namespace zel
