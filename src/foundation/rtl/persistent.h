#pragma once
// Persistent objects and their published properties: the run-time type information that the
// persistent text format, the filter framework, the settings store and the localiser walk.
//
// A class declares itself and its parent with ZEL_PERSISTENT and lists its published properties
// in a static Publish function; kinds come from the C++ types, so a kind cannot disagree with
// its field or accessors:
//
//   class Tequalizer_filter : public Timage_filter_base {
//     ZEL_PERSISTENT(Tequalizer_filter, Timage_filter_base)
//     static void Publish(TPublisher<Tequalizer_filter>& p) {
//       p.Prop("contrast", &Tequalizer_filter::Fcontrast, &Tequalizer_filter::Setcontrast, 1.0)
//        .Prop("mode", &Tequalizer_filter::Getmode, &Tequalizer_filter::Setmode);
//     }
//     ...
//   };
//
// A property reads a field or a const getter and writes the field, a setter or nothing
// (read-only). Value kinds: integers up to 32 bits, 64-bit integers, float and double, bool,
// std::string, enumerations declared with ZEL_PUBLISHED_ENUM, TSet of such an enumeration.
// Object kinds: a persistent member, a std::unique_ptr to one, or a getter returning a pointer
// or reference; an object of a collection class is a collection property. Properties are listed
// ancestors first, then in declaration order. Tables are built on first use and read-only after;
// any thread may read them.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/rtl/enum_info.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

class TPersistent;
class TClassInfo;
template <class T>
class TPublisher;

enum class TPropertyKind : uint8_t {
  pkInteger,
  pkInt64,
  pkFloat,
  pkBoolean,
  pkString,
  pkEnumeration,
  pkSet,
  pkObject,
  pkCollection,
};

// Ordinal kinds (integer, int64, boolean, enumeration, set bits) as int64_t, floats as double,
// strings as std::string.
using TPropValue = std::variant<int64_t, double, std::string>;

class TPropInfo {
 public:
  const std::string& Name() const { return FName; }
  TPropertyKind Kind() const { return FKind; }
  bool IsObject() const { return FKind == TPropertyKind::pkObject || FKind == TPropertyKind::pkCollection; }
  bool IsReadOnly() const { return !FSet; }
  // Boolean, enumeration and set properties: the member names.
  const TEnumInfo* EnumInfo() const { return FEnumInfo; }
  // Object and collection properties: the declared class of the object.
  const TClassInfo* ObjectClass() const { return FObjectClass ? &FObjectClass() : nullptr; }
  // Collection properties: the declared class of the items (name and factory).
  const TClassInfo* ItemClass() const;
  // Integer and int64 properties: the range of the field's type.
  int64_t MinValue() const { return FMin; }
  int64_t MaxValue() const { return FMax; }
  const std::optional<TPropValue>& Default() const { return FDefault; }

 private:
  template <class T>
  friend class TPublisher;
  friend TPropValue GetPropValue(const TPersistent&, const TPropInfo&);
  friend void SetPropValue(TPersistent&, const TPropInfo&, const TPropValue&);
  friend TPersistent* GetObjectProp(const TPersistent&, const TPropInfo&);

  std::string FName;
  TPropertyKind FKind = TPropertyKind::pkInteger;
  const TEnumInfo* FEnumInfo = nullptr;
  // Looked up on use, so that a class may publish objects of its own class.
  const TClassInfo& (*FObjectClass)() = nullptr;
  int64_t FMin = 0;
  int64_t FMax = 0;
  std::optional<TPropValue> FDefault;
  std::function<TPropValue(const TPersistent&)> FGet;          // value kinds
  std::function<void(TPersistent&, const TPropValue&)> FSet;   // empty when read-only
  std::function<TPersistent*(const TPersistent&)> FGetObject;  // object kinds
};

// The published-property table of one class. Non-copyable: tables are function-local statics
// and refer to each other by address.
class TClassInfo {
 public:
  using TFactory = std::unique_ptr<TPersistent> (*)();

