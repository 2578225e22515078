/*
 * Writes and reads the UDF descriptors of a disc image in raw byte buffers, field by field at
 * fixed offsets. The descriptor builders fill their body first and call BuildDescriptorTag last,
 * because the tag holds a CRC of that body. They do not clear the buffer: bytes they leave
 * unwritten go out as received, so callers must pass zeroed memory. The revision picks version
 * numbers from kRevisions and, through IsMetadataRevision, the layout with a metadata partition
 * and extended file entries. In the other direction the decoders test the tag identifier only;
 * CheckDescriptorTag is a separate step for the caller.
 */
#include "streams/udf_descriptors.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "foundation/crc.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/image_error.h"

namespace zel {

namespace {

// Stores the low 16 bits, low byte first whatever the host's byte order. Higher bits are dropped
// silently, and Put32 relies on that when it passes its whole value.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}
uint64_t Get64(const uint8_t* p) {
  return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// What changes from one UDF revision to the next in otherwise equal descriptors. Row 0 stands in
// for an unknown revision and gives zeros and an empty contents text.
struct TRevisionRow {
  uint16_t Word;         // identifier suffixes
  uint16_t Integrity;    // integrity descriptor's read and write revisions
  uint16_t Version;      // descriptor version of tags
  uint16_t Serial;       // tag serial number
  const char* Contents;  // partition contents
};
// Indexed by TUDF_Revision.
constexpr TRevisionRow kRevisions[] = {
    {0, 0, 0, 0, ""},
    {0x0102, 0x0102, 2, 0, "+NSR02"},
    {0x0150, 0x0150, 2, 0, "+NSR02"},
    {0x0200, 0x0200, 2, 0, "+NSR03"},
    {0x0201, 0x0200, 2, 0, "+NSR03"},
    {0x0250, 0x0250, 3, 1, "+NSR03"},
    {0x0260, 0x0250, 3, 1, "+NSR03"},
};
// Guards each index into kRevisions, so the enum values from UDF_102 to UDF_260 must stay
// consecutive and in the order of the rows.
bool ValidRevision(TUDF_Revision r) {
  return r >= UDF_102 && r <= UDF_260;
}
// True for the revisions that keep file structures in a metadata partition. Those get a second
// partition map, partition reference 1 for directories and the file set, and extended file
// entries.
bool IsMetadataRevision(TUDF_Revision r) {
  return r == UDF_250 || r == UDF_260;
}

// The CRC table is built once, on the first call, and shared by later ones; initialisation of a
// local static is thread-safe in C++.
const TCrcContext& CcittContext() {
  static const TCrcContext context = [] {
    TCrcContext c;
    CrcInit(c, 16, 0x1021, false);
    return c;
  }();
  return context;
}

// Code points of UTF-8 text as UTF-16 units.
std::u16string Units(std::string_view text) {
  return Utf8ToUtf16(text);
}

// Fills the first 10 of the descriptor's 16 bytes. The last 6 are left alone, and
// BuildFileIdentifier puts a unique id into them.
void SetLongAd(uint8_t* p, uint32_t Length, uint32_t Block, uint16_t Partition) {
  Put32(p, Length);
  Put32(p + 4, Block);
  Put16(p + 8, Partition);
}

// The low three bits of Flags tell the reader which kind of allocation descriptor follows;
// DecodeFileEntry reads them back as IcbFlags & 7. Bytes 0 to 3 of the tag are not written.
void WriteIcbTag(uint8_t* p, uint8_t FileType, uint16_t Flags) {
  Put16(p + 4, 4);  // strategy type
  Put16(p + 8, 1);  // maximum number of entries
  p[11] = FileType;
  Put16(p + 18, Flags);
}

// Implementation-use extended attribute with its header checksum.
void WriteImplAttribute(uint8_t* p, uint32_t Length, uint32_t ImplUseLength, std::string_view Id,
                        TUDF_Revision Revision) {
  Put32(p, 2048);
  p[4] = 1;
  Put32(p + 8, Length);
  Put32(p + 12, ImplUseLength);
  SetEntityId(p + 16, Id, Revision);
  // Must come after the other fields. The sum runs over the whole attribute, its own two bytes
  // included, so these must still be zero here.
  Put16(p + 48, ByteSum16(p, Length));
}

// Appends the extents of one descriptor list to Entry without clearing those already there, so a
// continued list can be gathered in several calls. Kind 0 is the 8-byte form without a partition,
// which takes that of the entry itself; kind 1 has 16 bytes and kind 2 has 20. A partial
// descriptor at the end is ignored.
void DecodeAds(const uint8_t* p, uint32_t Length, uint16_t IcbPartition, int Kind, TUdfFileEntry& Entry) {
  const uint32_t size = Kind == 0 ? 8 : Kind == 1 ? 16 : 20;
  for (uint32_t off = 0; off + size <= Length; off += size) {
    const uint8_t* ad = p + off;
    const uint32_t raw = Get32(ad);
    TUdfExtent e;
    // One word holds both values: the top two bits are the type, the other 30 the length in bytes.
    // 0x40000800 gives type 1 and length 2048.
    e.Length = raw & 0x3FFFFFFF;
    e.Type = static_cast<uint8_t>(raw >> 30);
    if (e.Length == 0) break;  // a zero length ends the list
    if (Kind == 0) {
      e.Block = Get32(ad + 4);
      e.Partition = IcbPartition;
    } else if (Kind == 1) {
      e.Block = Get32(ad + 4);
      e.Partition = Get16(ad + 8);
    } else {
      e.Block = Get32(ad + 12);
      e.Partition = Get16(ad + 16);
    }
    Entry.Extents.push_back(e);
    // The type 3 extent has already been stored, so it is the last one in the list and tells the
    // caller where the next descriptors are.
    if (e.Type == 3) break;  // the rest continues elsewhere
  }
}

}  // namespace

// The offset is taken once and kept for the life of the process, so all timestamps of an image
// share one zone even if daylight saving changes during the run.
int32_t LocalUtcOffsetMinutes() {
  static const int32_t offset = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<int32_t>(tm.tm_gmtoff / 60);
  }();
  return offset;
}

// The four times are kept in UTC; Biais is stored beside them and applied when a timestamp is
// encoded.
void TOn_Media_File_Time::Now() {
  Biais = LocalUtcOffsetMinutes();
  All(NowUtc());
}

void TOn_Media_File_Time::All(TDateTime t) {
  Creation_time = Access_time = modification_time = attributes_time = t;
}

bool TOn_Media_File_Time::fix_time() {
  const TDateTime now = NowUtc();
  // Creation time is settled before the others because missing modification and attribute times
  // are copied from it. A missing access time takes the current time instead.
  if (!(Creation_time > 0)) Creation_time = now;
  if (!(Access_time > 0)) Access_time = now;
  if (!(modification_time > 0)) modification_time = Creation_time;
  if (!(attributes_time > 0)) attributes_time = Creation_time;
  bool lowered = false;
  for (TDateTime t : {Access_time, modification_time, attributes_time}) {
    lowered = t < Creation_time;
    if (lowered) Creation_time = t;
  }
  return lowered;
}

uint16_t UdfTagCrc(const void* bytes, size_t count) {
  const uint32_t reg = CcittContext().Update(bytes, count, 0);
  return static_cast<uint16_t>(CrcNormalValue(16, reg));
}

uint16_t ByteSum16(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + p[i]);
  return sum;
}

