/*
 * Keeps a tag frame's value as raw little-endian bytes with a type and converts it when asked.
 * set_data_type sizes and zeroes the buffer, and set_data then fills it; set_data_place records
 * only where the bytes lie in the file, and ReadDataPlace can fetch them from a stream. The
 * numeric accessors rest on DataInt64 and the text ones on DataText, with floating-point types
 * read directly where a fraction matters.
 */
#include "player/tags/base_tag_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

template <typename T>
T LoadLe(const uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);  // little-endian host
  return v;
}

// Fractional part dropped toward zero; NaN gives 0 and the range ends saturate.
int64_t Truncate(double v) {
  // NaN fails both comparisons below, so it must be caught first. The limits are 2^63 and its
  // negative, because casting a double outside the int64_t range is undefined.
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A whole number as the runtime reads one: optional sign, decimal digits or "$"/"0x" and hex
// digits, inside the 32-bit range; false for anything else.
bool ParseWhole32(std::string_view s, int32_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
  // The whole rest must be digits, so "12 " and "12ab" are refused although leading blanks are
  // allowed.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (neg) v = -v;
  // Hex text may spell a 32-bit pattern: "$FFFFFFFF" becomes -1, while the decimal 4294967295 is
  // refused by the range test. The sign has been applied already, so "-$FFFFFFFF" does not wrap
  // and is refused too.
  if (base == 16 && v > INT32_MAX && v <= UINT32_MAX) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The given size counts only for types without a fixed width, such as strings.
size_t FixedSize(FrameDataType type, size_t given) {
  switch (type) {
    case DT_NONE:
      return 0;
    case DT_BOOL:
    case DT_BYTE:
      return 1;
    case DT_WORD:
      return 2;
    case DT_DWORD:
    case DT_SINGLE:
      return 4;
    case DT_QWORD:
    case DT_DOUBLE:
      return 8;
    case DT_GUID:
      return 16;
    default:
      return given;
  }
}

// The slack ends a string that has no terminator and completes an odd last byte: 41 00 42 reads as
// "AB", the 42 being paired with a zero from here.
constexpr size_t kSlack = 16;  // zero bytes kept beyond the data

}  // namespace

// Needs 16 readable bytes. The first three fields are little-endian and the last eight bytes keep
// their order, so 33 22 11 00 at the start prints as 00112233.
TTagGuid TTagGuid::FromBytes(const uint8_t* p) {
  TTagGuid g;
  g.D1 = LoadLe<uint32_t>(p);
  g.D2 = LoadLe<uint16_t>(p + 4);
  g.D3 = LoadLe<uint16_t>(p + 6);
  std::memcpy(g.D4, p + 8, 8);
  return g;
}

std::string GuidToString(const TTagGuid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

bool StringToGuid(std::string_view t, TTagGuid& g) {
  // A failure at any point leaves the null GUID, since the parsed value is assigned only at the
  // end.
  g = TTagGuid{};
  // 32 digits, four hyphens and two braces make 38.
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  uint8_t bytes[16];
  size_t pos = 1;
  int b = 0;
  for (int gi = 0; gi < 5; ++gi) {
    if (gi > 0 && t[pos++] != '-') return false;
    for (int k = 0; k < kGroups[gi]; k += 2, pos += 2) {
      unsigned v = 0;
      auto [end, ec] = std::from_chars(t.data() + pos, t.data() + pos + 2, v, 16);
      if (ec != std::errc() || end != t.data() + pos + 2) return false;
      bytes[b++] = static_cast<uint8_t>(v);
    }
  }
  if (pos != 37) return false;
  TTagGuid r;
  // Text has the highest digits first, so the fields are put together by shifts; FromBytes would
  // reverse their bytes.
  r.D1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  r.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  r.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(r.D4, bytes + 8, 8);
  g = r;
  return true;
}

bool ReadDataPlace(TStream& S, const TDataPlace& place, size_t limit, std::string& out) {
  out.clear();
  if (place.Offset < 0 || place.Size <= 0 || place.Stored < 0) return false;
  // Unsynchronised, the data takes at least half its stored bytes.
  const int64_t fewest = place.Stored == 0 ? place.Size : std::min(place.Size, (place.Stored + 1) / 2);
  // Refuses a hopeless size before reading. With Stored 5 and Size 100, at least 3 bytes come out
  // (FF 00 FF 00 FF), so a limit of 2 fails here and a limit of 3 goes on.
  if (uint64_t(fewest) > limit) return false;
  if (S.Seek(place.Offset, TSeekOrigin::soBeginning) != place.Offset) return false;
  const int64_t stored = place.Stored == 0 ? place.Size : place.Stored;
  std::vector<uint8_t> chunk;
  // Lives outside the chunk loop so that an FF ending one chunk still pairs with a 00 starting the
  // next.
  uint8_t previous = 0;  // the last byte stored
  for (int64_t left = stored; left > 0 && out.size() < uint64_t(place.Size);) {
    // Reading at most 1 MiB at a time keeps memory in step with the bytes really present, not with
    // the size claimed.
    chunk.resize(size_t(std::min<int64_t>(left, 1 << 20)));
    const int32_t got = S.Read(chunk.data(), int32_t(chunk.size()));
    // A stream that ends early is no failure: the result is still true and `out` may be shorter
    // than place.Size.
    if (got <= 0) break;
    left -= got;
    if (place.Stored == 0) {
      out.append(reinterpret_cast<const char*>(chunk.data()), size_t(got));
      continue;
    }
    for (int32_t i = 0; i < got && out.size() < uint64_t(place.Size); ++i) {
      const uint8_t b = chunk[size_t(i)];
      if (!(b == 0x00 && previous == 0xFF)) out.push_back(char(b));
      // Follows the stored bytes, not the output: in FF 00 00 the first 00 is dropped and the
      // second kept.
      previous = b;
    }
    // Only unsynchronised data can get here over the limit, as plain data had its full size
    // checked above.
    if (out.size() > limit) {
      out.clear();
      return false;
    }
  }
  return true;
}

TBaseTagFrame::TBaseTagFrame(const char* tag_class) : Ftag_class(tag_class) {}
TBaseTagFrame::~TBaseTagFrame() = default;

std::string TBaseTagFrame::lang() const {
  return ValidUtf8(Flang);
}
std::string TBaseTagFrame::value() const {
  return ValidUtf8(Fvalue);
}
std::string TBaseTagFrame::name() const {
  return ValidUtf8(Fname);
}

bool TBaseTagFrame::set_data_type(FrameDataType type, size_t size) {
  Fdata_type = type;
  // A frame has either its bytes or a place in the file, so setting a type drops an earlier place.
  Fdata_place = {};
  Fdata_size = FixedSize(type, size);
  Fdata.assign(Fdata_size + kSlack, 0);
  return true;
}

void TBaseTagFrame::set_data(FrameDataType type, const void* bytes, size_t size) {
  set_data_type(type, size);
  // Short input leaves the high bytes zero (34 12 as DT_DWORD is 4660) and excess bytes are cut.
  // The source must not point into Fdata, which has just been overwritten.
  if (Fdata_size) std::memcpy(Fdata.data(), bytes, std::min(size, Fdata_size));
}

void TBaseTagFrame::set_data_place(FrameDataType type, TDataPlace place) {
  set_data_type(type, 0);
  // Must follow set_data_type, which clears the place.
  Fdata_place = place;
}

std::string TBaseTagFrame::DataText() const {
  // Without data bytes the frame's text value answers instead.
  if (Fdata_size == 0) return Fvalue;
  std::u16string text;
  for (size_t i = 0; i + 1 < Fdata.size(); i += 2) {
    char16_t c = static_cast<char16_t>(Fdata[i] | (Fdata[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

int64_t TBaseTagFrame::DataInt64() const {
  const uint8_t* p = Fdata.data();
  switch (Fdata_type) {
    case DT_BOOL:
    case DT_BYTE:
      return p[0];
    case DT_WORD:
      return LoadLe<uint16_t>(p);
    case DT_DWORD:
      // Signed, unlike the byte and word cases: FF FF FF FF gives -1, but FF FF as DT_WORD gives
      // 65535.
      return LoadLe<int32_t>(p);
    case DT_QWORD:
      return LoadLe<int64_t>(p);
    case DT_SINGLE:
      return Truncate(LoadLe<float>(p));
    case DT_DOUBLE:
      return Truncate(LoadLe<double>(p));
    case DT_STRING: {
      int32_t v = 0;
      return ParseWhole32(DataText(), v) ? v : 0;
    }
    default:
      return 0;
  }
}

bool TBaseTagFrame::data_as_bool() const {
  switch (Fdata_type) {
    case DT_SINGLE:
      // Compared as a float because DataInt64 would cut 0.5 to 0 and so to false.
      return LoadLe<float>(Fdata.data()) != 0;
    case DT_DOUBLE:
      return LoadLe<double>(Fdata.data()) != 0;
    case DT_STRING: {
      std::string t = AsciiLowerCase(DataText());
      return t == "true" || t == "on" || t == "yes" || DataInt64() != 0;
    }
    default:
      return DataInt64() != 0;
  }
}

uint8_t TBaseTagFrame::data_as_byte() const {
  // Keeps the low bits only, as the other narrowing accessors do: 300 becomes 44.
  return static_cast<uint8_t>(DataInt64());
}
uint16_t TBaseTagFrame::data_as_word() const {
  return static_cast<uint16_t>(DataInt64());
}
int32_t TBaseTagFrame::data_as_int() const {
  return static_cast<int32_t>(DataInt64());
}
int64_t TBaseTagFrame::data_as_int64() const {
  return DataInt64();
}

double TBaseTagFrame::data_as_double() const {
  switch (Fdata_type) {
    case DT_SINGLE:
      return LoadLe<float>(Fdata.data());
    case DT_DOUBLE:
      return LoadLe<double>(Fdata.data());
    default:
      return static_cast<double>(DataInt64());
  }
}

float TBaseTagFrame::data_as_single() const {
  return static_cast<float>(data_as_double());
}

TTagGuid TBaseTagFrame::data_as_guid() const {
  TTagGuid g;
  if (Fdata_type == DT_GUID) return TTagGuid::FromBytes(Fdata.data());
  if (Fdata_type == DT_STRING) StringToGuid(AsciiLowerCase(DataText()), g);  // null when not a GUID
  return g;
}

std::string TBaseTagFrame::data_as_string() const {
  switch (Fdata_type) {
    case DT_BOOL:
      return Fdata[0] ? "true" : "false";
    case DT_BYTE:
    case DT_WORD:
    case DT_DWORD:
    case DT_QWORD:
      return std::to_string(DataInt64());
    case DT_GUID:
      return GuidToString(TTagGuid::FromBytes(Fdata.data()));
    case DT_SINGLE:
    case DT_DOUBLE: {
      char buf[32];
      // Gives the shortest text that reads back as the same double. A single is widened first, so
      // 0.1 stored as DT_SINGLE prints as 0.10000000149011612.
      auto r = std::to_chars(buf, buf + sizeof buf, data_as_double());
      return std::string(buf, r.ptr);
    }
    case DT_STRING:
      return DataText();
    default:
      return {};
  }
}

bool TBaseTagFrame::match(std::string_view aName) const {
  // Compares the stored bytes exactly, letter case included, not the text name() returns.
  return Fname == aName;
}

std::unique_ptr<TMemoryStream> TBaseTagFrame::get_data() const {
  if (Fdata_size == 0) return nullptr;
  return std::make_unique<TMemoryStream>(std::vector<uint8_t>(Fdata.begin(), Fdata.begin() + Fdata_size));
}

std::string_view TBaseTagFrame::data_bytes() const {
  // A view into the frame's own buffer, valid only until the data is next set.
  return {reinterpret_cast<const char*>(Fdata.data()), Fdata_size};
}

int64_t TBaseTagFrame::copy_data(void* dst) const {
  // A null dst just asks for the size; otherwise the caller must provide that many bytes.
  if (dst && Fdata_size) std::memcpy(dst, Fdata.data(), Fdata_size);
  return static_cast<int64_t>(Fdata_size);
}

int TBaseTagFrame::LineNumber(const TStringList& list, int index) {
  return static_cast<int>(reinterpret_cast<intptr_t>(list.GetObject(index)));
}

void TBaseTagFrame::AddNumberedLine(TStringList& list, std::string_view line, int number) {
  // The number itself sits in the object slot, so it must not be dereferenced or deleted;
  // LineNumber turns it back.
  list.AddObject(line, reinterpret_cast<void*>(static_cast<intptr_t>(number)));
}

}  // namespace zel
