/*
 * Holds raw bytes and converts them to and from text, decimal and hexadecimal listings, and packed
 * decimal dates. GetBytesText and SetBytesText form a pair that round-trips the bytes as plain
 * hexadecimal digits, whereas the two numeric listings have no reader here.
 */
#include "bluray/hd_byte_collection.h"

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"

namespace zel {

std::string THDByteCollection::ToString() const {
  return std::string(FBytes.begin(), FBytes.end());
}

// Each number has a space before it, the first included: bytes 1 and 255 give " 1 255".
std::string THDByteCollection::toNumericString() const {
  std::string s;
  for (uint8_t b : FBytes) s += fmt::format(" {}", b);
  return s;
}

std::string THDByteCollection::toHexaNumericString(int tabSize) const {
  std::string s;
  for (size_t i = 0; i < FBytes.size(); ++i) {
    s += fmt::format(" {:02X}", FBytes[i]);
    if (i > 0 && i % 16 == 0) s += "\r" + std::string(static_cast<size_t>(std::max(0, tabSize + 4)), ' ');
  }
  return s;
}

void THDByteCollection::fromString(std::string_view text) {
  FBytes.assign(text.begin(), text.end());
}

// Appends seven bytes without clearing, unlike fromString, so toDate finds this date only if the
// collection was empty before. Each byte holds two decimal digits: the year 2009 becomes 0x20 0x09
// and minute 59 becomes 0x59. Milliseconds are dropped.
void THDByteCollection::fromDate(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  const auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
  for (int v : {year / 100, year % 100, month, day, hour, minute, second}) FBytes.push_back(bcd(v));
}

TDateTime THDByteCollection::toDate() const {
  int v[7];
  for (int i = 0; i < 7; ++i) {
    // Missing bytes count as zero, so a time may be cut short, but without a month and day the
    // date encoding fails and raises.
    const uint8_t b = i < Count() ? FBytes[static_cast<size_t>(i)] : 0;
    if ((b >> 4) > 9 || (b & 15) > 9)
      Raise<EConvertError>(fmt::format("'{:02X}' is not a valid integer value", b));
    v[i] = (b >> 4) * 10 + (b & 15);
  }
  TDateTime result;
  TDateTime time;
  if (!TryEncodeDate(v[0] * 100 + v[1], v[2], v[3], result) || !TryEncodeTime(v[4], v[5], v[6], 0, time))
    Raise<EConvertError>("Invalid argument to date encode");
  return result + time;
}

void THDByteCollection::Assign(const TPersistent& source) {
  // Another kind of source copies nothing, as the file classes expect of their blobs.
  if (const auto* src = dynamic_cast<const THDByteCollection*>(&source)) FBytes = src->FBytes;
}

std::string THDByteCollection::GetBytesText() const {
  std::string s;
  s.reserve(FBytes.size() * 2);
  for (uint8_t b : FBytes) s += fmt::format("{:02X}", b);
  return s;
}

// Builds the bytes aside, so a character that is not a hexadecimal digit leaves the old content
// untouched. An odd last digit is ignored: "0AFF3" gives 0x0A and 0xFF. Empty text empties the
// collection.
void THDByteCollection::SetBytesText(std::string text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  FBytes = std::move(bytes);
}

}  // namespace zel