// Packs a time as FAT does, date in the high half, and prints eight hex digits. 2024-03-05
// 12:30:40 gives date 0x5865 and time 0x63D4, thus "586563D4". Years are held within 1980 to 2107,
// the reach of the 7-bit field, and seconds lose their lowest bit. A time that cannot be decoded
// gives eight zeros.
std::string FatDateTimeHex(TDateTime t) {
  TDateTimeParts d;
  try {
    d = DecodeDateTime(t);
  } catch (const EConvertError&) {
    return "00000000";
  }
  const uint32_t date = (static_cast<uint32_t>(std::clamp(d.Year - 1980, 0, 127)) << 9) | (d.Month << 5) | d.Day;
  const uint32_t time = (d.Hour << 11) | (d.Minute << 5) | (d.Second / 2);
  return fmt::format("{:08X}", (date << 16) | time);
}

// Writes the 16-byte tag in front of a finished body; changing a covered byte afterwards makes the
// stored CRC wrong. DescriptorSize counts the tag too. An unknown revision uses row 0 of the
// table.
void BuildDescriptorTag(uint8_t* buffer, TUDF_Revision Revision, uint16_t TagId, uint32_t DescriptorSize,
                        uint32_t TagLocation) {
  const TRevisionRow& row = kRevisions[ValidRevision(Revision) ? Revision : UDF_NONE];
  Put16(buffer, TagId);
  Put16(buffer + 2, row.Version);
  Put16(buffer + 6, row.Serial);
  // The CRC skips the tag itself and stops at the end of the first 512 bytes: size 24 covers 8
  // bytes, size 512 covers 496, and a longer file entry still 496.
  const uint32_t crcLength = std::min<uint32_t>(DescriptorSize > 16 ? DescriptorSize - 16 : 0, 496);
  Put16(buffer + 8, UdfTagCrc(buffer + 16, crcLength));
  Put16(buffer + 10, crcLength);
  Put32(buffer + 12, TagLocation);
  // The checksum byte is zeroed before summing so that it does not count itself, and it is stored
  // last because it covers the CRC and location written above.
  buffer[4] = 0;
  buffer[5] = 0;
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
  buffer[4] = sum;
}

// Checks the checksum first, then the CRC over the length that the tag itself states. The tag's
// identifier and location are not compared with anything; that is left to the caller.
bool CheckDescriptorTag(const uint8_t* buffer, size_t Available) {
  if (Available < 16) return false;
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + buffer[i]);
  if (sum != buffer[4]) return false;
  const uint16_t crcLength = Get16(buffer + 10);
  // The stored length comes from the disc, so it is held against the buffer before the CRC reads
  // that far.
  if (16u + crcLength > Available) return false;
  return UdfTagCrc(buffer + 16, crcLength) == Get16(buffer + 8);
}

// Leaves the suffix untouched for an unknown revision, which is how identifiers without a UDF
// revision are written.
void SetUdfRevisionSuffix(uint8_t* suffix, TUDF_Revision Revision) {
  if (ValidRevision(Revision)) Put16(suffix, kRevisions[Revision].Word);
}

