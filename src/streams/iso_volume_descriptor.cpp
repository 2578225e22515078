/*
 * Holds a volume descriptor as raw bytes and reads or writes its fields in place at fixed offsets.
 * SearchIsoVolume leaves the stream at the start of a descriptor, from where ReadFromStream loads
 * 2048 bytes. The Joliet mark inside the bytes decides whether text fields hold one or two bytes
 * per character, so it has to be set before text is read or written. ReadDate and WriteDate share
 * a zone offset kept in quarter hours. The free functions at the end turn host names into names
 * that fit ISO 9660 limits.
 */
#include "streams/iso_volume_descriptor.h"

#include <cstring>

#include <fmt/format.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/iso_charset_error.h"
#include "streams/udf_descriptors.h"

namespace zel {

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The cast keeps bytes above 127 from being sign-extended into wrong code points.
  for (char c : bytes) AppendUtf8(out, static_cast<uint8_t>(c));
  return out;
}

std::string Utf8ToLatin1(std::string_view text) {
  std::string out;
  // A character beyond the 16-bit range is two UTF-16 units and so becomes two question marks.
  for (char16_t c : Utf8ToUtf16(text)) out.push_back(c > 255 ? '?' : static_cast<char>(c));
  return out;
}

TIsoVD::TIsoVD() {
  SetVolumeDescriptorType(1);
  IsoVD[6] = 1;
  // Quarter hours, as the date fields store it: two hours ahead of UTC is 120 / 15 = 8.
  FTimeBiais = static_cast<int8_t>(LocalUtcOffsetMinutes() / 15);
}

// SourceData must hold at least as many bytes as IsoVD. The copy replaces the defaults, except for
// the zone offset, which lives outside the bytes.
TIsoVD::TIsoVD(const uint8_t* SourceData) : TIsoVD() {
  std::memcpy(IsoVD.data(), SourceData, IsoVD.size());
}

void TIsoVD::Clear() {
  IsoVD.fill(0);
}

// Writes the "CD001" mark as well, without which ReadFromStream would reject the descriptor.
void TIsoVD::SetVolumeDescriptorType(uint8_t v) {
  IsoVD[0] = v;
  std::memcpy(IsoVD.data() + 1, "CD001", 5);
}

void TIsoVD::SetBoot(bool v) {
  if (v) SetVolumeDescriptorType(0);
}

