/*
 * Implements the non-template half of the property system: class tables, kind-checked access to
 * published properties, and creation of objects by class name. A typed call such as SetOrdProp
 * checks the property's kind and goes on to SetPropValue, which runs the function stored in the
 * table entry; that function downcasts the object and checks the value's range. Each class table
 * is filled inside its constructor, while the registry can grow at any time and is therefore
 * guarded by a mutex.
 */
#include "foundation/rtl/persistent.h"

#include <fmt/format.h>

#include <mutex>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/unicode.h"

namespace zel {

// --- TClassInfo

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, TFactory factory,
                       const std::function<void(TClassInfo&)>& fill)
    : FName(std::move(name)), FParent(parent), FFactory(factory) {
  // Copying the parent's entries before fill runs puts ancestors first and lets AddProperty see
  // inherited names.
  if (parent) {
    FProperties = parent->FProperties;
    FItemClass = parent->FItemClass;
  }
  if (fill) fill(*this);
}

// Compares table addresses, not names, and starts at this class, so a class inherits from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

// The result points into FProperties, so it stays valid only once the table has stopped growing.
const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo& p : FProperties)
    if (SameTextAscii(p.Name(), name)) return &p;
  return nullptr;
}

std::unique_ptr<TPersistent> TClassInfo::Create() const {
  return FFactory ? FFactory() : nullptr;
}

void TClassInfo::AddProperty(TPropInfo prop) {
  ZEL_ASSERT(!prop.Name().empty(), "published property without a name in " + FName);
  // Inherited entries are searched too, ignoring case: "Mode" is refused when an ancestor
  // publishes "mode".
  ZEL_ASSERT(FindProperty(prop.Name()) == nullptr,
             "property " + prop.Name() + " published twice in " + FName);
  FProperties.push_back(std::move(prop));
}

const TClassInfo* TPropInfo::ItemClass() const {
  return FKind == TPropertyKind::pkCollection ? FObjectClass().ItemClass() : nullptr;
}

// --- TPersistent

const TClassInfo& TPersistent::StaticClassInfo() {
  static const TClassInfo info("TPersistent", nullptr, [] { return std::make_unique<TPersistent>(); });
  return info;
}

// A class that can read the source overrides Assign; otherwise the source gets its turn in
// AssignTo, whose base version raises.
void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  Raise<EConvertError>(fmt::format("Cannot assign a {} to a {}", ClassName(), dest.ClassName()));
}

// --- Generic access

namespace detail {
void RaiseBadValue(const std::string& prop, const std::string& why) {
  Raise<EPropertyError>(fmt::format("Invalid property value for {}: {}", prop, why));
}
}  // namespace detail

namespace {
bool IsOrdinal(TPropertyKind k) {
  return k == TPropertyKind::pkInteger || k == TPropertyKind::pkInt64 || k == TPropertyKind::pkBoolean ||
         k == TPropertyKind::pkEnumeration || k == TPropertyKind::pkSet;
}
}  // namespace

TPropValue GetPropValue(const TPersistent& obj, const TPropInfo& prop) {
  // Object kinds leave FGet empty, and calling an empty std::function throws.
  ZEL_ASSERT(!prop.IsObject(), "value read of object property " + prop.Name());
  return prop.FGet(obj);
}

void SetPropValue(TPersistent& obj, const TPropInfo& prop, const TPropValue& value) {
  ZEL_ASSERT(!prop.IsObject(), "value write of object property " + prop.Name());
  if (!prop.FSet) Raise<EPropertyError>("Property " + prop.Name() + " is read-only");
  prop.FSet(obj, value);
}

int64_t GetOrdProp(const TPersistent& obj, const TPropInfo& prop) {
  ZEL_ASSERT(IsOrdinal(prop.Kind()), "ordinal read of property " + prop.Name());
  // ToPropValue stores every ordinal kind as int64_t, so after the kind check std::get finds that
  // alternative.
  return std::get<int64_t>(GetPropValue(obj, prop));
}

void SetOrdProp(TPersistent& obj, const TPropInfo& prop, int64_t value) {
  ZEL_ASSERT(IsOrdinal(prop.Kind()), "ordinal write of property " + prop.Name());
  SetPropValue(obj, prop, value);
}

double GetFloatProp(const TPersistent& obj, const TPropInfo& prop) {
  ZEL_ASSERT(prop.Kind() == TPropertyKind::pkFloat, "float read of property " + prop.Name());
  return std::get<double>(GetPropValue(obj, prop));
}

void SetFloatProp(TPersistent& obj, const TPropInfo& prop, double value) {
  ZEL_ASSERT(prop.Kind() == TPropertyKind::pkFloat, "float write of property " + prop.Name());
  SetPropValue(obj, prop, value);
}

std::string GetStrProp(const TPersistent& obj, const TPropInfo& prop) {
  ZEL_ASSERT(prop.Kind() == TPropertyKind::pkString, "string read of property " + prop.Name());
  return std::get<std::string>(GetPropValue(obj, prop));
}

void SetStrProp(TPersistent& obj, const TPropInfo& prop, const std::string& value) {
  ZEL_ASSERT(prop.Kind() == TPropertyKind::pkString, "string write of property " + prop.Name());
  SetPropValue(obj, prop, value);
}

TPersistent* GetObjectProp(const TPersistent& obj, const TPropInfo& prop) {
  ZEL_ASSERT(prop.IsObject(), "object read of property " + prop.Name());
  return prop.FGetObject(obj);
}

// Writes go through setters in table order; if one raises, the properties before it are already
// reset.
void RestorePropertyDefaults(TPersistent& obj) {
  for (const TPropInfo& p : obj.ClassInfo().Properties())
    if (p.Default() && !p.IsReadOnly()) SetPropValue(obj, p, *p.Default());
}

// --- Class registry

namespace {
struct TClassRegistry {
  std::mutex Lock;
  std::vector<const TClassInfo*> Classes;
};
// Built on first call, so registration during static initialisation works in any order.
TClassRegistry& Registry() {
  static TClassRegistry registry;
  return registry;
}
// The caller must hold Lock: std::mutex is not recursive, so RegisterPersistentClass cannot call
// FindPersistentClass instead.
const TClassInfo* FindLocked(TClassRegistry& r, std::string_view name) {
  for (const TClassInfo* c : r.Classes)
    if (SameTextAscii(c->Name(), name)) return c;
  return nullptr;
}
}  // namespace

void RegisterPersistentClass(const TClassInfo& info) {
  TClassRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  // Search and insertion share one lock, so two threads cannot both add the same name.
  const TClassInfo* known = FindLocked(r, info.Name());
  if (known == &info) return;
  if (known) Raise<EZelException>("Class " + info.Name() + " is already registered");
  r.Classes.push_back(&info);
}

const TClassInfo* FindPersistentClass(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  return FindLocked(r, name);
}

std::unique_ptr<TPersistent> CreatePersistent(std::string_view className) {
  // The lock is released before Create runs, so a constructor may use the registry itself.
  const TClassInfo* info = FindPersistentClass(className);
  return info ? info->Create() : nullptr;
}

}  // namespace zel