// The text is copied without its terminating zero: 24 bytes are written in all, and the rest of
// the field must already be zero.
void SetCs0Charspec(uint8_t* field) {
  field[0] = 0;
  static constexpr char kOsta[] = "OSTA Compressed Unicode";
  std::memcpy(field + 1, kOsta, sizeof(kOsta) - 1);
}

// Byte 0 is the flags, bytes 1 to 23 the identifier and the suffix starts at 24. A longer
// identifier is cut at 23 bytes; a shorter one is not padded.
void SetEntityId(uint8_t* field, std::string_view Identifier, TUDF_Revision Revision) {
  field[0] = 0;
  std::memcpy(field + 1, Identifier.data(), std::min<size_t>(Identifier.size(), 23));
  SetUdfRevisionSuffix(field + 24, Revision);
}

void SetExtentAd(uint8_t* field, uint32_t Length, uint32_t Location) {
  Put32(field, Length);
  Put32(field + 4, Location);
}

// A single unit above 255 makes the whole text wide: "é" (U+00E9) still fits one byte, "€"
// (U+20AC) does not.
bool NeedsWideCs0(std::string_view Text) {
  for (char16_t c : Units(Text))
    if (c > 255) return true;
  return false;
}

// Writes a compression byte, 8 or 16, and then the characters, one byte each or two with the high
// byte first. Returns the bytes used, compression byte included, and 0 for empty text or a field
// under two bytes. Text that does not fit is shortened with its extension kept. The rest of the
// field is not cleared.
int EncodeCs0(uint8_t* field, int Size, std::string_view Text) {
  if (Text.empty() || Size < 2) return 0;
  std::u16string u = Units(Text);
  if (NeedsWideCs0(Text)) {
    u = ShortenKeepingExtension(u, static_cast<size_t>((Size - 1) / 2));
    field[0] = 16;
    for (size_t i = 0; i < u.size(); ++i) {
      field[1 + 2 * i] = static_cast<uint8_t>(u[i] >> 8);
      field[2 + 2 * i] = static_cast<uint8_t>(u[i]);
    }
    return static_cast<int>(1 + 2 * u.size());
  }
  u = ShortenKeepingExtension(u, static_cast<size_t>(Size - 1));
  field[0] = 8;
  for (size_t i = 0; i < u.size(); ++i) field[1 + i] = static_cast<uint8_t>(u[i]);
  return static_cast<int>(1 + u.size());
}

// The length EncodeCs0 would need without shortening, capped at 1023. Three narrow characters need
// 4 bytes; if one of them is wide, 7.
int Cs0Length(std::string_view Text) {
  if (Text.empty()) return 0;
  const size_t n = Units(Text).size();
  const size_t len = NeedsWideCs0(Text) ? 2 * n + 1 : n + 1;
  return static_cast<int>(std::min<size_t>(len, 1023));
}

// Gives an empty string for an unknown compression byte. In wide text a last odd byte has no
// partner and is dropped.
std::string DecodeCs0(const uint8_t* bytes, size_t Count) {
  std::string out;
  if (Count == 0) return out;
  if (bytes[0] == 8) {
    size_t end = Count;
    // Drops one trailing control byte from narrow text, so that it does not end up in the name.
    if (end > 1 && bytes[end - 1] < 32) --end;
    for (size_t i = 1; i < end; ++i) AppendUtf8(out, bytes[i]);
  } else if (bytes[0] == 16) {
    std::u16string u;
    for (size_t i = 1; i + 1 < Count; i += 2) u.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
    out = Utf16ToUtf8(u);
  }
  return out;
}

// A fixed-size field whose last byte holds the used length. With Size 32, EncodeCs0 gets 31 bytes,
// which hold 30 narrow or 15 wide characters. Empty text leaves the field all zero.
void EncodeDString(uint8_t* field, int Size, std::string_view Text) {
  std::memset(field, 0, static_cast<size_t>(Size));
  const int n = EncodeCs0(field, Size - 1, Text);
  field[Size - 1] = static_cast<uint8_t>(n);
}

std::string DecodeDString(const uint8_t* field, int Size) {
  // The length byte is read from the disc and may be too large, so it is limited to the bytes in
  // front of it.
  const size_t n = std::min<size_t>(field[Size - 1], static_cast<size_t>(Size - 1));
  return DecodeCs0(field, n);
}

// Cuts the stem and keeps the last dot with what follows. "document.iso" with Max 8 keeps 4
// characters of the stem and gives "docu.iso". Without a dot, or when the extension alone exceeds
// Max, the name is simply cut at Max. Max counts UTF-16 units in one overload below and bytes in
// the other.
template <typename S, typename V>
static S ShortenImpl(V Name, size_t Max) {
  if (Name.size() <= Max) return S(Name);
  const size_t dot = Name.rfind(static_cast<typename V::value_type>('.'));
  if (dot == V::npos || Name.size() - dot > Max) return S(Name.substr(0, Max));
  const size_t ext = Name.size() - dot;
  return S(Name.substr(0, Max - ext)) + S(Name.substr(dot));
}

std::u16string ShortenKeepingExtension(std::u16string_view Name, size_t Max) {
  return ShortenImpl<std::u16string>(Name, Max);
}