uint32_t TIsoVD::Le32(int at) const {
  return Le16(at) | (static_cast<uint32_t>(Le16(at + 2)) << 16);
}
uint32_t TIsoVD::Be32(int at) const {
  // The top byte is widened to unsigned before the shift, since it could otherwise reach the sign
  // bit of an int.
  return (static_cast<uint32_t>(IsoVD[at]) << 24) | (IsoVD[at + 1] << 16) | (IsoVD[at + 2] << 8) | IsoVD[at + 3];
}
void TIsoVD::PutLe32(int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) IsoVD[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void TIsoVD::PutBe32(int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) IsoVD[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Stores the value little-endian, then big-endian: 0x0102 becomes 02 01 01 02.
void TIsoVD::Both16(int at, uint16_t v) {
  IsoVD[at] = static_cast<uint8_t>(v);
  IsoVD[at + 1] = static_cast<uint8_t>(v >> 8);
  IsoVD[at + 2] = static_cast<uint8_t>(v >> 8);
  IsoVD[at + 3] = static_cast<uint8_t>(v);
}
void TIsoVD::Both32(int at, uint32_t v) {
  PutLe32(at, v);
  PutBe32(at + 4, v);
}

bool TIsoVD::ReadFromStream(TStream& S) {
  const int64_t start = S.GetPosition();
  uint8_t head[6];
  if (S.Read(head, 6) == 6 && std::memcmp(head + 1, "CD001", 5) == 0) {
    std::memcpy(IsoVD.data(), head, 6);
    if (S.Read(IsoVD.data() + 6, 2042) == 2042) return true;
  }
  // A wrong mark and a short read end alike: the bytes are zeroed and the stream goes back to
  // where it was.
  Clear();
  S.SetPosition(start);
  return false;
}

bool TIsoVD::SearchIsoVolume(TStream& S, int aVolumeIndex) {
  int index = -1;
  for (int j = 0; j <= 300; ++j) {
    const int64_t at = ScanFromOffset + static_cast<int64_t>(j) * PhysicalSectorSize;
    if (S.Seek(at, TSeekOrigin::soBeginning) != at) continue;
    uint8_t buf[64];
    if (S.Read(buf, 64) != 64) continue;
    int found = -1;
    // The type byte precedes the mark, so the search starts at 1; 58 is the last start tried
    // within the 64 bytes. Finding the mark off the sector start copes with raw sectors: after a
    // 16-byte header it is at 17, giving an offset of 16.
    for (int i = 1; i <= 58; ++i)
      if (std::memcmp(buf + i, "CD001", 5) == 0) {
        found = i;
        break;
      }
    if (found < 0) continue;
    FSectorOffset = found - 1;
    S.SetPosition(at + FSectorOffset);
    const uint8_t type = buf[found - 1];
    // Type 255 terminates the descriptor set, so nothing further is looked at.
    if (type == 255) return false;
    // A primary descriptor restarts the count at 0, and types 0, 2 and 3 advance it. In the
    // sequence 1, 0, 2 the last one therefore has index 2.
    if (type == 1)
      index = 0;
    else if (type <= 3)
      ++index;
    else
      continue;
    if (index == aVolumeIndex) return true;
  }
  return false;
}

void TIsoVD::BuildEmptyRootDirectoryRecord() {
  uint8_t* r = pRoot();
  std::memset(r, 0, 34);
  r[0] = 34;
  // If the clock value can't be decoded, the date bytes keep the zeros from the memset.
  try {
    const TDateTimeParts d = DecodeDateTime(zel::Now());
    r[18] = static_cast<uint8_t>(d.Year - 1900);
    r[19] = static_cast<uint8_t>(d.Month);
    r[20] = static_cast<uint8_t>(d.Day);
    r[21] = static_cast<uint8_t>(d.Hour);
    r[22] = static_cast<uint8_t>(d.Minute);
    r[23] = static_cast<uint8_t>(d.Second);
  } catch (const EConvertError&) {
  }
  // Marks the record as a directory. The name is one byte long, and its value zero stands for the
  // root.
  r[25] = 2;
  r[32] = 1;
}

int TIsoVD::GetJolietLevel() const {
  if (IsoVD[88] != 0x25 || IsoVD[89] != 0x2F) return 0;
  switch (IsoVD[90]) {
    case 0x40: return 1;
    case 0x43: return 2;
    case 0x45: return 3;
    default: return 0;
  }
}

// Clearing the field first means that a level outside 1 to 3 turns Joliet off. Text already stored
// is not converted to the other width.
void TIsoVD::SetJolietLevel(int Level) {
  std::memset(IsoVD.data() + 88, 0, 32);
  static constexpr uint8_t kLast[] = {0x40, 0x43, 0x45};
  if (Level >= 1 && Level <= 3) {
    IsoVD[88] = 0x25;
    IsoVD[89] = 0x2F;
    IsoVD[90] = kLast[Level - 1];
  }
}

// Turning Joliet on keeps a level that is already set and otherwise picks 3.
void TIsoVD::SetJoliet(bool v) {
  if (!v)
    SetJolietLevel(0);
  else if (GetJolietLevel() == 0)
    SetJolietLevel(3);
}

TRootDirRecord TIsoVD::GetDirRecordForRootDirectory() const {
  TRootDirRecord r;
  std::memcpy(r.data(), IsoVD.data() + 156, r.size());
  return r;
}

void TIsoVD::SetDirRecordForRootDirectory(const TRootDirRecord& r) {
  std::memcpy(IsoVD.data() + 156, r.data(), r.size());
}

// A zero first character means an empty field. Trailing blanks are returned as part of the text.
std::string TIsoVD::ReadString(int at, int size) const {
  const uint8_t* p = IsoVD.data() + at;
  if (GetJoliet()) {
    if (p[0] == 0 && p[1] == 0) return {};
    std::u16string u;
    for (int i = 0; i + 1 < size; i += 2) u.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
    return Utf16ToUtf8(u);
  }
  if (p[0] == 0) return {};
  return Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(size)));
}

void TIsoVD::WriteChecked(int at, int size, std::string_view v, bool DChars, bool AlwaysCheck) {
  const bool joliet = GetJoliet();
  const size_t capacity = joliet ? static_cast<size_t>(size / 2) : static_cast<size_t>(size);
  std::u16string text = Utf8ToUtf16(v);
  // Joliet text skips the character check unless AlwaysCheck is set.
  if (!joliet || AlwaysCheck) {
    if (text.size() > capacity) text.resize(capacity);
    const size_t checked = text.size();  // the blank filler is not checked
    text.resize(capacity, u' ');
    if (CharsetCompliance != ICC_IGNORE_ERRORS) {
      for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        const bool ok = DChars ? (c == u'.' || (c >= u'0' && c <= u'9') || c == u';' || (c >= u'A' && c <= u'Z') ||
                                  c == u'_')
                               : (c == u' ' || c == u'!' || c == u'"' || (c >= 37 && c <= 90) || c == u'_');
        // Thrown before IsoVD is touched, so the field keeps its old content. In the other
        // checking mode a bad character becomes a blank: "my-disc" as D-characters gives "MY
        // DISC".
        if (!ok && CharsetCompliance == ICC_FAIL_ON_ERRORS && i < checked) {
          std::string ch;
          AppendUtf8(ch, c);
          throw EIsoCharsetError(fmt::format("ISO rule : char at position {} ({}) in \"{}\" is not in the {}", i + 1,
                                             ch, std::string(v), DChars ? "D-CHAR" : "A-CHAR"));
        }
        text[i] = ok ? c : u' ';
      }
    }
  }
  uint8_t* p = IsoVD.data() + at;
  if (joliet) {
    // Text that skipped the check still has its own length; here it is cut or filled with blanks
    // to the field size.
    text.resize(capacity, u' ');
    for (size_t i = 0; i < capacity; ++i) {
      p[2 * i] = static_cast<uint8_t>(text[i] >> 8);
      p[2 * i + 1] = static_cast<uint8_t>(text[i]);
    }
  } else {
    text.resize(capacity, u' ');
    for (size_t i = 0; i < capacity; ++i) p[i] = text[i] > 255 ? '?' : static_cast<uint8_t>(text[i]);
  }
}

