#pragma once
// Names of enumeration values, for enumerations that published properties use, and TSet, the
// set type over such an enumeration. Declare the names once, right after the enumeration:
//
//   enum EImageRotation : uint8_t { ROTATE_NONE, ROTATE_LEFT, ROTATE_RIGHT, ROTATE_180 };
//   ZEL_PUBLISHED_ENUM(EImageRotation, ROTATE_NONE, ROTATE_LEFT, ROTATE_RIGHT, ROTATE_180)
//
// The names are the identifiers themselves, and the compiler checks that they are the values
// 0, 1, 2... in order, so a table cannot drift from its enumeration. Read-only after first use;
// any thread may call.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zel {

class TEnumInfo {
 public:
  // members: the identifiers separated by commas, as the macro's stringised argument list.
  TEnumInfo(std::string_view typeName, std::string_view members);

  const std::string& TypeName() const { return FTypeName; }
  int Count() const { return static_cast<int>(FNames.size()); }
  // Empty for an ordinal outside 0 .. Count - 1.
  const std::string& Name(int64_t ordinal) const;
  // The ordinal of a name compared ignoring ASCII case, -1 when no member has it.
  int Value(std::string_view name) const;

 private:
  std::string FTypeName;
  std::vector<std::string> FNames;
};

// The names of Boolean values: False, True.
const TEnumInfo& BooleanEnumInfo();

namespace detail {
template <class E, size_t N>
constexpr bool DenseFromZero(const E (&values)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (static_cast<int64_t>(values[i]) != static_cast<int64_t>(i)) return false;
  return N > 0;
}
}  // namespace detail

// True for enumerations declared with ZEL_PUBLISHED_ENUM (found by argument-dependent lookup).
template <class E>
concept PublishedEnum = std::is_enum_v<E> && requires(E e) {
  { PublishedEnumInfo(e) } -> std::same_as<const TEnumInfo&>;
};

template <PublishedEnum E>
const TEnumInfo& EnumInfoOf() {
  return PublishedEnumInfo(E{});
}

// A set of members of a published enumeration of at most 64 members (a Delphi "set of").
template <PublishedEnum E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) Include(m);
  }
  static constexpr TSet FromBits(uint64_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }

  constexpr uint64_t Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr void Include(E m) { FBits |= Bit(m); }
  constexpr void Exclude(E m) { FBits &= ~Bit(m); }

  constexpr TSet operator|(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator&(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr bool operator==(const TSet&) const = default;

 private:
  static constexpr uint64_t Bit(E m) {
    const auto ordinal = static_cast<uint64_t>(m);
    return ordinal < 64 ? uint64_t{1} << ordinal : 0;
  }
  uint64_t FBits = 0;
};

}  // namespace zel

// Declares the value names of enumeration E (at namespace scope, in E's namespace). List every
// value in declaration order; the values must run 0, 1, 2...
#define ZEL_PUBLISHED_ENUM(E, ...)                                                                     \
  inline const ::zel::TEnumInfo& PublishedEnumInfo(E) {                                                \
    using enum E;                                                                                      \
    static constexpr E kValues[] = {__VA_ARGS__};                                                      \
    static_assert(::zel::detail::DenseFromZero(kValues), #E ": list its values in declaration order"); \
    static_assert(std::size(kValues) <= 256, #E ": a published enumeration has at most 256 values");   \
    static const ::zel::TEnumInfo info(#E, #__VA_ARGS__);                                              \
    return info;                                                                                       \
  }
