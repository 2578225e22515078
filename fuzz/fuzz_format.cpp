// Hostile format strings and named templates (translators write them), and the small readers
// of outside bytes beside them: EBML variable-size integers, stream strings and number texts.
// Format may raise EConvertError and nothing else; SafeFormat never raises.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/stream.h"
#include "foundation/various_utils.h"

namespace {

// Runs both formatters on the same input. Only Format stands inside the try, and only
// EConvertError is caught there, so another exception type from it, or any exception at all from
// SafeFormat, escapes and ends the run as a crash.
void CheckFormat(const std::string& fmt, const std::vector<zel::TVarRec>& args) {
  try {
    (void)zel::Format(fmt, args);
  } catch (const zel::EConvertError&) {
  }
  (void)zel::SafeFormat(fmt, args);
}

// Feeds text to the three readers, whose answers are free, then sends i and d through their
// writers and demands that the readers take the result back.
void CheckNumberTexts(const std::string& text, double d, int64_t i) {
  int64_t n = 0;
  int32_t n32 = 0;
  double f = 0;
  (void)zel::TryStrToInt64(text, n);
  (void)zel::TryStrToInt(text, n32);
  (void)zel::TryStrToFloatUS(text, f);
  // What the writers give, the readers read back.
  if (!zel::TryStrToInt64(std::to_string(i), n) || n != i) std::abort();
  // NaN and the infinities are left out: the round trip is asked of finite values only.
  if (std::isfinite(d)) {
    const std::string s = zel::FloatToStrUS(d);
    double back = 0;
    if (!zel::TryStrToFloatUS(s, back)) std::abort();
    // Compares texts, not doubles: back may differ from d if the text holds fewer digits, but
    // writing back must give the same text again.
    const std::string again = zel::FloatToStrUS(back);
    if (again != s) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> texts;  // kept alive while the arguments refer to them
  // Room for the largest count, 8, so push_back never reallocates. A reallocation would move the
  // strings and leave earlier arguments referring to freed ones.
  texts.reserve(8);
  std::vector<zel::TVarRec> args;
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
        args.emplace_back(in.ConsumeIntegral<int32_t>());
        break;
      case 1:
        args.emplace_back(in.ConsumeIntegral<int64_t>());
        break;
      case 2:
        args.emplace_back(in.ConsumeIntegral<uint32_t>());
        break;
      case 3:
        args.emplace_back(in.ConsumeIntegral<uint64_t>());
        break;
      case 4:
        args.emplace_back(in.ConsumeFloatingPoint<double>());
        break;
      case 5:
        args.emplace_back(in.ConsumeBool());
        break;
      case 6:
        args.emplace_back(in.ConsumeIntegral<char>());
        break;
      case 7:
        args.emplace_back(static_cast<const void*>(data));
        break;
      case 8:
        args.emplace_back(in.ConsumeIntegral<int16_t>());
        break;
      // Reached for 9 alone, since the range includes both its ends.
      default:
        texts.push_back(in.ConsumeRandomLengthString(64));
        args.emplace_back(texts.back());
        break;
    }
  }
  const double d = in.ConsumeFloatingPoint<double>();
  const int64_t i = in.ConsumeIntegral<int64_t>();
  std::vector<std::string> values;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
    values.push_back(in.ConsumeRandomLengthString(16));
  const std::string bytes = in.ConsumeRandomLengthString(256);
  // Takes all that is left of the input, so it must come after every other draw.
  const std::string fmt = in.ConsumeRemainingBytesAsString();

  CheckFormat(fmt, args);
  (void)zel::FormatNamed(fmt, values);
  CheckNumberTexts(fmt, d, i);
  (void)zel::CompareVersionStrings(fmt, bytes);
  (void)zel::SecondsToHMS(d);
  (void)zel::SecondsToMS(d);

  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = p + bytes.size();
  // Reads bytes as integers laid end to end until one is refused. A length below 1 aborts, so each
  // pass moves p forward and the loop ends.
  while (p < end) {
    uint64_t value = 0;
    int length = 0;
    if (!zel::ReadEbmlVarInt(p, end, value, length)) break;
    // Checked before p moves, so p cannot pass end: with 3 bytes left, a length of 4 aborts.
    if (length < 1 || length > 9 || length > end - p) std::abort();
    p += length;
  }

  zel::TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  // A marker value, by which a failed read that still touched s is noticed.
  std::string s = "unchanged";
  if (zel::ReadStreamString(stream, s)) {
    zel::TMemoryStream copy;
    if (!zel::WriteStreamString(copy, s)) std::abort();
  } else if (s != "unchanged") {
    std::abort();  // a failed read leaves the text alone
  }
  return 0;
}