  // Starts from the parent's properties and item class; fill adds the class's own.
  TClassInfo(std::string name, const TClassInfo* parent, TFactory factory,
             const std::function<void(TClassInfo&)>& fill = {});
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  // The Delphi-style class name, such as "Tequalizer_filter".
  const std::string& Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  bool InheritsFrom(const TClassInfo& other) const;
  // Every published property, ancestors' first.
  const std::vector<TPropInfo>& Properties() const { return FProperties; }
  // Name compared ignoring ASCII case; nullptr when the class has no such property.
  const TPropInfo* FindProperty(std::string_view name) const;
  // A collection class's declared item class (inherited); nullptr for other classes.
  const TClassInfo* ItemClass() const { return FItemClass ? &FItemClass() : nullptr; }
  bool IsCollection() const { return FItemClass != nullptr; }
  // A new object of this class; nullptr when the class cannot be created without arguments.
  std::unique_ptr<TPersistent> Create() const;
  bool CanCreate() const { return FFactory != nullptr; }

 private:
  template <class T>
  friend class TPublisher;
  void AddProperty(TPropInfo prop);

  std::string FName;
  const TClassInfo* FParent;
  TFactory FFactory;
  const TClassInfo& (*FItemClass)() = nullptr;  // looked up on use, like object classes
  std::vector<TPropInfo> FProperties;
};

// Base of every object with published properties. Objects have identity: copy their state with
// Assign, never with a copy constructor.
class TPersistent {
 public:
  using Inherited = void;
  static constexpr bool kIsCollection = false;  // true for TCollection and its descendants

  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
  const std::string& ClassName() const { return ClassInfo().Name(); }
  bool InheritsFrom(const TClassInfo& info) const { return ClassInfo().InheritsFrom(info); }

  // Copies source's state into this object through source.AssignTo; raises EConvertError
  // "Cannot assign a X to a Y" when neither side knows the other.
  virtual void Assign(const TPersistent& source);
  // The object that owns this one (a collection for its items), or nullptr.
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

// --- Generic access through a table entry. Kind mismatches are programming errors
// (EAssertionFailed); values that do not fit raise EPropertyError.
TPropValue GetPropValue(const TPersistent& obj, const TPropInfo& prop);
void SetPropValue(TPersistent& obj, const TPropInfo& prop, const TPropValue& value);
int64_t GetOrdProp(const TPersistent& obj,
                   const TPropInfo& prop);  // integer, int64, boolean, enumeration, set bits
void SetOrdProp(TPersistent& obj, const TPropInfo& prop, int64_t value);
double GetFloatProp(const TPersistent& obj, const TPropInfo& prop);
void SetFloatProp(TPersistent& obj, const TPropInfo& prop, double value);
std::string GetStrProp(const TPersistent& obj, const TPropInfo& prop);
void SetStrProp(TPersistent& obj, const TPropInfo& prop, const std::string& value);
// Object and collection properties: the nested object (owned by obj), or nullptr.
TPersistent* GetObjectProp(const TPersistent& obj, const TPropInfo& prop);
// Sets every writable value property that declares a default back to it.
void RestorePropertyDefaults(TPersistent& obj);

// --- The class registry: classes registered by name for creation by name.
// Registering is idempotent; another class under a name already taken raises EZelException.
void RegisterPersistentClass(const TClassInfo& info);
// Name compared ignoring ASCII case; nullptr when unknown.
const TClassInfo* FindPersistentClass(std::string_view name);
// nullptr when the name is unknown or the class cannot be created without arguments.
std::unique_ptr<TPersistent> CreatePersistent(std::string_view className);

namespace detail {

template <class C>
C& Downcast(const TPersistent& obj) {
  auto* p = dynamic_cast<const C*>(&obj);
  ZEL_ASSERT(p != nullptr, "property of another class used on " + obj.ClassName());
  return const_cast<C&>(*p);
}

template <class V>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TSet<E>> : std::true_type {
  using Enum = E;
};

template <class V>
struct IsUniquePtr : std::false_type {};
template <class D>
struct IsUniquePtr<std::unique_ptr<D>> : std::true_type {
  using Pointee = D;
};

// The persistent class behind an object-valued field or getter result, or void.
template <class V>
struct ObjectClassOf {
  using Type = void;
};
template <class V>
requires std::is_base_of_v<TPersistent, V>
struct ObjectClassOf<V> {
  using Type = V;
};
template <class D>
requires std::is_base_of_v<TPersistent, D>
struct ObjectClassOf<D*> {
  using Type = D;
};
template <class D>
requires std::is_base_of_v<TPersistent, D>
struct ObjectClassOf<std::unique_ptr<D>> {
  using Type = D;
};

template <class V>
constexpr bool kIsCharType =
    std::is_same_v<V, char> || std::is_same_v<V, wchar_t> || std::is_same_v<V, char8_t> ||
    std::is_same_v<V, char16_t> || std::is_same_v<V, char32_t>;

template <class V>
constexpr TPropertyKind ValueKind() {
  if constexpr (IsSet<V>::value) {
    return TPropertyKind::pkSet;
  } else if constexpr (std::is_same_v<V, bool>) {
    return TPropertyKind::pkBoolean;
  } else if constexpr (std::is_enum_v<V>) {
    static_assert(PublishedEnum<V>, "declare the enumeration's names with ZEL_PUBLISHED_ENUM");
    return TPropertyKind::pkEnumeration;
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(!kIsCharType<V>, "character properties are not supported; use an integer type");
    static_assert(sizeof(V) <= 4 || std::is_signed_v<V>, "unsigned 64-bit properties are not supported");
    return sizeof(V) <= 4 ? TPropertyKind::pkInteger : TPropertyKind::pkInt64;
  } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
    return TPropertyKind::pkFloat;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return TPropertyKind::pkString;
  } else {
    static_assert(!std::is_void_v<typename ObjectClassOf<V>::Type>,
                  "unsupported property type: use an integer, float, bool, std::string, published "
                  "enumeration, TSet or persistent object");
    return TPropertyKind::pkObject;
  }
}

// How a property is read: a data member or a const getter.
template <class M>
struct ReadTraits {
  static_assert(sizeof(M) == 0, "a property is read through a data member or a const getter");
};
template <class V, class C>
requires(!std::is_function_v<V>) struct ReadTraits<V C::*> {
  using Class = C;
  using Value = V;
  static const V& Get(const C& o, V C::*m) { return o.*m; }
  static V& Mutable(C& o, V C::*m) { return o.*m; }
  static constexpr bool kIsField = true;
};
template <class R, class C>
struct ReadTraits<R (C::*)() const> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
  static R Get(const C& o, R (C::*m)() const) { return (o.*m)(); }
  static constexpr bool kIsField = false;
  static constexpr bool kReturnsReference = std::is_reference_v<R>;
};
template <class R, class C>
struct ReadTraits<R (C::*)() const noexcept> : ReadTraits<R (C::*)() const> {
  static R Get(const C& o, R (C::*m)() const noexcept) { return (o.*m)(); }
};