std::string ShortenKeepingExtension(std::string_view Name, size_t Max) {
  return ShortenImpl<std::string>(Name, Max);
}

void EncodeUdfTimestamp(uint8_t* field, int32_t OffsetMinutes, bool Local, TDateTime UtcTime) {
  std::memset(field, 0, 12);
  // Time 0 means unknown. The field stays all zero, and DecodeUdfTimestamp turns its year 0 back
  // into 0.
  if (UtcTime == 0) return;
  TDateTime t = UtcTime;
  uint16_t typeZone = 0;
  if (Local) {
    t += OffsetMinutes / 1440.0;
    // Type 1 goes into the top four bits and the offset into the low 12 as two's complement: +60
    // minutes gives 0x103C, -60 gives 0x1FC4.
    typeZone = static_cast<uint16_t>(0x1000 | (static_cast<uint32_t>(OffsetMinutes) & 0xFFF));
  }
  Put16(field, typeZone);
  try {
    const TDateTimeParts d = DecodeDateTime(t);
    Put16(field + 2, static_cast<uint32_t>(d.Year));
    field[4] = static_cast<uint8_t>(d.Month);
    field[5] = static_cast<uint8_t>(d.Day);
    field[6] = static_cast<uint8_t>(d.Hour);
    field[7] = static_cast<uint8_t>(d.Minute);
    field[8] = static_cast<uint8_t>(d.Second);
  } catch (const EConvertError&) {
    // zero date fields, the zone kept
  }
}

// Returns UTC, or 0 when the date or time is not valid. OffsetMinutes is set in either case, since
// it is taken before the checks.
TDateTime DecodeUdfTimestamp(const uint8_t* field, int32_t& OffsetMinutes) {
  const uint16_t typeZone = Get16(field);
  int32_t offset = typeZone & 0xFFF;
  // Sign-extends the 12-bit offset: 0xFC4 is 4036, less 4096 is -60.
  if (offset & 0x800) offset -= 0x1000;
  OffsetMinutes = offset;
  const int year = Get16(field + 2), month = field[4], day = field[5], hour = field[6], minute = field[7],
            second = field[8];
  if (year < 1 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute >= 60 ||
      second >= 60)
    return 0;
  // Bytes 9 to 11 hold hundredths of a second, hundreds of microseconds and microseconds. Values
  // 12, 34 and 56 give 123 milliseconds here and 456 microseconds, which are added as a fraction
  // of a day below.
  const int msec = field[9] * 10 + field[10] / 10;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, std::min(msec, 999), time)) {
    DebugOut(fmt::format("Invalid DT Y:{} M:{} D:{} H:{} m:{} s:{} mil:{}, micr: {}", year, month, day, hour,
                         minute, second, msec, (field[10] % 10) * 100 + field[11]));
    return 0;
  }
  TDateTime t = date + time + ((field[10] % 10) * 100 + field[11]) / 86400e6;
  // Only type 1 times are local and need shifting back to UTC; the offset -2047 is left unshifted.
  if (typeZone >= 4096 && typeZone <= 8191 && offset != -2047) t -= offset / 1440.0;
  return t;
}

// Fills three consecutive 2048-byte sectors, writing the first 7 bytes of each. These records
// carry no descriptor tag, so neither CRC nor location is involved.
void BuildVolumeRecognitionSequence(uint8_t* Sectors3, TUDF_Revision Revision) {
  const char* ids[3] = {"BEA01", Revision <= UDF_150 ? "NSR02" : "NSR03", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    uint8_t* p = Sectors3 + 2048 * i;
    p[0] = 0;
    std::memcpy(p + 1, ids[i], 5);
    p[6] = 1;
  }
}

void BuildAnchor(uint8_t* buffer, uint32_t Location, uint32_t MainLocation, uint32_t ReserveLocation) {
  // Both volume descriptor sequences are given as 32768 bytes, that is 16 sectors of 2048.
  SetExtentAd(buffer + 16, 32768, MainLocation);
  SetExtentAd(buffer + 24, 32768, ReserveLocation);
  BuildDescriptorTag(buffer, UDF_102, UDF_TAG_AVDP, 512, Location);
}

void BuildPrimaryVolumeDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                                  std::string_view VolumeId, std::string_view VolumeSetId,
                                  std::string_view ApplicationId, TDateTime RecordingUtc, int32_t Biais) {
  Put32(buffer + 16, SeqNum);
  EncodeDString(buffer + 24, 32, VolumeId);
  Put16(buffer + 56, 1);
  Put16(buffer + 58, 1);
  Put16(buffer + 60, 2);
  Put16(buffer + 62, 2);
  Put32(buffer + 64, 1);
  Put32(buffer + 68, 1);
  EncodeDString(buffer + 72, 128, VolumeSetId);
  SetCs0Charspec(buffer + 200);
  SetCs0Charspec(buffer + 264);
  if (IsMetadataRevision(Revision)) SetEntityId(buffer + 344, ApplicationId);
  EncodeUdfTimestamp(buffer + 376, Biais, true, RecordingUtc);
  SetEntityId(buffer + 388, "*ZelSoftware");
  BuildDescriptorTag(buffer, Revision, UDF_TAG_PVD, 512, Location);
}