TDateTime TIsoVD::ReadDate(int at) {
  const uint8_t* p = IsoVD.data() + at;
  auto group = [p](int from, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      // One non-digit makes the whole group 0, so a blank field fails the year test below and
      // yields 0.
      if (p[from + i] < '0' || p[from + i] > '9') return 0;
      v = v * 10 + (p[from + i] - '0');
    }
    return v;
  };
  // Set even when the date turns out empty, and used by the next WriteDate.
  FTimeBiais = static_cast<int8_t>(p[16]);
  const int year = group(0, 4), month = group(4, 2), day = group(6, 2), hour = group(8, 2), minute = group(10, 2),
            second = group(12, 2), hundredths = group(14, 2);
  if (year == 0 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, hundredths * 10, time))
    return 0;
  // Converts to UTC: 12:00 with an offset of 8 loses 120 minutes and gives 10:00.
  return date + time - FTimeBiais * 15 / 1440.0;
}

void TIsoVD::WriteDate(int at, TDateTime t) {
  uint8_t* p = IsoVD.data() + at;
  // Zero stands for no date and is stored as sixteen "0" digits, which ReadDate turns back into 0.
  if (t == 0) {
    std::memset(p, '0', 16);
    p[16] = 0;
    return;
  }
  TDateTimeParts d;
  try {
    d = DecodeDateTime(t);
  } catch (const EConvertError&) {
    std::memset(p, '0', 16);
    p[16] = 0;
    return;
  }
  const std::string s =
      fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}00", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
  std::memcpy(p, s.data(), 16);
  p[16] = static_cast<uint8_t>(FTimeBiais);
}

int TIsoVD::GetTimeBiais() const {
  // Offset byte of the creation date; when it is 0, that of the modification date counts. The
  // result is in minutes.
  const auto creation = static_cast<int8_t>(IsoVD[829]);
  const int8_t offset = creation != 0 ? creation : static_cast<int8_t>(IsoVD[846]);
  return offset * 15;
}

namespace {
bool InSet(char c, int Mode) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  return (Mode == 1 || Mode == 3) && (c == '#' || c == '-' || c == '~');
}
std::string Conform(std::string_view part, size_t max, int Mode) {
  std::string out;
  for (char16_t u : Utf8ToUtf16(part)) {
    char c = u < 128 ? static_cast<char>(u) : '?';
    // Mode 4 keeps case and symbols. In the other modes the "?" of a non-ASCII character ends up
    // as "_".
    if (Mode != 4) {
      c = AsciiUpper(c);
      if (!InSet(c, Mode)) c = '_';
    }
    if (out.size() < max) out.push_back(c);
  }
  return out;
}
}  // namespace

// In mode 0, "Read me.text;1" loses its version, the extension is cut to "TEX", and the result is
// "READ_ME.TEX".
std::string IsoNameOfMode(std::string_view Name, bool IsFile, int Mode) {
  std::string name(Name);
  if (name.size() >= 2 && name[name.size() - 2] == ';' && name.back() >= '0' && name.back() <= '9')
    name.resize(name.size() - 2);
  const bool shortNames = Mode <= 1;
  const size_t dot = name.rfind('.');
  if (!IsFile) {
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return Conform(name, shortNames ? 8 : 31, Mode);
  }
  std::string base = name, ext;
  // A leading dot doesn't start an extension, so ".profile" becomes "_PROFILE".
  if (dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  ext = Conform(ext, shortNames ? 3 : 8, Mode);
  // The extension must be done first, as the base gets what it leaves: 3 characters allow 27, and
  // with the dot that makes 31.
  base = Conform(base, shortNames ? 8 : (ext.empty() ? 31 : 30 - ext.size()), Mode);
  return ext.empty() ? base : base + "." + ext;
}

// Yields modes 0 to 3, of which 0 and 1 give short names; mode 4 is reached through IsoNameOfMode
// directly.
static int ModeOf(bool Level1, bool Relaxed) {
  return Level1 ? (Relaxed ? 1 : 0) : (Relaxed ? 3 : 2);
}

std::string IsoFileName(std::string_view Name, bool Level1, bool Relaxed) {
  return IsoNameOfMode(Name, true, ModeOf(Level1, Relaxed));
}

std::string IsoDirName(std::string_view Name, bool Level1, bool Relaxed) {
  return IsoNameOfMode(Name, false, ModeOf(Level1, Relaxed));
}

}  // namespace zel