// How a property is written: a setter taking the value (by value or const reference).
template <class M>
struct WriteTraits {
  static constexpr bool kIsSetter = false;
};
template <class R, class C, class A>
struct WriteTraits<R (C::*)(A)> {
  using Class = C;
  using Value = std::remove_cvref_t<A>;
  static constexpr bool kIsSetter = true;
};
template <class R, class C, class A>
struct WriteTraits<R (C::*)(A) noexcept> : WriteTraits<R (C::*)(A)> {};

template <class W>
concept PropSetter = WriteTraits<W>::kIsSetter;

template <class T>
std::unique_ptr<TPersistent> CreateInstance() {
  return std::make_unique<T>();
}

template <class V>
TPropValue ToPropValue(const V& v) {
  constexpr TPropertyKind kind = ValueKind<V>();
  if constexpr (kind == TPropertyKind::pkSet) {
    return static_cast<int64_t>(v.Bits());
  } else if constexpr (kind == TPropertyKind::pkFloat) {
    return static_cast<double>(v);
  } else if constexpr (kind == TPropertyKind::pkString) {
    return v;
  } else {
    return static_cast<int64_t>(v);
  }
}

[[noreturn]] void RaiseBadValue(const std::string& prop, const std::string& why);

template <class V>
V FromPropValue(const TPropValue& value, const std::string& prop) {
  constexpr TPropertyKind kind = ValueKind<V>();
  if constexpr (kind == TPropertyKind::pkFloat) {
    ZEL_ASSERT(std::holds_alternative<double>(value), "float property given a non-float value");
    const double d = std::get<double>(value);
    if constexpr (std::is_same_v<V, float>) {
      // Narrowing a finite double beyond float's range is undefined; refuse it.
      if (d == d && d > -std::numeric_limits<double>::infinity() &&
          d < std::numeric_limits<double>::infinity() &&
          (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max()))
        RaiseBadValue(prop, "out of range");
    }
    return static_cast<V>(d);
  } else if constexpr (kind == TPropertyKind::pkString) {
    ZEL_ASSERT(std::holds_alternative<std::string>(value), "string property given a non-string value");
    return std::get<std::string>(value);
  } else {
    ZEL_ASSERT(std::holds_alternative<int64_t>(value), "ordinal property given a non-ordinal value");
    const int64_t o = std::get<int64_t>(value);
    if constexpr (kind == TPropertyKind::pkSet) {
      const int count = EnumInfoOf<typename IsSet<V>::Enum>().Count();
      const uint64_t mask = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
      if ((static_cast<uint64_t>(o) & ~mask) != 0) RaiseBadValue(prop, "not a member of the set's type");
      return V::FromBits(static_cast<uint64_t>(o));
    } else if constexpr (kind == TPropertyKind::pkEnumeration) {
      if (o < 0 || o >= EnumInfoOf<V>().Count()) RaiseBadValue(prop, "not a value of the enumeration");
      return static_cast<V>(o);
    } else if constexpr (kind == TPropertyKind::pkBoolean) {
      if (o != 0 && o != 1) RaiseBadValue(prop, "not a Boolean");
      return o != 0;
    } else {
      bool fits;
      if constexpr (std::is_signed_v<V>)
        fits = o >= std::numeric_limits<V>::min() && o <= std::numeric_limits<V>::max();
      else
        fits = o >= 0 && static_cast<uint64_t>(o) <= std::numeric_limits<V>::max();
      if (!fits) RaiseBadValue(prop, "out of range");
      return static_cast<V>(o);
    }
  }
}