// The 32-byte identifier at 20 puts the character set at 52, and its 64 bytes put the volume name
// at 116. Bytes 244 to 351 are not written.
void BuildLvInfoDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                           std::string_view VolumeId) {
  Put32(buffer + 16, SeqNum);
  SetEntityId(buffer + 20, "*UDF LV Info", Revision);
  SetCs0Charspec(buffer + 52);
  EncodeDString(buffer + 116, 128, VolumeId);
  SetEntityId(buffer + 352, "*ZelSoftware");
  BuildDescriptorTag(buffer, Revision, UDF_TAG_IUVD, 512, Location);
}

void BuildPartitionDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                              uint32_t PartitionStart, uint32_t PartitionLength) {
  Put32(buffer + 16, SeqNum);
  Put16(buffer + 20, 1);
  // Partition number 0 is the one that both partition maps in BuildLogicalVolumeDescriptor refer
  // to; the numbers must change together.
  Put16(buffer + 22, 0);
  SetEntityId(buffer + 24, kRevisions[ValidRevision(Revision) ? Revision : UDF_NONE].Contents);
  Put32(buffer + 184, 1);
  Put32(buffer + 188, PartitionStart);
  Put32(buffer + 192, PartitionLength);
  SetEntityId(buffer + 196, "*ZelSoftware");
  BuildDescriptorTag(buffer, Revision, UDF_TAG_PD, 512, Location);
}

void BuildLogicalVolumeDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                                  std::string_view VolumeId, uint32_t FsdBlock, uint32_t FsdBlocks,
                                  uint32_t IntegrityLocation, uint32_t MetadataFile, uint32_t MirrorFile) {
  const bool meta = IsMetadataRevision(Revision);
  Put32(buffer + 16, SeqNum);
  SetCs0Charspec(buffer + 20);
  EncodeDString(buffer + 84, 128, VolumeId);
  Put32(buffer + 212, 2048);
  SetEntityId(buffer + 216, "*OSTA UDF Compliant", Revision);
  // The last argument is an index into the partition maps written below: 0 is the plain partition,
  // 1 the metadata partition. FsdBlock counts from the start of that partition.
  SetLongAd(buffer + 248, meta ? 4096 : 2048 * FsdBlocks, FsdBlock, meta ? 1 : 0);
  // The table length is the sum of the maps: 6 bytes for the first, plus 64 for the metadata map.
  // Length and count must agree with what is written from byte 440 on.
  Put32(buffer + 264, meta ? 70 : 6);
  Put32(buffer + 268, meta ? 2 : 1);
  SetEntityId(buffer + 272, "*ZelSoftware");
  SetExtentAd(buffer + 432, 4096, IntegrityLocation);
  buffer[440] = 1;
  buffer[441] = 6;
  Put16(buffer + 442, 1);
  Put16(buffer + 444, 0);
  // The second map follows the first at 440 + 6 = 446 and ends at 510. It locates the metadata
  // partition through its main and mirror files, which lie in partition 0.
  if (meta) {
    buffer[446] = 2;
    buffer[447] = 64;
    SetEntityId(buffer + 450, "*UDF Metadata Partition", Revision);
    Put16(buffer + 482, 1);
    Put16(buffer + 484, 0);
    Put32(buffer + 486, MetadataFile);
    Put32(buffer + 490, MirrorFile);
    Put32(buffer + 494, 0xFFFFFFFF);
    Put32(buffer + 498, 32);
    Put16(buffer + 502, 32);
    buffer[504] = 1;
  }
  BuildDescriptorTag(buffer, Revision, UDF_TAG_LVD, Revision <= UDF_150 ? 446 : 510, Location);
}

void BuildUnallocatedSpaceDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum) {
  Put32(buffer + 16, SeqNum);
  // The descriptor ends after 24 bytes with no extents listed, so the CRC covers just 8 bytes.
  BuildDescriptorTag(buffer, Revision, UDF_TAG_USD, 24, Location);
}

void BuildTerminatingDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location) {
  BuildDescriptorTag(buffer, Revision, UDF_TAG_TD, 512, Location);
}

// Unlike the other builders it refuses an unknown revision, before anything is written. The two
// tables, free space and size, have one 4-byte entry for each partition, so everything behind them
// moves with their number.
void BuildIntegrityDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, TDateTime RecordingUtc,
                              int32_t Biais, int64_t NextUniqueId, const std::vector<uint32_t>& PartitionSizes,
                              uint32_t FileCount, uint32_t DirCount) {
  if (!ValidRevision(Revision)) RaiseAssertion("UDF revision not implemented", __FILE__, __LINE__);
  const auto n = static_cast<uint32_t>(PartitionSizes.size());
  EncodeUdfTimestamp(buffer + 16, Biais, true, RecordingUtc);
  Put32(buffer + 28, 1);
  Put64(buffer + 40, static_cast<uint64_t>(NextUniqueId));
  Put32(buffer + 72, n);
  Put32(buffer + 76, 46);
  // With two partitions the free space table takes bytes 80 to 87, the sizes 88 to 95, and the 46
  // bytes of implementation data start at 96. The end, 142, equals 134 + 8 * (2 - 1) as passed to
  // the tag. The free space entries are not written.
  uint8_t* p = buffer + 80 + 4 * n;  // after the free space table
  for (uint32_t size : PartitionSizes) {
    Put32(p, size);
    p += 4;
  }
  SetEntityId(p, "*ZelSoftware");
  Put32(p + 32, FileCount);
  Put32(p + 36, DirCount);
  const uint16_t rev = kRevisions[Revision].Integrity;
  Put16(p + 40, rev);
  Put16(p + 42, rev);
  Put16(p + 44, rev);
  BuildDescriptorTag(buffer, Revision, UDF_TAG_LVID, 134 + 8 * (n - 1), Location);
}

void BuildFileSetDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, TDateTime RecordingUtc,
                            int32_t Biais, std::string_view VolumeId, uint32_t RootBlock) {
  EncodeUdfTimestamp(buffer + 16, Biais, true, RecordingUtc);
  Put16(buffer + 28, 3);
  Put16(buffer + 30, 3);
  Put32(buffer + 32, 1);
  Put32(buffer + 36, 1);
  SetCs0Charspec(buffer + 48);
  EncodeDString(buffer + 112, 128, VolumeId);
  SetCs0Charspec(buffer + 240);
  // The same volume name is stored again in a shorter field, where it is cut to 30 narrow or 15
  // wide characters.
  EncodeDString(buffer + 304, 32, VolumeId);
  SetLongAd(buffer + 400, 2048, RootBlock, IsMetadataRevision(Revision) ? 1 : 0);
  SetEntityId(buffer + 416, "*OSTA UDF Compliant", Revision);
  BuildDescriptorTag(buffer, Revision, UDF_TAG_FSD, 512, Location);
}

// Writes one directory entry and returns its padded size, where the next entry begins. "abc" takes
// 4 bytes encoded, 38 + 4 = 42, padded to 44; a parent entry has no name and takes 40. The longest
// name needs 296 bytes of buffer. The CRC includes the padding.
uint32_t BuildFileIdentifier(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, bool IsDirectory,
                             bool IsParent, std::string_view Name, uint32_t IcbBlock, uint64_t UniqueId) {
  Put16(buffer + 16, 1);
  buffer[18] = static_cast<uint8_t>((IsDirectory ? 0x02 : 0) | (IsParent ? 0x08 : 0));
  SetLongAd(buffer + 20, 2048, IcbBlock, IsMetadataRevision(Revision) ? 1 : 0);
  // The low 32 bits of the unique id go into the spare bytes of the long descriptor that starts at
  // 20, so this must follow SetLongAd only in place, not in order.
  Put32(buffer + 32, static_cast<uint32_t>(UniqueId));
  Put16(buffer + 36, 0);
  // The length field is one byte: 255 bytes hold 254 narrow or 127 wide characters.
  const int n = IsParent ? 0 : EncodeCs0(buffer + 38, 255, Name);
  buffer[19] = static_cast<uint8_t>(n);
  const uint32_t size = 38 + n + PaddingTo(38 + n, 4);
  BuildDescriptorTag(buffer, Revision, UDF_TAG_FID, size, Location);
  return size;
}

