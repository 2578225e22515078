#pragma once
// Delphi-style formatting with typed arguments. Translators supply the format strings, so
// they are never handed to printf: every specifier is checked against the type of the
// argument it takes, and a bad format raises EConvertError instead of reading past the
// arguments. Numbers are always written in the en-US form (point as decimal separator,
// comma as thousands separator) whatever the process locale. Any thread may call.
//
//   Format("%s has %d items", {name, count})
//
// Specifier: "%" [index ":"] ["-"] [width] ["." precision] type, where index, width and
// precision may be "*" (taken from the next argument, which must be an integer).
// Types: d u x (integers; precision = least digits), e f g n m (floating point;
// precision = digits), p (pointer), s (text, char or bool; precision = most characters),
// c (a char, or an integer as a Unicode code point).
// "%%" writes one "%".

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

// One argument of Format. It refers to text it was made from without copying it, so it
// must not outlive the expression that created it.
class TVarRec {
 public:
  enum TKind : uint8_t { vkSigned, vkUnsigned, vkFloat, vkBool, vkChar, vkString, vkPointer };

  template <std::signed_integral T>
  requires(!std::same_as<T, char>) TVarRec(T v) : FKind(vkSigned), FBits(sizeof(T)), FInt(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TVarRec(T v)
      : FKind(vkUnsigned), FBits(sizeof(T)), FUInt(v) {}
  TVarRec(bool v) : FKind(vkBool), FInt(v ? 1 : 0) {}
  TVarRec(char v) : FKind(vkChar), FChar(v) {}
  TVarRec(float v) : FKind(vkFloat), FFloat(v) {}
  TVarRec(double v) : FKind(vkFloat), FFloat(v) {}
  TVarRec(long double v) : FKind(vkFloat), FFloat(static_cast<double>(v)) {}
  TVarRec(const char* v) : FKind(vkString), FText(v ? std::string_view(v) : std::string_view()) {}
  TVarRec(const std::string& v) : FKind(vkString), FText(v) {}
  TVarRec(std::string_view v) : FKind(vkString), FText(v) {}
  template <typename T>
  requires(!std::same_as<std::remove_cv_t<T>, char>) TVarRec(T* v) : FKind(vkPointer), FPointer(v) {}
  TVarRec(std::nullptr_t) : FKind(vkPointer), FPointer(nullptr) {}

  TKind Kind() const { return FKind; }
  int Bytes() const { return FBits; }  // size of the integer type it was made from
  int64_t AsSigned() const { return FInt; }
  uint64_t AsUnsigned() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  char AsChar() const { return FChar; }
  std::string_view AsText() const { return FText; }
  const void* AsPointer() const { return FPointer; }

 private:
  TKind FKind;
  uint8_t FBits = 0;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    char FChar;
    const void* FPointer;
  };
  std::string_view FText;  // borrowed
};

std::string Format(std::string_view fmt, std::span<const TVarRec> args);
inline std::string Format(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return Format(fmt, std::span<const TVarRec>(args.begin(), args.size()));
}

// A floating-point value in the en-US form with up to 15 significant digits, fixed unless
// the value needs an exponent ("0.1", "1234.5", "1E20", "1E-5"), like the class library's
// FloatToStr. For files.
std::string FloatToStrUS(double value);
// Reads an en-US number ("1234.5", "-1.5E3", blanks around allowed); false when the text is
// not one.
bool TryStrToFloatUS(std::string_view text, double& value);

// Integer texts as the class library reads them: optional sign, decimal or "$"/"0x"
// hexadecimal, blanks around allowed; false on anything else or on overflow.
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace zel