// Builds a class's table in place: the parent's properties, then those of T::Publish.
template <class T>
TClassInfo BuildClassInfo(std::string name);

}  // namespace detail

// Fills one class's table; handed to the class's static Publish function.
template <class T>
class TPublisher {
 public:
  // Read-only, or read and written through a field.
  template <class Read>
  TPublisher& Prop(std::string_view name, Read read) {
    return Add(name, read, nullptr, std::nullopt);
  }
  template <class Read>
  TPublisher& Prop(std::string_view name, Read read,
                   std::type_identity_t<typename detail::ReadTraits<Read>::Value> defaultValue) {
    return Add(name, read, nullptr, detail::ToPropValue(defaultValue));
  }
  // Read through a field or getter, written through a setter.
  template <class Read, detail::PropSetter Write>
  TPublisher& Prop(std::string_view name, Read read, Write write) {
    return Add(name, read, write, std::nullopt);
  }
  template <class Read, detail::PropSetter Write>
  TPublisher& Prop(std::string_view name, Read read, Write write,
                   std::type_identity_t<typename detail::ReadTraits<Read>::Value> defaultValue) {
    return Add(name, read, write, detail::ToPropValue(defaultValue));
  }

  // Declares the item class of collection class T.
  template <class Item>
  TPublisher& Items() {
    static_assert(T::kIsCollection, "only a collection class has an item class");
    FInfo.FItemClass = &Item::StaticClassInfo;
    return *this;
  }

 private:
  template <class U>
  friend TClassInfo detail::BuildClassInfo(std::string name);
  explicit TPublisher(TClassInfo& info) : FInfo(info) {}

  template <class Read, class Write>
  TPublisher& Add(std::string_view name, Read read, Write write, std::optional<TPropValue> defaultValue);

  TClassInfo& FInfo;
};