// Writes a file entry, or an extended one for the metadata revisions, and returns its size without
// padding. An unknown revision returns 0 and writes nothing. The contents are taken as one
// contiguous run from FirstBlock; a zero InformationLength gives no allocation descriptors.
uint32_t BuildFileEntry(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, bool ExtendedAttributes,
                        uint64_t UniqueId, uint16_t LinkCount, uint8_t FileType, const TOn_Media_File_Time& Times,
                        int64_t InformationLength, uint32_t FirstBlock) {
  if (!ValidRevision(Revision)) return 0;
  const bool efe = IsMetadataRevision(Revision);
  const bool dataFile = FileType == UDF_FT_FILE || FileType == UDF_FT_REALTIME;
  const uint8_t type = (!efe && FileType == UDF_FT_REALTIME) ? UDF_FT_FILE : FileType;
  // With a metadata partition the entry lies in partition 1 but file data in partition 0. A short
  // descriptor would mean the entry's own partition, so data files need the long form; its
  // partition field is left at the buffer's zero.
  const bool longAds = efe && dataFile;
  WriteIcbTag(buffer + 16, type, longAds ? 0x21 : 0x20);
  Put32(buffer + 36, 0xFFFFFFFF);
  Put32(buffer + 40, 0xFFFFFFFF);
  Put32(buffer + 44, dataFile ? 0x1084 : 0x14A5);
  Put16(buffer + 48, LinkCount);
  Put64(buffer + 56, static_cast<uint64_t>(InformationLength));
  const uint64_t blocks = SectorsOf64(InformationLength);
  uint32_t adStart;
  if (efe) {
    Put64(buffer + 64, static_cast<uint64_t>(InformationLength));
    Put64(buffer + 72, blocks);
    EncodeUdfTimestamp(buffer + 80, Times.Biais, true, Times.Access_time);
    EncodeUdfTimestamp(buffer + 92, Times.Biais, true, Times.modification_time);
    EncodeUdfTimestamp(buffer + 104, Times.Biais, true, Times.Creation_time);
    EncodeUdfTimestamp(buffer + 116, Times.Biais, true, Times.attributes_time);
    Put32(buffer + 128, 1);
    SetEntityId(buffer + 168, "*ZelSoftware");
    Put64(buffer + 200, UniqueId);
    adStart = 216;
  } else {
    Put64(buffer + 64, blocks);
    EncodeUdfTimestamp(buffer + 72, Times.Biais, true, Times.Access_time);
    EncodeUdfTimestamp(buffer + 84, Times.Biais, true, Times.modification_time);
    EncodeUdfTimestamp(buffer + 96, Times.Biais, true, Times.attributes_time);
    Put32(buffer + 108, 1);
    SetEntityId(buffer + 128, "*ZelSoftware");
    Put64(buffer + 160, UniqueId);
    // Extended attributes: header, creation time, and for DVD players the two UDF attributes.
    uint8_t* ea = buffer + 176;
    // A 24-byte header and 32 bytes of file times make 56; the attributes of 52 and 56 bytes bring
    // it to 164. The allocation descriptors then start at 232 or 340.
    const uint32_t eaLength = ExtendedAttributes ? 164 : 56;
    Put32(ea + 16, 56);
    Put32(ea + 20, eaLength);
    uint8_t* ft = ea + 24;
    Put32(ft, 5);
    ft[4] = 1;
    Put32(ft + 8, 32);
    Put32(ft + 12, 12);
    Put32(ft + 16, 1);
    EncodeUdfTimestamp(ft + 20, Times.Biais, true, Times.Creation_time);
    if (ExtendedAttributes) {
      WriteImplAttribute(ea + 56, 52, 4, "*UDF FreeEASpace", Revision);
      WriteImplAttribute(ea + 108, 56, 8, "*UDF DVD CGMS Info", Revision);
    }
    // The header has a tag of its own, which must be finished before the entry's tag, since the
    // entry's CRC runs over these bytes.
    BuildDescriptorTag(ea, Revision, UDF_TAG_EAHD, 24, Location);
    Put32(buffer + 168, eaLength);
    adStart = 176 + eaLength;
  }
  const uint32_t adSize = longAds ? 16 : 8;
  uint32_t adLength = 0;
  int64_t rest = InformationLength;
  uint32_t block = FirstBlock;
  while (rest > 0 && adStart + adLength + adSize <= 2048) {
    // The length field has 30 bits, and 0x3FFFF800 is the largest multiple of 2048 that fits, so
    // only the last extent can end inside a block. A file of 2 GiB gets extents of 1073739776,
    // 1073739776 and 4096 bytes, starting 0, 524287 and 1048574 blocks after FirstBlock.
    const auto len = static_cast<uint32_t>(std::min<int64_t>(rest, 0x3FFFF800));
    uint8_t* ad = buffer + adStart + adLength;
    Put32(ad, len);
    Put32(ad + 4, block);
    block += len / 2048;
    rest -= len;
    adLength += adSize;
  }
  Put32(buffer + (efe ? 212 : 172), adLength);
  const uint32_t size = adStart + adLength;
  BuildDescriptorTag(buffer, Revision, efe ? UDF_TAG_EFE : UDF_TAG_FE, size, Location);
  return size;
}

