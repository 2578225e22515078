#pragma once
// An opaque run of bytes of a navigation file (maker data, extension blobs, raw attributes).
// The bytes live in one array, not one collection item per byte: a file of 64 MiB could
// otherwise build a model of gigabytes. Published as one hexadecimal text ("Bytes").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class THDByteCollection : public TPersistent {
  ZEL_PERSISTENT(THDByteCollection, TPersistent)
  static void Publish(TPublisher<THDByteCollection>& p) {
    p.Prop("Bytes", &THDByteCollection::GetBytesText, &THDByteCollection::SetBytesText);
  }

  THDByteCollection() = default;

  int Count() const { return static_cast<int>(FBytes.size()); }
  uint8_t Items(int index) const { return FBytes.at(static_cast<size_t>(index)); }
  void SetItem(int index, uint8_t value) { FBytes.at(static_cast<size_t>(index)) = value; }
  void add(uint8_t value) { FBytes.push_back(value); }
  void addInit(uint8_t value) { FBytes.push_back(value); }
  void Clear() { FBytes.clear(); }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::vector<uint8_t>& Bytes() { return FBytes; }

  // One character per byte, the character code being the byte.
  std::string ToString() const;
  // A blank and the decimal value of every byte.
  std::string toNumericString() const;
  // A blank and two upper-case hexadecimal digits per byte; after the bytes of index 16, 32,
  // 48 ... a carriage return and tabSize + 4 blanks.
  std::string toHexaNumericString(int tabSize) const;
  // Replaces the bytes with the low 8 bits of every character.
  void fromString(std::string_view text);
  // Appends seven BCD bytes: century, year in the century, month, day, hour, minute, second.
  void fromDate(TDateTime value);
  // Reads the seven BCD bytes back; raises EConvertError when a byte is not two decimal digits
  // or the date does not exist.
  TDateTime toDate() const;

  void Assign(const TPersistent& source) override;

 private:
  std::string GetBytesText() const;
  void SetBytesText(std::string text);

  std::vector<uint8_t> FBytes;
};

}  // namespace zel