template <class T>
template <class Read, class Write>
TPublisher<T>& TPublisher<T>::Add(std::string_view name, Read read, Write write,
                                  std::optional<TPropValue> defaultValue) {
  using RT = detail::ReadTraits<Read>;
  using C = typename RT::Class;
  using V = typename RT::Value;
  static_assert(std::is_base_of_v<C, T>, "the property's field or getter belongs to another class");
  constexpr bool kHasSetter = !std::is_same_v<Write, std::nullptr_t>;

  TPropInfo prop;
  prop.FName = std::string(name);
  using Obj = typename detail::ObjectClassOf<V>::Type;

  if constexpr (!std::is_void_v<Obj>) {
    static_assert(!kHasSetter, "object properties are read-only: the owner keeps its nested object");
    if constexpr (!RT::kIsField) {
      static_assert(std::is_pointer_v<V> || RT::kReturnsReference,
                    "an object property's getter returns a pointer or a reference");
    }
    prop.FObjectClass = &std::remove_const_t<Obj>::StaticClassInfo;
    prop.FKind = Obj::kIsCollection ? TPropertyKind::pkCollection : TPropertyKind::pkObject;
    prop.FGetObject = [read](const TPersistent& obj) -> TPersistent* {
      C& o = detail::Downcast<C>(obj);
      if constexpr (RT::kIsField) {
        auto& v = RT::Mutable(o, read);
        if constexpr (std::is_pointer_v<V>) {
          return v;
        } else if constexpr (detail::IsUniquePtr<V>::value) {
          return v.get();
        } else {
          return &v;
        }
      } else if constexpr (std::is_pointer_v<V>) {
        return const_cast<std::remove_const_t<Obj>*>(RT::Get(o, read));
      } else {
        return const_cast<Obj*>(&RT::Get(o, read));
      }
    };
    ZEL_ASSERT(!defaultValue, "object properties have no default");
  } else {
    constexpr TPropertyKind kind = detail::ValueKind<V>();
    prop.FKind = kind;
    if constexpr (kind == TPropertyKind::pkEnumeration) {
      prop.FEnumInfo = &EnumInfoOf<V>();
    } else if constexpr (kind == TPropertyKind::pkSet) {
      prop.FEnumInfo = &EnumInfoOf<typename detail::IsSet<V>::Enum>();
    } else if constexpr (kind == TPropertyKind::pkBoolean) {
      prop.FEnumInfo = &BooleanEnumInfo();
    } else if constexpr (kind == TPropertyKind::pkInteger || kind == TPropertyKind::pkInt64) {
      prop.FMin = static_cast<int64_t>(std::numeric_limits<V>::min());
      prop.FMax = static_cast<int64_t>(std::numeric_limits<V>::max());
    }
    prop.FGet = [read](const TPersistent& obj) -> TPropValue {
      return detail::ToPropValue<V>(RT::Get(detail::Downcast<C>(obj), read));
    };
    const std::string propName = prop.FName;
    if constexpr (kHasSetter) {
      using WT = detail::WriteTraits<Write>;
      static_assert(std::is_base_of_v<typename WT::Class, T>,
                    "the property's setter belongs to another class");
      static_assert(std::is_same_v<typename WT::Value, V>,
                    "the setter takes another type than the property's field or getter gives");
      prop.FSet = [write, propName](TPersistent& obj, const TPropValue& value) {
        auto& o = detail::Downcast<typename WT::Class>(obj);
        (o.*write)(detail::FromPropValue<V>(value, propName));
      };
    } else if constexpr (RT::kIsField) {
      prop.FSet = [read, propName](TPersistent& obj, const TPropValue& value) {
        RT::Mutable(detail::Downcast<C>(obj), read) = detail::FromPropValue<V>(value, propName);
      };
    }
    if (defaultValue) prop.FDefault = std::move(defaultValue);
  }
  FInfo.AddProperty(std::move(prop));
  return *this;
}

namespace detail {
template <class T>
TClassInfo BuildClassInfo(std::string name) {
  using Parent = typename T::Inherited;
  static_assert(std::is_base_of_v<Parent, T> && !std::is_same_v<Parent, T>,
                "ZEL_PERSISTENT names the class and its direct persistent parent");
  TClassInfo::TFactory factory = nullptr;
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) factory = &CreateInstance<T>;
  // Guaranteed elision: the table is built where it will live, so its address is final.
  return TClassInfo(std::move(name), &Parent::StaticClassInfo(), factory, [](TClassInfo& info) {
    if constexpr (requires(TPublisher<T> & p) { T::Publish(p); }) {
      TPublisher<T> publisher(info);
      T::Publish(publisher);
    }
  });
}
}  // namespace detail

}  // namespace zel

// Declares T's published-property table (parent: Parent's table). Put it first in the class
// body; it leaves the access at public. Every persistent class needs it, otherwise it reports
// its parent's class name.
#define ZEL_PERSISTENT(T, Parent)                                               \
 public:                                                                        \
  using Inherited = Parent;                                                     \
  static const ::zel::TClassInfo& StaticClassInfo() {                           \
    static const ::zel::TClassInfo info = ::zel::detail::BuildClassInfo<T>(#T); \
    return info;                                                                \
  }                                                                             \
  const ::zel::TClassInfo& ClassInfo() const override {                         \
    return StaticClassInfo();                                                   \
  }