// Resets Entry, then fills it from either form of file entry. Throws EImageError for a wrong tag,
// a short buffer, lengths that pass its end or an unknown descriptor kind; Entry may then be
// partly filled.
void DecodeFileEntry(const uint8_t* Bytes, size_t Count, uint16_t IcbPartition, TUdfFileEntry& Entry) {
  Entry = TUdfFileEntry();
  if (Count < 16) throw EImageError("UDF file entry is truncated");
  Entry.Tag = TagIdOf(Bytes);
  const bool efe = Entry.Tag == UDF_TAG_EFE;
  if (Entry.Tag != UDF_TAG_FE && !efe)
    throw EImageError(fmt::format("Unknown UDF Tag ID ({:04x}) - Expecting FE/EFE", Entry.Tag));
  const uint32_t base = efe ? 216 : 176;
  if (Count < base) throw EImageError("UDF file entry is truncated");
  Entry.FileType = Bytes[27];
  Entry.IcbFlags = Get16(Bytes + 34);
  Entry.LinkCount = Get16(Bytes + 48);
  // The top bit is masked off so that the signed length can never be negative.
  Entry.InformationLength = static_cast<int64_t>(Get64(Bytes + 56) & 0x7FFFFFFFFFFFFFFFull);
  const uint32_t eaLength = Get32(Bytes + (efe ? 208 : 168));
  const uint32_t adLength = Get32(Bytes + (efe ? 212 : 172));
  // Summed in 64 bits, because two large 32-bit lengths from the disc could wrap round and pass
  // the test.
  if (static_cast<uint64_t>(base) + eaLength + adLength > Count)
    throw EImageError("UDF file entry lengths pass the end of its block");
  int32_t offset = 0;
  TOn_Media_File_Time& t = Entry.Times;
  if (efe) {
    t.Access_time = DecodeUdfTimestamp(Bytes + 80, offset);
    t.modification_time = DecodeUdfTimestamp(Bytes + 92, offset);
    t.Creation_time = DecodeUdfTimestamp(Bytes + 104, offset);
    t.attributes_time = DecodeUdfTimestamp(Bytes + 116, offset);
    Entry.UniqueId = Get64(Bytes + 200);
  } else {
    t.Access_time = DecodeUdfTimestamp(Bytes + 72, offset);
    t.modification_time = DecodeUdfTimestamp(Bytes + 84, offset);
    t.attributes_time = DecodeUdfTimestamp(Bytes + 96, offset);
    // The plain entry has no field for the creation time, so modification time serves unless the
    // attribute below supplies one.
    t.Creation_time = t.modification_time;
    Entry.UniqueId = Get64(Bytes + 160);
    // The creation time lives in a File Times extended attribute.
    const uint8_t* ea = Bytes + 176;
    if (eaLength >= 24 && TagIdOf(ea) == UDF_TAG_EAHD) {
      uint32_t pos = 24;
      while (pos + 20 <= eaLength) {
        const uint8_t* a = ea + pos;
        const uint32_t len = Get32(a + 8);
        // A length under 20 would stall the walk or step too little, and one past the area would
        // read outside it; either ends the search.
        if (len < 20 || len > eaLength - pos) break;
        if (Get32(a) == 5 && a[4] == 1 && Get32(a + 16) != 0 && len >= 32) {
          // A separate variable keeps the attribute's zone out of offset, which becomes Biais
          // below.
          int32_t o;
          t.Creation_time = DecodeUdfTimestamp(a + 20, o);
          break;
        }
        pos += len;
      }
    }
  }
  // Each decoded timestamp overwrote offset, so the zone kept is that of the attribute time, read
  // last in both forms.
  t.Biais = offset;
  const uint8_t* ads = Bytes + base + eaLength;
  const int kind = Entry.IcbFlags & 7;
  // Kind 3 means that the file's bytes lie in the entry itself, where the descriptors would be.
  // They are copied, cut to InformationLength if that is shorter, and Extents stays empty.
  if (kind == 3) {
    Entry.Embedded = true;
    Entry.Data.assign(ads, ads + adLength);
    if (Entry.InformationLength < static_cast<int64_t>(adLength))
      Entry.Data.resize(static_cast<size_t>(Entry.InformationLength));
    return;
  }
  if (kind > 3) throw EImageError(fmt::format("UDF allocation descriptor kind {} is unknown", kind));
  DecodeAds(ads, adLength, IcbPartition, kind, Entry);
}

// Appends the continuation of a descriptor list to an Entry that DecodeFileEntry has started. The
// type 3 extent that led here stays in the list, so users of Extents must skip it. The list begins
// after a 24-byte header.
void DecodeAllocationExtent(const uint8_t* Bytes, size_t Count, uint16_t IcbPartition, bool LongAds,
                            TUdfFileEntry& Entry) {
  if (Count < 24 || TagIdOf(Bytes) != UDF_TAG_AED) throw EImageError("UDF allocation extent descriptor expected");
  const uint32_t length = Get32(Bytes + 20);
  if (length > Count - 24) throw EImageError("UDF allocation extent descriptor passes the end of its block");
  DecodeAds(Bytes + 24, length, IcbPartition, LongAds ? 1 : 0, Entry);
}

// A reduced view of DecodeFileEntry for callers that need plain fragments. Partitions are dropped
// and the unique id keeps its low 32 bits. Continued descriptor lists are not followed, and a file
// embedded in its entry gives no fragments.
void ReadFileEntry(const uint8_t* Bytes, size_t Count, int64_t& InformationLength, TOn_Media_File_Time& Times,
                   Tfile_fragments& Fragments, uint32_t& UniqueId, uint16_t& LinkCount, bool& IsDirectory) {
  TUdfFileEntry e;
  DecodeFileEntry(Bytes, Count, 0, e);
  InformationLength = e.InformationLength;
  Times = e.Times;
  UniqueId = static_cast<uint32_t>(e.UniqueId);
  LinkCount = e.LinkCount;
  IsDirectory = e.IsDirectory();
  Fragments.clear();
  for (const TUdfExtent& x : e.Extents)
    if (x.Type != 3) Fragments.push_back({x.Block, SectorsOf64(x.Length), x.Length});
}

// Returns false, with Fid untouched, when the bytes are no complete identifier. The name is found
// behind the implementation data, whose length varies, so its position must be computed from both
// lengths.
bool DecodeFileIdentifier(const uint8_t* Bytes, size_t Count, TUdfFileIdentifier& Fid) {
  if (Count < 38 || TagIdOf(Bytes) != UDF_TAG_FID) return false;
  const uint32_t nameLength = Bytes[19];
  const uint32_t iuLength = Get16(Bytes + 36);
  const uint32_t raw = 38 + iuLength + nameLength;
  const uint32_t size = raw + PaddingTo(raw, 4);
  if (raw > Count) return false;
  Fid.Characteristics = Bytes[18];
  Fid.IcbBlock = Get32(Bytes + 24);
  Fid.IcbPartition = Get16(Bytes + 28);
  Fid.Name = DecodeCs0(Bytes + 38 + iuLength, nameLength);
  // The last identifier may lack its padding: 42 bytes pad to 44, but with Count 42 the Size is
  // 42, so stepping by Size cannot pass the buffer.
  Fid.Size = std::min<uint32_t>(size, static_cast<uint32_t>(Count));
  return true;
}

}  // namespace zel
