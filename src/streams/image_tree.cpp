// The image tree: volume records, lookups, and reading ISO 9660, Joliet and UDF images.

#include "streams/image_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/file_cluster.h"
#include "streams/file_system.h"
#include "streams/image_error.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"
#include "streams/zel_istream.h"

namespace zel {

using namespace streams_internal;

// ---------------------------------------------------------------------------------------------
// Volume records

void TIsoParameters::Clear() {
  *this = TIsoParameters();
  // The offset is set after the assignment, which would otherwise overwrite it with the default.
  TimeBiais = LocalUtcOffsetMinutes();
}

// Copies what describes the volume: names, dates, level and time offset. Sector positions and
// table sizes, such as VDLba or LPathTableLba, keep the target's own values, because they hold for
// the layout of one image alone.
void TIsoParameters::CopyVolumeDescription(const TIsoParameters& From) {
  Level = From.Level;
  ApplicationId = From.ApplicationId;
  DataPreparerId = From.DataPreparerId;
  SystemID = From.SystemID;
  PublisherId = From.PublisherId;
  VolumeId = From.VolumeId;
  VolumeSetId = From.VolumeSetId;
  TimeBiais = From.TimeBiais;
  CreationDateTime = From.CreationDateTime;
  ModificationDateTime = From.ModificationDateTime;
  ExpirationDateTime = From.ExpirationDateTime;
  EffectiveDateTime = From.EffectiveDateTime;
}

void TUdfParameters::Clear() {
  *this = TUdfParameters();
  TimeBiais = LocalUtcOffsetMinutes();
}

// Like the ISO counterpart, this leaves the target's anchor, partition and metadata positions and
// its file and folder counts as they are.
void TUdfParameters::CopyVolumeDescription(const TUdfParameters& From) {
  Revision = From.Revision;
  VolumeId = From.VolumeId;
  VolumeSetId = From.VolumeSetId;
  TimeBiais = From.TimeBiais;
  RecordingDateTime = From.RecordingDateTime;
}

void TVolumeParameters::Clear() {
  *this = TVolumeParameters();
  // The assignment has already reset the three records, but their own Clear is still needed, since
  // it puts the local time offset into each.
  Iso.Clear();
  Joliet.Clear();
  Udf.Clear();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr int kMaxDepth = 128;                  // folder levels
// CountEntry throws EImageLimit on entry 1048577. The handlers that skip one damaged file or
// folder catch EImageError and so let it pass, up to ReadFileSystem.
constexpr size_t kMaxEntries = 1u << 20;        // files and folders of one image
constexpr uint32_t kMaxDirBytes = 64u << 20;    // one folder's records
constexpr uint32_t kMaxPathTable = 16u << 20;   // bytes
// 256 sectors are 512 KiB. A longer length in the anchor is cut to this, not refused.
constexpr uint32_t kMaxSequence = 256;          // sectors of a descriptor sequence
// Bounds the loop in ReadIcb, where a chain of descriptors that points back to itself would
// otherwise run for ever.
constexpr int kMaxContinuations = 4096;         // allocation extent descriptors of one entry
constexpr uint32_t kMaxVatBytes = 64u << 20;
constexpr uint32_t kMaxDescriptorSectors = 64;  // sectors from 16 that may hold volume descriptors
// Folder records read for one image whose size is unknown (a device that cannot tell).
constexpr uint64_t kDirBytesOfUnknownImage = 256u << 20;

// Built from single bytes, so neither the byte order nor the alignment rules of the host matter:
// the bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The cast comes before the shift because a uint16_t is promoted to int, and an upper half of
// 0x8000 or more shifted by 16 would not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}
uint64_t Le64(const uint8_t* p) {
  return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Takes n bytes, not characters. An odd last byte is dropped: n = 5 gives two UTF-16 units.
std::string Utf16BeToUtf8(const uint8_t* p, size_t n) {
  std::u16string u;
  for (size_t i = 0; i + 1 < n; i += 2) u.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
  return Utf16ToUtf8(u);
}

// Tests the type byte 0, the five characters of the identifier and the version byte 1, so p must
// hold at least 7 bytes.
bool IsRecognition(const uint8_t* p, const char* id) {
  return p[0] == 0 && std::memcmp(p + 1, id, 5) == 0 && p[6] == 1;
}

// The limit on entries is no damage of one entry: it ends the whole read.
class EImageLimit : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace

// Reads one session of one image into the tree. CheckVolumes must run first: it fills the tree's
// FPsVol and, for UDF, the partitions, maps and root position that ReadUdfTree starts from.
// ReadIsoTree works from FPsVol alone and may follow a UDF read that failed, once the tree is
// cleared. The reader keeps references to tree and stream, so both must outlive it.
class TImageReader {
 public:
  TImageReader(TImageTree& Tree, TStream& Stream, uint32_t SessionStart)
      : T(Tree), S(Stream), FSession(SessionStart) {
    // A size of 0 or less counts as unknown. The checks against the end of the image are then left
    // out, and a read that comes up short is what reveals the end.
    FStreamSize = S.GetSize();
    // A sound image cannot hold more folder records than it has bytes, so its own size serves as
    // the budget.
    FDirBytesLeft = FStreamSize > 0 ? static_cast<uint64_t>(FStreamSize) : kDirBytesOfUnknownImage;
  }

  bool CheckVolumes();
  bool UdfUsable() const { return FUdfUsable; }
  void ReadUdfTree();
  void ReadIsoTree(bool Joliet);

 private:
  // One entry of the logical volume's partition map table. The file system names a partition by
  // its index in that table, not by the partition number.
  struct TPartMap {
    enum TKind { Physical, Metadata, Virtual, Unknown } Kind = Unknown;
    uint16_t Number = 0;  // partition number of its partition descriptor
    uint32_t MetaFile = 0, MirrorFile = 0;
    std::vector<TUdfExtent> Meta;  // extents of the metadata file, in the physical partition
    std::vector<uint32_t> Vat;     // virtual block -> block of the physical partition
  };
  // A partition descriptor's place on the medium. PartitionOf finds it through the number held in
  // a map.
  struct TPartition {
    uint16_t Number;
    uint32_t Start, Length;  // sectors
  };

  // Returns false on failure and does not itself throw EImageError, so callers choose between a
  // warning, another copy or an exception. After a failure Out may hold partly filled data.
  bool ReadSectors(uint64_t Lba, uint32_t Count, std::vector<uint8_t>& Out);
  void Warn(const std::string& Text);
  void CountEntry();
  // Takes Bytes of folder records from what is left for the image; a crafted image whose
  // folders share or overlap their records cannot make the reader go over its data again and
  // again.
  void ChargeFolderBytes(uint64_t Bytes);
  // False (with a warning) for a folder whose records were read already: a name repeated in
  // a path table or a folder is one folder, read once.
  bool FirstReadOf(TDirEntry* Dir, const char* Kind);

  // Returns false when the anchor or the logical volume descriptor is not found, and throws
  // EImageError when a structure it needs is damaged. CheckVolumes treats both as no usable UDF.
  bool ReadUdfVolume();
  void ReadIntegrity(uint32_t Location, uint32_t Length);
  const TPartition& PartitionOf(uint16_t Ref);
  uint16_t PhysicalRef(uint16_t Number) const;
  // Turns a partition reference and block into an absolute sector, or throws EImageError; no error
  // value is returned.
  uint64_t Translate(uint16_t Ref, uint64_t Block);
  // Absolute sector runs (sector, bytes) of an extent.
  std::vector<std::pair<uint64_t, int64_t>> TranslateExtent(uint16_t Ref, uint32_t Block, int64_t Length);
  void ReadBlock(uint16_t Ref, uint32_t Block, std::vector<uint8_t>& Out);
  void ReadIcb(uint16_t Ref, uint32_t Block, TUdfFileEntry& Entry);
  std::vector<uint8_t> ReadIcbData(const TUdfFileEntry& Entry, uint32_t Max);
  void PrepareMetadata(TPartMap& Map, uint16_t Ref);
  void PrepareVat(TPartMap& Map);
  void ReadUdfDirectory(TDirEntry* Dir, uint16_t Ref, uint32_t Block, int Depth);
  void AddUdfFile(TDirEntry* Dir, const TUdfFileIdentifier& Fid);

  void ReadDirectoryRecords(TDirEntry* Dir, uint32_t Extent, bool Joliet);
  TFileEntry* AddMedia(TDirEntry* Dir, const std::string& Name, bool LongName, const TOn_Media_File_Time& Times,
                       int64_t Size, const Tfile_fragments& Fragments, uint32_t Attributes);

  TImageTree& T;
  TStream& S;
  uint32_t FSession;
  int64_t FStreamSize = 0;
  size_t FEntries = 0;
  bool FUdfPresent = false, FUdfUsable = false;
  std::vector<TPartition> FPartitions;
  // Indexed by partition reference, so no map may be dropped or reordered.
  std::vector<TPartMap> FMaps;
  uint16_t FFsdRef = 0, FRootRef = 0;
  uint32_t FFsdBlock = 0, FRootBlock = 0;
  // Sectors of UDF folder entries, or the extents of ISO folders. The two kinds must not mix, so
  // ReadIsoTree empties the set first.
  std::set<uint64_t> FVisited;
  // Holds addresses of tree entries. After the tree is cleared a new folder may get an old
  // address, so the set has to be emptied as well.
  std::set<const TDirEntry*> FFoldersRead;
  uint64_t FDirBytesLeft = 0;  // bytes of folder records that may still be read
};

bool TImageReader::ReadSectors(uint64_t Lba, uint32_t Count, std::vector<uint8_t>& Out) {
  // Fewer than 2^24 sectors keep one request below 32 GiB.
  if (Count == 0 || Count >= (1u << 24)) return false;
  const uint64_t start = Lba * 2048, bytes = static_cast<uint64_t>(Count) * 2048;
  // The limit of 2^40 sectors keeps the byte offset at or below 2^51, well within int64_t. A
  // larger Lba may have wrapped in the multiplication above, but it is refused here before start
  // is used.
  if (Lba > (1ull << 40) || (FStreamSize > 0 && start + bytes > static_cast<uint64_t>(FStreamSize))) return false;
  Out.resize(bytes);
  if (S.Seek(static_cast<int64_t>(start), TSeekOrigin::soBeginning) != static_cast<int64_t>(start)) return false;
  uint64_t done = 0;
  while (done < bytes) {
    // Read takes a signed 32-bit count, so large requests go in pieces of at most 1 GiB.
    const auto n = static_cast<int32_t>(std::min<uint64_t>(bytes - done, 1u << 30));
    const int32_t got = S.Read(Out.data() + done, n);
    // A short read is continued by the loop; a result of zero or less ends it as a failure.
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

// The warning is kept in the tree's list as well as logged, so it can still be looked up after the
// read.
void TImageReader::Warn(const std::string& Text) {
  T.FReadWarnings.push_back(Text);
  T.AddLog(LK_WARNING, Text);
}

void TImageReader::ChargeFolderBytes(uint64_t Bytes) {
  // Compared before subtracting, since the unsigned remainder would wrap to a huge budget. A
  // folder that is refused takes nothing from what is left for the others.
  if (Bytes > FDirBytesLeft)
    throw EImageError(
        fmt::format("its records of {} bytes would take the folders read past the {} bytes of the image",
                    Bytes, FStreamSize > 0 ? static_cast<uint64_t>(FStreamSize) : kDirBytesOfUnknownImage));
  FDirBytesLeft -= Bytes;
}

bool TImageReader::FirstReadOf(TDirEntry* Dir, const char* Kind) {
  if (FFoldersRead.insert(Dir).second) return true;
  Warn(fmt::format("{} folder \"{}\" is named more than once; it is read once", Kind, Dir->MediaPath()));
  return false;
}

void TImageReader::CountEntry() {
  if (++FEntries > kMaxEntries) throw EImageLimit(fmt::format("The image holds more than {} entries", kMaxEntries));
}

// Walks up to 64 sectors in two phases: first the ISO 9660 descriptors, then the recognition
// sequence that announces UDF. True means that a primary or Joliet descriptor was found or that
// the UDF volume can be read. Damage to UDF alone becomes a warning, so the ISO side of a bridge
// disc stays usable.
bool TImageReader::CheckVolumes() {
  TVolumeParameters& v = T.FPsVol;
  // Descriptors start at the session's sector 16: the sectors before are the system area,
  // free for anything. Every sector number stays 64-bit until the image bounds it.
  const uint64_t first = uint64_t{FSession} + 16;
  // For an unknown size the full 64 sectors are assumed. With a known size the window is cut: an
  // image of 40 sectors read from session 0 has first = 16 and count = 24.
  const uint64_t available =
      FStreamSize > 0 ? static_cast<uint64_t>(FStreamSize) / 2048 : first + kMaxDescriptorSectors;
  if (available <= first) return false;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(kMaxDescriptorSectors, available - first));
  std::vector<uint8_t> buf;
  if (!ReadSectors(first, count, buf)) return false;
  bool found = false, terminated = false, primary = false, joliet = false;
  uint64_t beginning = 0;  // the extended area's first descriptor (BEA01)
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = buf.data() + 2048 * i;
    const uint64_t sector = first + i;
    if (!terminated) {
      // The ISO 9660 descriptor set: up to its terminator, or up to the first sector that is
      // no ISO 9660 descriptor (an image of UDF alone).
      if (std::memcmp(p + 1, "CD001", 5) != 0) {
        // There is no continue here on purpose: this same sector is tested below as a recognition
        // descriptor. In an image of UDF alone, BEA01 may be in the very first sector looked at.
        terminated = true;
      } else {
        if (p[0] == 255) {
          terminated = true;
        } else if (p[0] == 0) {
          // The first boot record with a catalogue inside the image wins; an EltoritoLba of 0
          // stands for none so far.
          if (v.EltoritoLba == 0 && std::memcmp(p + 7, "EL TORITO SPECIFICATION", 23) == 0) {
            // The boot record points at the boot catalogue.
            const uint32_t catalogue = Le32(p + 71);
            if (FStreamSize > 0 && catalogue >= available)
              Warn(fmt::format("El Torito boot catalogue at sector {} lies outside the image", catalogue));
            else
              v.EltoritoLba = catalogue;
          }
        } else if (p[0] == 1 || p[0] == 2) {
          // Joliet is a supplementary descriptor whose escape sequence ends in @, C or E, for
          // levels 1 to 3. The sequence starts at byte 88, so its third byte is at 90.
          const bool isJoliet = p[0] == 2 && (p[90] == 0x40 || p[90] == 0x43 || p[90] == 0x45);
          // Another supplementary descriptor, or a second primary or Joliet one: the first wins.
          if ((p[0] == 2 && !isJoliet) || (isJoliet ? joliet : primary)) continue;
          (isJoliet ? joliet : primary) = true;
          found = true;
          TIsoVD vd(p);
          TIsoParameters& iso = isJoliet ? v.Joliet : v.Iso;
          iso.Level = static_cast<uint8_t>(vd.GetJolietLevel());
          iso.SystemID = vd.GetSystemIdentifier();
          iso.VolumeId = vd.GetVolumeIdentifier();
          iso.VolumeSetId = vd.GetVolumeSetId();
          iso.PublisherId = vd.GetPublisherId();
          iso.DataPreparerId = vd.GetDataPreparerId();
          iso.ApplicationId = vd.GetApplicationId();
          iso.CreationDateTime = vd.GetVolCreationDateTime();
          iso.ModificationDateTime = vd.GetVolModificationDateTime();
          iso.ExpirationDateTime = vd.GetVolExpirationDateTime();
          iso.EffectiveDateTime = vd.GetVolEffectiveDateTime();
          iso.TimeBiais = vd.GetTimeBiais();
          iso.VDLba = static_cast<uint32_t>(sector);
          iso.LPathTableLba = vd.GetLPathTableLocation();
          iso.MPathTableLba = vd.GetMPathTableLocation();
          iso.PathTablesSize = vd.GetPathTableSize();
          // The root folder's record is embedded at byte 156. Within it the little-endian extent
          // is at 2 and the data length in bytes at 10.
          iso.DRTLba = Le32(p + 156 + 2);
          iso.DRTAllocation = SectorsOf(Le32(p + 156 + 10));
          // Primary, Joliet and later the UDF partitions may each state a size; the largest is
          // kept.
          v.VolumeSize = std::max<int64_t>(v.VolumeSize, vd.GetVolumeSpaceSize());
        }
        // Also skips the terminator itself, so the recognition checks begin with the sector after
        // it.
        continue;
      }
    }
    // The volume recognition sequence that follows: BEA01, NSR02 or NSR03, TEA01.
    if (IsRecognition(p, "BEA01")) {
      beginning = sector;
    } else if (IsRecognition(p, "NSR02") || IsRecognition(p, "NSR03")) {
      if (!FUdfPresent) {
        FUdfPresent = true;
        // Without a BEA01 before it, the sector ahead of the NSR descriptor is taken as the start:
        // NSR02 at 19 gives 18.
        v.Udf.BVRSLba = static_cast<uint32_t>(beginning != 0 ? beginning : sector - 1);
      }
    } else if (IsRecognition(p, "TEA01")) {
      break;
    }
  }
  if (FUdfPresent) {
    try {
      // Runs after the scan, when the ISO fields are already filled, so an exception here costs
      // nothing of the ISO result.
      FUdfUsable = ReadUdfVolume();
    } catch (const EImageError& e) {
      Warn(std::string("UDF file system unreadable: ") + e.what());
      FUdfUsable = false;
    }
    // Takes back a start that a partly successful read may have stored.
    if (!FUdfUsable) v.Udf.PartitionStart = 0;
  }
  return found || FUdfUsable;
}

// Goes from the anchor to the descriptor sequence, from there to partitions and maps, and at last
// to the file set descriptor, which names the root folder. Each step needs what the one before it
// found.
bool TImageReader::ReadUdfVolume() {
  TUdfParameters& u = T.FPsVol.Udf;
  std::vector<uint8_t> b;
  // Leaves the sector it read in b, and the code after the search takes the sequence positions
  // from there. No other read may go into b in between.
  auto anchorAt = [&](uint64_t s) {
    return ReadSectors(s, 1, b) && TagIdOf(b.data()) == UDF_TAG_AVDP && (!T.CheckTags || CheckDescriptorTag(b.data(), 512));
  };
  const uint64_t last = FStreamSize >= 2048 ? static_cast<uint64_t>(FStreamSize) / 2048 - 1 : 0;
  uint64_t anchor = 0;
  bool found = false;
  // The places where an anchor may be, likeliest first. For 1000 sectors and session 0 they are
  // 256, 999 and 743; the 0 at the end is skipped by the s > 0 test, as is the last sector of an
  // image of unknown size.
  for (uint64_t s : {uint64_t{FSession} + 256, last, last >= 256 ? last - 256 : 0, uint64_t{FSession}})
    if (s > 0 && anchorAt(s)) {
      anchor = s;
      found = true;
      break;
    }
  if (!found) {
    Warn("UDF anchor not found");
    return false;
  }
  u.AnchorLba = static_cast<uint32_t>(anchor);
  // The anchor holds two extents of length and location: the main sequence at byte 16 and the
  // reserve sequence at 24.
  const uint32_t mainLen = Le32(b.data() + 16), mainLoc = Le32(b.data() + 20);
  const uint32_t resLen = Le32(b.data() + 24), resLoc = Le32(b.data() + 28);
  u.MVDSLba = mainLoc;
  u.RVDSLba = resLoc;
  std::vector<uint8_t> seq;
  auto readSeq = [&](uint32_t loc, uint32_t len) {
    // A length of 32768 bytes gives 16 sectors. A length below one sector still reads one, and
    // anything above 256 sectors is cut.
    const uint32_t n = std::clamp<uint32_t>(len / 2048, 1, kMaxSequence);
    return ReadSectors(loc, n, seq);
  };
  // Both calls fill the same seq. The reserve copy is read if the sectors of the main one cannot
  // be.
  if (!readSeq(mainLoc, mainLen) && !readSeq(resLoc, resLen))
    throw EImageError("UDF volume descriptor sequence cannot be read");
  bool haveLvd = false;
  uint32_t integrityLoc = 0, integrityLen = 0;
  for (size_t off = 0; off + 2048 <= seq.size(); off += 2048) {
    const uint8_t* p = seq.data() + off;
    const uint16_t tag = TagIdOf(p);
    // Tag 0 is an empty sector inside the sequence and does not end it; the terminating descriptor
    // does.
    if (tag == 0) continue;
    if (T.CheckTags && !CheckDescriptorTag(p, 2048)) continue;
    if (tag == UDF_TAG_TD) break;
    switch (tag) {
      case UDF_TAG_PVD: {
        u.VolumeSetId = DecodeDString(p + 72, 128);
        // DecodeDString may leave zero characters inside the identifier; as underscores they
        // cannot cut the name short where it is used as a C string.
        std::replace(u.VolumeSetId.begin(), u.VolumeSetId.end(), '\0', '_');
        // Provisional: the time of the file set descriptor replaces it at the end of this method.
        u.RecordingDateTime = DecodeUdfTimestamp(p + 376, u.TimeBiais);
        break;
      }
      case UDF_TAG_IUVD:
        if (std::memcmp(p + 21, "*UDF LV Info", 12) == 0) u.VolumeId = DecodeDString(p + 116, 128);
        break;
      case UDF_TAG_PD: {
        const TPartition part{Le16(p + 22), Le32(p + 188), Le32(p + 192)};
        FPartitions.push_back(part);
        // The volume record shows the first partition alone, while block translation uses the
        // whole list.
        if (FPartitions.size() == 1) {
          u.PartitionStart = part.Start;
          u.PartitionSize = part.Length;
        }
        // Widened to 64 bits first, because start plus length of a damaged descriptor can pass 32
        // bits.
        T.FPsVol.VolumeSize = std::max<int64_t>(T.FPsVol.VolumeSize, int64_t{part.Start} + part.Length);
        break;
      }
      case UDF_TAG_LVD: {
        haveLvd = true;
        u.VolumeId = DecodeDString(p + 84, 128);
        // The reader takes one logical block as one 2048-byte sector throughout, so another block
        // size cannot be translated.
        if (Le32(p + 212) != 2048)
          throw EImageError(fmt::format("UDF logical block size {} is not supported", Le32(p + 212)));
        // Position of the file set descriptor. Its reference can be resolved once all maps are
        // prepared, so it is just stored here.
        FFsdBlock = Le32(p + 252);
        FFsdRef = Le16(p + 256);
        integrityLen = Le32(p + 432);
        integrityLoc = Le32(p + 436);
        u.LVISLba = integrityLoc;
        // The map table starts at byte 440 and is confined to the one sector that was read for the
        // descriptor.
        const uint32_t tableEnd = std::min<uint32_t>(440 + Le32(p + 264), 2048);
        const uint32_t mapCount = Le32(p + 268);
        // A later logical volume descriptor replaces the maps of an earlier one.
        FMaps.clear();
        uint32_t at = 440;
        for (uint32_t k = 0; k < mapCount && at + 2 <= tableEnd; ++k) {
          const uint8_t type = p[at], len = p[at + 1];
          // Six bytes are the least that holds a type 1 map with its number at byte 4. The check
          // also makes the loop advance, which a length of 0 would prevent.
          if (len < 6 || at + len > tableEnd) throw EImageError("UDF partition map passes its table");
          TPartMap m;
          if (type == 1) {
            m.Kind = TPartMap::Physical;
            m.Number = Le16(p + at + 4);
          } else if (type == 2 && len >= 64) {
            // A type 2 map names its kind by a text at byte 5 and has its partition number at 38.
            const std::string_view id(reinterpret_cast<const char*>(p + at + 5), 23);
            m.Number = Le16(p + at + 38);
            if (id.starts_with("*UDF Metadata Partition")) {
              m.Kind = TPartMap::Metadata;
              m.MetaFile = Le32(p + at + 40);
              m.MirrorFile = Le32(p + at + 44);
              u.MetaDataFileStart = m.MetaFile;
              u.MirrorMetaDataFileStart = m.MirrorFile;
            } else if (id.starts_with("*UDF Virtual Partition")) {
              m.Kind = TPartMap::Virtual;
            } else if (id.starts_with("*UDF Sparable Partition")) {
              m.Kind = TPartMap::Physical;  // spared packets are not remapped
            }
          }
          // A map that was not recognised is stored too, as Unknown. Leaving it out would shift
          // the index of the ones after it, and references would lead to the wrong partition.
          // Translate throws if such a map is really used.
          FMaps.push_back(std::move(m));
          at += len;
        }
        break;
      }
      default: break;
    }
  }
  if (!haveLvd) return false;
  // Runs before the fallback at the end, which sets UDF_102 when no integrity descriptor gave a
  // revision.
  if (integrityLen > 0) ReadIntegrity(integrityLoc, integrityLen);
  // Done after the whole sequence, since descriptors may come in any order and both preparations
  // need the partition descriptors and the physical map. It also has to come before the first
  // ReadBlock, which may go through a metadata or virtual map.
  for (size_t k = 0; k < FMaps.size(); ++k) {
    if (FMaps[k].Kind == TPartMap::Metadata) PrepareMetadata(FMaps[k], static_cast<uint16_t>(k));
    if (FMaps[k].Kind == TPartMap::Virtual) PrepareVat(FMaps[k]);
  }
  std::vector<uint8_t> fsd;
  ReadBlock(FFsdRef, FFsdBlock, fsd);
  if (TagIdOf(fsd.data()) != UDF_TAG_FSD || (T.CheckTags && !CheckDescriptorTag(fsd.data(), 2048)))
    throw EImageError("UDF file set descriptor not found");
  FRootBlock = Le32(fsd.data() + 404);
  FRootRef = Le16(fsd.data() + 408);
  u.RecordingDateTime = DecodeUdfTimestamp(fsd.data() + 16, u.TimeBiais);
  if (u.VolumeId.empty()) u.VolumeId = DecodeDString(fsd.data() + 112, 128);
  // Translating here also tests the root's position: a root outside its partition makes the volume
  // unusable before the tree is touched.
  u.RootDirectoryLba = static_cast<uint32_t>(Translate(FRootRef, FRootBlock));
  if (u.Revision == UDF_NONE) u.Revision = UDF_102;
  return true;
}

// Fetches counts, revision and the highest unique id. These are extras: if the sectors cannot be
// read or the layout does not fit, the method returns quietly and the volume stays usable.
void TImageReader::ReadIntegrity(uint32_t Location, uint32_t Length) {
  TUdfParameters& u = T.FPsVol.Udf;
  std::vector<uint8_t> b;
  if (!ReadSectors(Location, std::clamp<uint32_t>(Length / 2048, 1, 16), b)) return;
  for (size_t off = 0; off + 2048 <= b.size(); off += 2048) {
    const uint8_t* p = b.data() + off;
    if (TagIdOf(p) != UDF_TAG_LVID) continue;
    u.MaxUniqueId = static_cast<int64_t>(Le64(p + 40));
    const uint32_t n = Le32(p + 72);
    if (n > 200) return;
    // Two tables of n 32-bit values, free space and size per partition, lie between byte 80 and
    // the implementation use area. With n = 1 the area starts at 88, so the file count is at 120,
    // the folder count at 124 and the revision at 128. The limit on n keeps the product small.
    const uint32_t iu = 80 + 8 * n;
    if (iu + 46 > 2048) return;
    u.FileCount = Le32(p + iu + 32);
    u.DirCount = Le32(p + iu + 36);
    // The revision is written as hexadecimal digits, 0x0250 for 2.50. A value not listed here is
    // treated as 1.02.
    switch (Le16(p + iu + 40)) {
      case 0x0150: u.Revision = UDF_150; break;
      case 0x0200: u.Revision = UDF_200; break;
      case 0x0201: u.Revision = UDF_201; break;
      case 0x0250: u.Revision = UDF_250; break;
      case 0x0260: u.Revision = UDF_260; break;
      default: u.Revision = UDF_102; break;
    }
    return;
  }
}

// Looks up in two steps: the reference selects a map, and the map's number selects the descriptor.
// The result points into FPartitions, which must not grow while it is in use.
const TImageReader::TPartition& TImageReader::PartitionOf(uint16_t Ref) {
  if (Ref >= FMaps.size()) throw EImageError(fmt::format("UDF partition reference {} is unknown", Ref));
  for (const TPartition& p : FPartitions)
    if (p.Number == FMaps[Ref].Number) return p;
  throw EImageError(fmt::format("UDF partition {} has no descriptor", FMaps[Ref].Number));
}

// Metadata and virtual partitions lie inside a physical one with the same number. This finds the
// reference of that one, through which their own tables have to be read.
uint16_t TImageReader::PhysicalRef(uint16_t Number) const {
  for (size_t k = 0; k < FMaps.size(); ++k)
    if (FMaps[k].Kind == TPartMap::Physical && FMaps[k].Number == Number) return static_cast<uint16_t>(k);
  throw EImageError(fmt::format("UDF partition {} has no physical map", Number));
}

// Example with a partition at sector 272 whose metadata file has 32 sectors at block 100 and more
// at block 500: metadata block 40 is past the first extent, 40 - 32 = 8, so it becomes block 508
// and sector 780. A physical block is just added to the partition's start.
uint64_t TImageReader::Translate(uint16_t Ref, uint64_t Block) {
  const TPartition& part = PartitionOf(Ref);
  const TPartMap& m = FMaps[Ref];
  uint64_t block = Block;
  switch (m.Kind) {
    case TPartMap::Physical: break;
    case TPartMap::Metadata: {
      uint64_t first = 0;
      bool found = false;
      for (const TUdfExtent& e : m.Meta) {
        const uint64_t n = SectorsOf(e.Length);
        if (block < first + n) {
          // Type 0 is an extent that is allocated and recorded; any other has no contents to read.
          if (e.Type != 0) throw EImageError("UDF metadata block is not recorded");
          block = e.Block + (block - first);
          found = true;
          break;
        }
        first += n;
      }
      if (!found) throw EImageError(fmt::format("UDF metadata block {} lies outside the metadata file", Block));
      break;
    }
    case TPartMap::Virtual:
      // 0xFFFFFFFF in the table marks a virtual block that is not in use.
      if (block >= m.Vat.size() || m.Vat[block] == 0xFFFFFFFF)
        throw EImageError(fmt::format("UDF virtual block {} is not in the allocation table", Block));
      block = m.Vat[block];
      break;
    case TPartMap::Unknown: throw EImageError("UDF partition map of an unknown kind");
  }
  // A partition of length 0 holds no block at all.
  if (block >= part.Length)
    throw EImageError(fmt::format("UDF block {} lies outside partition {}", block, part.Number));
  return uint64_t{part.Start} + block;
}

// An extent of 5000 bytes whose blocks map to sectors 780, 781 and 900 gives the runs (780, 4096)
// and (900, 904). A length of 0 gives no runs.
std::vector<std::pair<uint64_t, int64_t>> TImageReader::TranslateExtent(uint16_t Ref, uint32_t Block,
                                                                          int64_t Length) {
  std::vector<std::pair<uint64_t, int64_t>> runs;
  const uint32_t sectors = SectorsOf64(Length);
  if (sectors == 0) return runs;
  if (Ref < FMaps.size() && FMaps[Ref].Kind == TPartMap::Physical) {
    const uint64_t first = Translate(Ref, Block);
    // Called for its check alone: if the last block is outside the partition it throws. Physical
    // blocks are contiguous, so the two ends cover the extent.
    Translate(Ref, uint64_t{Block} + sectors - 1);
    runs.emplace_back(first, Length);
    return runs;
  }
  // Metadata and virtual blocks map one by one; the count is bounded by the mapping tables.
  int64_t rest = Length;
  for (uint32_t k = 0; k < sectors; ++k) {
    const uint64_t s = Translate(Ref, uint64_t{Block} + k);
    const int64_t n = std::min<int64_t>(rest, 2048);
    // A sector joins the last run if it follows directly and that run ends on a full sector.
    // Otherwise bytes in the middle of the run would be read from the wrong place.
    if (!runs.empty() && runs.back().first + SectorsOf64(runs.back().second) == s && runs.back().second % 2048 == 0)
      runs.back().second += n;
    else
      runs.emplace_back(s, n);
    rest -= n;
  }
  return runs;
}

void TImageReader::ReadBlock(uint16_t Ref, uint32_t Block, std::vector<uint8_t>& Out) {
  if (!ReadSectors(Translate(Ref, Block), 1, Out))
    throw EImageError(fmt::format("UDF block {} lies outside the image", Block));
}

// Decodes the file entry and then follows its continuation descriptors until the list of extents
// is complete, so callers see one flat list.
void TImageReader::ReadIcb(uint16_t Ref, uint32_t Block, TUdfFileEntry& Entry) {
  std::vector<uint8_t> b;
  ReadBlock(Ref, Block, b);
  if (T.CheckTags && !CheckDescriptorTag(b.data(), 2048))
    throw EImageError(fmt::format("UDF file entry at block {} has a damaged tag", Block));
  DecodeFileEntry(b.data(), b.size(), Ref, Entry);
  // The low three bits of the flags give the form of the allocation descriptors; 1 stands for the
  // long form, which carries a partition reference of its own. Continuations use the same form as
  // the entry.
  const bool longAds = (Entry.IcbFlags & 7) == 1;
  // An extent of type 3 at the end of the list points to more descriptors and is no file data. It
  // is taken off, and what it points to is decoded into the same Entry.
  for (int hops = 0; !Entry.Extents.empty() && Entry.Extents.back().Type == 3; ++hops) {
    if (hops >= kMaxContinuations) throw EImageError("UDF allocation extents do not end");
    const TUdfExtent next = Entry.Extents.back();
    Entry.Extents.pop_back();
    ReadBlock(next.Partition, next.Block, b);
    DecodeAllocationExtent(b.data(), b.size(), Ref, longAds, Entry);
  }
}

// Returns the contents of a folder or allocation table in memory. Max is tested before the buffer
// is allocated, as the length comes straight from the image.
std::vector<uint8_t> TImageReader::ReadIcbData(const TUdfFileEntry& Entry, uint32_t Max) {
  if (Entry.Embedded) return Entry.Data;
  if (Entry.InformationLength > Max)
    throw EImageError(fmt::format("UDF folder of {} bytes is too large", Entry.InformationLength));
  // Filled with zeros at once, so unrecorded extents, and a tail that the extents do not cover,
  // need no further work.
  std::vector<uint8_t> data(static_cast<size_t>(Entry.InformationLength), 0);
  int64_t at = 0;
  std::vector<uint8_t> b;
  for (const TUdfExtent& e : Entry.Extents) {
    if (at >= Entry.InformationLength) break;
    // The last extent is usually longer than the data left, so it is cut to the information
    // length. This also keeps the copy below inside the buffer.
    const int64_t n = std::min<int64_t>(e.Length, Entry.InformationLength - at);
    if (e.Type == 0)
      for (const auto& [sector, bytes] : TranslateExtent(e.Partition, e.Block, n)) {
        if (!ReadSectors(sector, SectorsOf64(bytes), b))
          throw EImageError(fmt::format("UDF folder data at sector {} lie outside the image", sector));
        std::memcpy(data.data() + at, b.data(), static_cast<size_t>(bytes));
        at += bytes;
      }
    else
      at += n;  // unrecorded: zeros
  }
  return data;
}

// Loads the extents that Translate needs for a metadata partition. The main file is tried first
// and then its mirror; each failure is a warning, and both together make the volume unreadable.
void TImageReader::PrepareMetadata(TPartMap& Map, uint16_t Ref) {
  const uint16_t physical = PhysicalRef(Map.Number);
  TUdfParameters& u = T.FPsVol.Udf;
  for (uint32_t loc : {Map.MetaFile, Map.MirrorFile}) {
    try {
      TUdfFileEntry e;
      // Read through the physical reference: going through the metadata map would need the very
      // extents being loaded.
      ReadIcb(physical, loc, e);
      if (e.FileType != UDF_FT_METADATA && e.FileType != UDF_FT_METADATA_MIRROR)
        throw EImageError("UDF metadata file entry expected");
      if (e.Embedded) throw EImageError("UDF metadata file has no extents");
      Map.Meta.clear();
      for (TUdfExtent x : e.Extents) {
        if (x.Partition != physical) x.Partition = physical;
        Map.Meta.push_back(x);
      }
      u.MetaDataFileSize = SectorsOf64(e.InformationLength);
      // Counts from the partition's start to the end of the metadata: 128 sectors at block 32 give
      // 160.
      if (!Map.Meta.empty()) u.FileSystemAllocation = u.MetaDataFileSize + Map.Meta.front().Block;
      return;
    } catch (const EImageError& e) {
      Warn(fmt::format("UDF metadata file at block {}: {}", loc, e.what()));
    }
  }
  throw EImageError("UDF metadata file and its mirror are unreadable");
  (void)Ref;
}

// Finds the virtual allocation table of a write-once disc and loads it into the map. The table is
// reached by physical blocks, since no virtual block can be translated before it is there.
void TImageReader::PrepareVat(TPartMap& Map) {
  const uint16_t physical = PhysicalRef(Map.Number);
  const TPartition& part = PartitionOf(physical);
  // The allocation table's entry is the last sector written.
  const uint64_t last = FStreamSize >= 2048 ? static_cast<uint64_t>(FStreamSize) / 2048 - 1 : 0;
  std::vector<uint8_t> b;
  // Looks back over 32 sectors at most, as a stream may have a few sectors after the last one
  // written: with last = 1000 it tries 1000 down to 969, but none before the partition.
  for (uint64_t s = last; s + 32 > last && s >= part.Start; --s) {
    if (!ReadSectors(s, 1, b)) continue;
    const uint16_t tag = TagIdOf(b.data());
    // The tag is verified here whatever CheckTags says, because the search goes over arbitrary
    // data and must not take a chance match for the entry. Byte 27 is the file type.
    if ((tag != UDF_TAG_FE && tag != UDF_TAG_EFE) || !CheckDescriptorTag(b.data(), 2048) || b[27] != UDF_FT_VAT)
      continue;
    TUdfFileEntry e;
    DecodeFileEntry(b.data(), b.size(), physical, e);
    const std::vector<uint8_t> vat = ReadIcbData(e, kMaxVatBytes);
    if (vat.size() < 152) throw EImageError("UDF allocation table is truncated");
    const uint32_t header = Le16(vat.data());
    // 152 bytes are the fixed part of the header, and the fields read below lie within it. A
    // longer header is allowed and skipped.
    if (header < 152 || header > vat.size()) throw EImageError("UDF allocation table header is damaged");
    // The rest is 32-bit block numbers: a table of 552 bytes with a header of 152 holds 100 of
    // them.
    Map.Vat.resize((vat.size() - header) / 4);
    for (size_t k = 0; k < Map.Vat.size(); ++k) Map.Vat[k] = Le32(vat.data() + header + 4 * k);
    TUdfParameters& u = T.FPsVol.Udf;
    // These counts replace those of the integrity descriptor, if there was one.
    u.FileCount = Le32(vat.data() + 136);
    u.DirCount = Le32(vat.data() + 140);
    if (u.VolumeId.empty()) u.VolumeId = DecodeDString(vat.data() + 4, 128);
    return;
  }
  throw EImageError("UDF virtual allocation table not found");
}

// Needs a CheckVolumes after which UdfUsable is true. An error in the root folder itself leaves
// this method, and ReadFileSystem may then fall back to ISO 9660; errors further down cost just
// the entry concerned.
void TImageReader::ReadUdfTree() {
  T.FileOp_Global_Pos = 0;
  T.FileOp_Global_Max = T.FPsVol.Udf.FileCount;
  FFoldersRead.insert(T.rootdir());
  ReadUdfDirectory(T.rootdir(), FRootRef, FRootBlock, 0);
}

// Reads one folder and goes down into its subfolders. Three limits keep a damaged image from
// running on: the depth, the set of sectors visited and the byte budget.
void TImageReader::ReadUdfDirectory(TDirEntry* Dir, uint16_t Ref, uint32_t Block, int Depth) {
  if (Depth > kMaxDepth) throw EImageError(fmt::format("UDF folders nest deeper than {} levels", kMaxDepth));
  const uint64_t sector = Translate(Ref, Block);
  // The absolute sector is compared, not reference and block, because one sector can be reached
  // through different partition maps.
  if (!FVisited.insert(sector).second)
    throw EImageError(fmt::format("UDF folder at sector {} is already part of the tree (a loop)", sector));
  TUdfFileEntry e;
  // Pays for the sector of the file entry itself, so even empty folders use up some of the budget.
  ChargeFolderBytes(2048);
  ReadIcb(Ref, Block, e);
  if (!e.IsDirectory()) throw EImageError("UDF filesystem: file entry is not directory");
  Dir->Time() = e.Times;
  // A folder above the size limit is not charged, since ReadIcbData refuses it right after.
  // Embedded records came with the entry and are already paid for.
  if (!e.Embedded && e.InformationLength <= kMaxDirBytes)
    ChargeFolderBytes(SectorsOf64(e.InformationLength) * 2048ull);
  const std::vector<uint8_t> data = ReadIcbData(e, kMaxDirBytes);
  size_t pos = 0;
  // 38 bytes are the fixed part of a file identifier; fewer cannot hold one.
  while (pos + 38 <= data.size()) {
    const uint8_t* p = data.data() + pos;
    TUdfFileIdentifier fid;
    if (TagIdOf(p) != UDF_TAG_FID) {
      // Zeros up to the end are plain padding. A warning is due when something else is there.
      if (!IsZeroBuffer(p, static_cast<int64_t>(data.size() - pos)))
        Warn(fmt::format("UDF folder \"{}\" ends in damaged identifiers at byte {}", Dir->MediaPath(), pos));
      break;
    }
    if ((T.CheckTags && !CheckDescriptorTag(p, data.size() - pos)) || !DecodeFileIdentifier(p, data.size() - pos, fid)) {
      Warn(fmt::format("UDF folder \"{}\" holds a damaged identifier at byte {}", Dir->MediaPath(), pos));
      // The size of a damaged identifier cannot be relied on, so the next one cannot be found and
      // the rest of the folder is given up.
      break;
    }
    // Advanced before any of the continue statements below, or the loop would stay on the same
    // identifier.
    pos += fid.Size;
    if ((fid.Characteristics & 0x0C) || fid.Name.empty()) continue;  // parent or deleted
    // Counted before the name filters, so entries that are filtered out count towards the limit as
    // well.
    CountEntry();
    const std::string where = Dir->MediaPath() + "\\" + fid.Name;
    try {
      if (fid.Characteristics & 0x02) {
        if (T.rfs_OnlyVideoDvdFiles && fid.Name != "VIDEO_TS" && fid.Name != "AUDIO_TS") continue;
        // A folder of that name may already be in the tree; then the image's contents are merged
        // into it. A new one gets the parent's time until its own entry has been read.
        const int32_t i = Dir->FindSubDirIndex(fid.Name);
        TDirEntry* sub = i >= 0 ? Dir->GetDirList(i)
                                : Dir->AddDir(fid.Name, Dir->Time(), static_cast<uint16_t>(T.FCurrentDirIndex));
        if (FirstReadOf(sub, "UDF")) ReadUdfDirectory(sub, fid.IcbPartition, fid.IcbBlock, Depth + 1);
      } else {
        if (T.rfs_OnlyVideoDvdFiles && !IsDvdFileName(fid.Name)) continue;
        AddUdfFile(Dir, fid);
      }
    } catch (const EImageError& x) {
      Warn(fmt::format("\"{}\" left out: {}", where, x.what()));
    }
  }
}

// Turns the extents of a file into fragments of absolute sectors. Holes are kept as fragments, so
// the sizes still add up to the position within the file.
void TImageReader::AddUdfFile(TDirEntry* Dir, const TUdfFileIdentifier& Fid) {
  TUdfFileEntry e;
  ReadIcb(Fid.IcbPartition, Fid.IcbBlock, e);
  Tfile_fragments fragments;
  // Runs parallel to fragments, one flag for each, so every push to one needs a push to the other.
  std::vector<bool> unrecorded;
  int64_t rest = e.InformationLength;
  if (!e.Embedded)
    for (const TUdfExtent& x : e.Extents) {
      if (rest <= 0) break;
      const int64_t n = std::min<int64_t>(x.Length, rest);
      if (x.Type == 0) {
        for (const auto& [sector, bytes] : TranslateExtent(x.Partition, x.Block, n)) {
          // A fragment stores its sector in 32 bits; a larger one would be cut to a wrong address.
          if (sector > 0xFFFFFFFF)
            throw EImageError(
                fmt::format("UDF data at sector {} lie past the last sector a disc can address", sector));
          fragments.push_back({static_cast<uint32_t>(sector), SectorsOf64(bytes), bytes});
          unrecorded.push_back(false);
        }
      } else {
        // Sector 0 is a placeholder here. The flag set next is what tells this fragment from real
        // data at sector 0.
        fragments.push_back({0, SectorsOf64(n), n});
        unrecorded.push_back(true);
      }
      rest -= n;
    }
  if (Fid.Name == "VIDEO_TS.IFO" && !fragments.empty() && !unrecorded[0])
    T.FVideoDVDStartSector = static_cast<int32_t>(fragments[0].LBA);
  TFileEntry* f = AddMedia(Dir, Fid.Name, true, e.Times, e.InformationLength, fragments, 0);
  // AddMediaFile returns null when a host file of the same name is kept instead.
  if (!f) return;
  f->FUnique_Id = static_cast<int64_t>(e.UniqueId);
  if (std::find(unrecorded.begin(), unrecorded.end(), true) != unrecorded.end()) f->FUnrecorded = unrecorded;
  // The contents of a small file can be inside its file entry. There are no fragments then, so the
  // bytes are kept with the entry.
  if (e.Embedded) {
    f->FEmbedded = true;
    f->FEmbeddedData = e.Data;
  }
}

TFileEntry* TImageReader::AddMedia(TDirEntry* Dir, const std::string& Name, bool LongName,
                                   const TOn_Media_File_Time& Times, int64_t Size, const Tfile_fragments& Fragments,
                                   uint32_t Attributes) {
  return T.AddMediaFile(Dir, Name, LongName, Times, Size, Fragments, Attributes);
}

// Works in two passes: the path table builds the folder tree, then the records of each folder
// supply times and files. FPsVol must hold the position and size of the chosen path table.
void TImageReader::ReadIsoTree(bool Joliet) {
  const TIsoParameters& p = Joliet ? T.FPsVol.Joliet : T.FPsVol.Iso;
  if (p.PathTablesSize > kMaxPathTable)
    throw EImageError(fmt::format("ISO path table of {} bytes is too large", p.PathTablesSize));
  std::vector<uint8_t> table;
  if (!ReadSectors(p.LPathTableLba, SectorsOf(p.PathTablesSize), table))
    throw EImageError("ISO path table cannot be read");
  // Cuts off the padding of the last sector, which would otherwise be parsed as records.
  table.resize(p.PathTablesSize);
  // A UDF read that failed part way left entries that are gone now.
  FFoldersRead.clear();
  FVisited.clear();
  // Path table records are numbered from 1, so slot 0 is a placeholder and the index equals the
  // record number.
  std::vector<std::pair<TDirEntry*, uint32_t>> dirs(1, {nullptr, 0});  // by record number
  size_t pos = 0;
  while (pos + 8 <= table.size()) {
    const uint8_t* r = table.data() + pos;
    const uint32_t len = r[0];
    if (pos + 8 + len > table.size()) {
      Warn(fmt::format("ISO path table is damaged at byte {}", pos));
      break;
    }
    // A record is 8 bytes plus the name, padded to an even length: a name of 5 bytes takes 14.
    pos += 8 + len + (len & 1);
    const uint32_t extent = Le32(r + 2);
    const uint16_t parent = Le16(r + 6);
    const uint8_t* id = r + 8;
    const auto number = static_cast<uint32_t>(dirs.size());
    std::string name = Joliet ? Utf16BeToUtf8(id, len) : Latin1ToUtf8({reinterpret_cast<const char*>(id), len});
    // The root's name is a single zero byte. In Joliet it is thus shorter than one UTF-16
    // character.
    const bool root = Joliet ? (len < 2 || name == std::string(1, '\0')) : (len == 0 || id[0] < 32);
    TDirEntry* dir = nullptr;
    if (root) {
      // Record 1 alone may be the root. Another record with such a name gets no folder and is
      // reported below.
      if (number == 1) dir = T.rootdir();
    } else if (parent >= 1 && parent < number && dirs[parent].first) {
      CountEntry();
      TDirEntry* up = dirs[parent].first;
      const int32_t i = Joliet ? up->FindSubDirIndex(name) : up->FindIsoSubDirIndex(name);
      if (i >= 0) {
        dir = up->GetDirList(i);
      } else {
        TOn_Media_File_Time t;
        // Provisional; the folder's own first record brings the real time in the second pass.
        t.Biais = LocalUtcOffsetMinutes();
        dir = up->AddDir(name, t, static_cast<uint16_t>(number));
      }
    }
    if (!dir) Warn(fmt::format("ISO path table record {} has no valid parent", number));
    if (dir) {
      dir->FOnMediaDirIndex = static_cast<uint16_t>(number);
      dir->IsoDirectoryRecordTableLba = extent;
    }
    // Rejected records are stored too, with a null folder, so the numbers of those that follow
    // stay right.
    dirs.emplace_back(dir, extent);
  }
  for (const auto& [dir, extent] : dirs) {
    if (!dir || !FirstReadOf(dir, "ISO")) continue;
    // Two folders with the same extent would show the same files twice, so the second stays empty.
    if (!FVisited.insert(extent).second) {
      Warn(fmt::format("ISO folder \"{}\" shares its records with another folder", dir->MediaPath()));
      continue;
    }
    try {
      ReadDirectoryRecords(dir, extent, Joliet);
    } catch (const EImageError& x) {
      Warn(fmt::format("ISO folder \"{}\" left out: {}", dir->MediaPath(), x.what()));
    }
  }
}

namespace {
// The recording date of a directory record as UTC times; false when it is no date.
bool RecordTimes(const uint8_t* d, TOn_Media_File_Time& t) {
  const int month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
  // The offset from UTC is a signed count of quarter hours.
  const auto offset = static_cast<int8_t>(d[6]);
  t = TOn_Media_File_Time();
  // Day 31 passes here for every month; the exact length of the month is left to TryEncodeDate. On
  // failure t keeps its default value.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 || second >= 60) return false;
  TDateTime date, time;
  if (!TryEncodeDate(d[0] + 1900, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  // Local time minus the offset is UTC. With an offset of 4, that is 60 minutes, 12:00 becomes
  // 11:00; 1440 turns minutes into days.
  t.All(date + time - offset * 15 / 1440.0);
  t.Biais = offset * 15;
  return true;
}
}  // namespace

// Reads the files of one folder. Subfolders are not followed, since the path table has already
// supplied them.
void TImageReader::ReadDirectoryRecords(TDirEntry* Dir, uint32_t Extent, bool Joliet) {
  std::vector<uint8_t> data;
  ChargeFolderBytes(2048);
  if (!ReadSectors(Extent, 1, data)) throw EImageError(fmt::format("its records at sector {} lie outside the image", Extent));
  if (data[0] < 34) throw EImageError("its first record is damaged");
  // The first record describes the folder itself, so its data length is the size of all the
  // records. That is why one sector is read before the rest.
  const uint32_t size = Le32(data.data() + 10);
  if (size > kMaxDirBytes) throw EImageError(fmt::format("its records of {} bytes are too large", size));
  if (size > 2048) {
    // The first sector is already paid for: 6144 bytes are three sectors, so two more are charged.
    ChargeFolderBytes((SectorsOf(size) - 1) * 2048ull);
    std::vector<uint8_t> rest;
    if (!ReadSectors(uint64_t{Extent} + 1, SectorsOf(size) - 1, rest))
      throw EImageError(fmt::format("its records of {} bytes pass the end of the image", size));
    data.insert(data.end(), rest.begin(), rest.end());
  }
  // Drops what lies behind the stated size but keeps at least the shortest possible record.
  data.resize(std::max<uint32_t>(size, 34));

  // The file being collected. A large file has several records in a row with the same name, each
  // with one extent, and goes into the tree as a single entry.
  struct TPending {
    std::string Name;
    Tfile_fragments Fragments;
    int64_t Size = 0;
    TOn_Media_File_Time Times;
    uint32_t Flags = 0;
    bool Open = false;
    bool Damaged = false;  // left out, with a warning
  } pending;
  // Closes the pending file and is harmless when none is open. A damaged file still counts as an
  // entry but is not added.
  auto flush = [&] {
    if (!pending.Open) return;
    CountEntry();
    if (pending.Damaged) {
      pending = TPending();
      return;
    }
    if (pending.Name == "VIDEO_TS.IFO" && !pending.Fragments.empty())
      T.FVideoDVDStartSector = static_cast<int32_t>(pending.Fragments[0].LBA);
    // Bit 0x80 says that more extents follow. It has no meaning for the joined file and is masked
    // out.
    AddMedia(Dir, pending.Name, Joliet, pending.Times, pending.Size, pending.Fragments, pending.Flags & 0x7F);
    pending = TPending();
  };

  bool first = true;
  size_t pos = 0;
  while (pos < data.size()) {
    const uint32_t len = data[pos];
    if (len == 0) {
      // Records do not cross sectors, so a zero length means the rest of this one is padding: from
      // 2000 the position goes to 2048.
      pos = (pos / 2048 + 1) * 2048;
      continue;
    }
    const uint8_t* r = data.data() + pos;
    // The name starts at byte 33 and its length is in byte 32; both must fit within the record.
    if (len < 34 || pos + len > data.size() || 33u + r[32] > len) {
      Warn(fmt::format("ISO folder \"{}\" holds a damaged record at byte {}", Dir->MediaPath(), pos));
      break;
    }
    pos += len + (len & 1);
    const uint8_t flags = r[25];
    TOn_Media_File_Time times;
    RecordTimes(r + 18, times);
    if (flags & 0x02) {
      // The first record is the folder's own and carries its time. The parent's record and
      // subfolders are passed over.
      if (first) Dir->Time() = times;
      first = false;
      continue;
    }
    first = false;
    const uint8_t* id = r + 33;
    const uint32_t idLen = r[32];
    std::string name;
    if (Joliet) {
      std::u16string u;
      for (uint32_t i = 0; i + 1 < idLen; i += 2) u.push_back(static_cast<char16_t>((id[i] << 8) | id[i + 1]));
      // Removes a version such as ;1 from the end, two characters in all.
      if (u.size() >= 2 && u[u.size() - 2] == u';') u.resize(u.size() - 2);
      name = Utf16ToUtf8(u);
    } else {
      std::string raw(reinterpret_cast<const char*>(id), idLen);
      if (raw.size() >= 2 && raw[raw.size() - 2] == ';') raw.resize(raw.size() - 2);
      name = Latin1ToUtf8(raw);
    }
    if (name.empty()) continue;
    const uint64_t extent = uint64_t{Le32(r + 2)} + r[1];  // data follow the extended attribute record
    const uint32_t length = Le32(r + 10);
    // A new name closes a file whose final extent was never marked, so its extents do not mix with
    // those of the next.
    if (pending.Open && pending.Name != name) flush();
    if (!pending.Open) {
      pending.Open = true;
      pending.Name = name;
      pending.Times = times;
      pending.Flags = flags;
    }
    // The sum of two fields can pass 32 bits. One such extent makes the whole file unreadable, so
    // all of it is left out, with a single warning.
    if (extent > 0xFFFFFFFF) {
      if (!pending.Damaged)
        Warn(fmt::format("ISO file \"{}\\{}\" left out: it lies past the last sector a disc can address",
                         Dir->MediaPath(), name));
      pending.Damaged = true;
    } else {
      pending.Fragments.push_back({static_cast<uint32_t>(extent), SectorsOf(length), length});
    }
    // Each extent stays below 4 GiB, but the 64-bit sum may be larger.
    pending.Size += length;
    if (!(flags & 0x80)) flush();  // the last extent of the file
  }
  // The folder may end while a file still waits for another extent; it is added with what was
  // found.
  flush();
}

// ---------------------------------------------------------------------------------------------
// TImageTree

TImageTree::TImageTree() {
  FRootDir.reset(new TDirEntry(*this, nullptr));
  FRootDir->FRoot = true;
  // Matches the number that the root has in an ISO path table.
  FRootDir->FOnMediaDirIndex = 1;
  FRootDir->FTime.Biais = LocalUtcOffsetMinutes();
  FRootDir->FTime.fix_time();
  FVol.Clear();
  FPsVol.Clear();
}

TImageTree::~TImageTree() {
  // The folder tree goes first, while the tree's other members still exist.
  FRootDir.reset();
  FIso_Sources.clear();
}

// Empties the tree and the volume records. The media stream, the last error and the read warnings
// stay until the next read.
void TImageTree::Clear() {
  FRootDir->Clear();
  FCurrentDirIndex = FCurrentFileIndex = 1;
  FVol.Clear();
  FPsVol.Clear();
  FScannedFilestotalSectors = FScannedFilestotalSize = 0;
  CacheSize = CacheProgress = 0;
  FileOp_Global_Pos = FileOp_Global_Max = 0;
  FHasPrecedentSession = false;
  FPrecedentSessionStartLba = 0;
  NewSessionStartLba = NewSessionFreeBlocks = 0;
  FHasHDFiles = false;
  // Points to an entry of the tree that was just cleared.
  FCurrentFile = nullptr;
  FIso_Sources.clear();
}

bool TImageTree::ReadIso(const std::string& Path) {
  struct stat st {};
  // Lets regular files and block devices through; a folder or a pipe cannot be read as an image.
  if (stat(Path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    FLastError = fmt::format("\"{}\" is no image file or disc", Path);
    return false;
  }
  auto stream = TZelFileStream::Create_to_read(Path);
  if (!stream->Opened()) {
    FLastError = fmt::format("\"{}\" cannot be opened: {}", Path, ErrnoText(stream->OpenError()));
    return false;
  }
  FRemovableRoot = S_ISBLK(st.st_mode);
  FRemoteRoot = false;
  // Becomes the start of the original path of each file read, by way of AccessPath.
  FileAccessPrefix = "iso<" + Path + ">";
  if (!ReadFileSystem(stream.get(), 0)) return false;
  // Stored after the read, because ReadFileSystem resets FMediaStream. If the read fails, the
  // stream is closed on return and none is kept.
  FMediaStream = std::make_shared<TZelIStream>(Owning(std::move(stream)));
  return true;
}

// Prefers UDF, then Joliet, then plain ISO 9660, and records the choice in FFileSystemRead.
// Folders and files already in the tree are not cleared at the start, so the image is merged with
// them. False comes with a text in FLastError.
bool TImageTree::ReadFileSystem(TStream* Stream, int32_t SessionStartLba) {
  FHasPrecedentSession = false;
  FPrecedentSessionStartLba = SessionStartLba;
  NewSessionStartLba = NewSessionFreeBlocks = 0;
  FVideoDVDStartSector = 0;
  FPsVol.Clear();
  FMediaStream.reset();
  FLastError.clear();
  FReadWarnings.clear();
  FFileSystemRead = TImageFileSystem::None;
  if (!Stream || SessionStartLba < 0) {
    FLastError = "No medium to read";
    return false;
  }
  try {
    TImageReader reader(*this, *Stream, static_cast<uint32_t>(SessionStartLba));
    if (!reader.CheckVolumes()) {
      FLastError = "No ISO 9660 or UDF file system found";
      AddLog(LK_ERROR, FLastError);
      return false;
    }
    // A file system was recognised; this stays set even if reading its tree fails afterwards.
    FHasPrecedentSession = true;
    if (reader.UdfUsable()) {
      try {
        reader.ReadUdfTree();
        FFileSystemRead = TImageFileSystem::Udf;
        return true;
      } catch (const EImageError& e) {
        // With no ISO volume to fall back on, the error goes on to the outer handler.
        if (!FPsVol.have_joliet() && !FPsVol.have_iso()) throw;
        FReadWarnings.push_back(std::string("UDF file system unreadable, ISO 9660 read instead: ") + e.what());
        AddLog(LK_WARNING, FReadWarnings.back());
        // Removes the part of the UDF tree that was read, or its entries would mix with those of
        // ISO 9660.
        FRootDir->Clear();
      }
    }
    // With this filter set the ISO tree is not read. The result is true, and FFileSystemRead
    // remains None.
    if (rfs_OnlyVideoDvdFiles) return true;
    // A position of 0 means that no descriptor was found. Joliet comes first because it keeps the
    // long names.
    if (FPsVol.Joliet.VDLba != 0 && FPsVol.Joliet.LPathTableLba != 0) {
      reader.ReadIsoTree(true);
      FFileSystemRead = TImageFileSystem::Joliet;
    } else if (FPsVol.Iso.VDLba != 0 && FPsVol.Iso.LPathTableLba != 0) {
      reader.ReadIsoTree(false);
      FFileSystemRead = TImageFileSystem::Iso;
    } else {
      FLastError = "The ISO 9660 file system has no path table";
      AddLog(LK_ERROR, FLastError);
      return false;
    }
    return true;
  } catch (const EZelException& e) {
    // Also reached by EImageLimit, which the handlers for single entries let through. Entries
    // added before the error remain in the tree.
    FLastError = e.what();
    AddLogFormatted(LK_ERROR, "Image unreadable: %s", {FLastError});
    return false;
  }
}

bool TImageTree::IntfReadFileSystem(const std::shared_ptr<IStream>& Media, int32_t SessionStartLba) {
  if (!Media) {
    FLastError = "No medium to read";
    return false;
  }
  const bool ok = ReadFileSystem(Media->GetStreamObject(), SessionStartLba);
  // Assigned after the read, which resets the member, and kept even when the read failed.
  FMediaStream = Media;
  return ok;
}

// Checks for volumes at the start of the preceding session without reading a tree. FPsVol is
// replaced by what is found there.
bool TImageTree::CheckFsInPrecedentSession(TStream& Stream) {
  FPsVol.Clear();
  try {
    TImageReader reader(*this, Stream, static_cast<uint32_t>(std::max(0, FPrecedentSessionStartLba)));
    return reader.CheckVolumes();
  } catch (const EZelException& e) {
    FLastError = e.what();
    return false;
  }
}

// Fills the descriptive fields from one sector and leaves positions and sizes alone. The type and
// identifier of the sector are not checked, so the caller has to know that a descriptor is there.
bool TImageTree::ReadVolumeDescriptor(TStream& Stream, uint32_t Sector, bool Joliet) {
  uint8_t b[2048];
  if (Stream.Seek(int64_t{Sector} * 2048, TSeekOrigin::soBeginning) != int64_t{Sector} * 2048 ||
      Stream.Read(b, 2048) != 2048)
    return false;
  TIsoVD vd(b);
  // The caller's choice counts: without a Joliet mark in the sector, it is handled as level 3.
  if (Joliet && !vd.GetJoliet()) vd.SetJolietLevel(3);
  TIsoParameters& p = Joliet ? FPsVol.Joliet : FPsVol.Iso;
  p.SystemID = vd.GetSystemIdentifier();
  p.VolumeId = vd.GetVolumeIdentifier();
  p.VolumeSetId = vd.GetVolumeSetId();
  p.PublisherId = vd.GetPublisherId();
  p.DataPreparerId = vd.GetDataPreparerId();
  p.ApplicationId = vd.GetApplicationId();
  p.CreationDateTime = vd.GetVolCreationDateTime();
  p.ModificationDateTime = vd.GetVolModificationDateTime();
  p.ExpirationDateTime = vd.GetVolExpirationDateTime();
  p.EffectiveDateTime = vd.GetVolEffectiveDateTime();
  return true;
}

// Builds the path from the root down by recursion; the root contributes the access prefix, for
// instance iso</tmp/a.iso>, and its own name.
std::string TImageTree::AccessPath(const TDirEntry* Dir) const {
  if (!Dir->ParentDir()) return ExcludeTrailingDelimiter(FileAccessPrefix) + Dir->JolietName();
  return AccessPath(Dir->ParentDir()) + "\\" + Dir->JolietName();
}

// Adds a file of the image, or settles a clash with a host file already in the tree by
// DupeFilePolicy. Null means that the host file stays, so callers must test the result.
TFileEntry* TImageTree::AddMediaFile(TDirEntry* Dir, const std::string& Name, bool LongName,
                                     const TOn_Media_File_Time& Times, int64_t Size, const Tfile_fragments& Fragments,
                                     uint32_t Attributes) {
  const std::string original = AccessPath(Dir) + "\\" + Name;
  // Without host files there is nothing to clash with, which saves a lookup by name for every
  // file.
  if (!FHasHDFiles) return Dir->AddFile(original, Attributes, Size, Fragments, Name, Times);
  const int32_t i = LongName ? Dir->FindSubFileIndex(Name) : Dir->FindIsoSubFileIndex(Name);
  if (i < 0) return Dir->AddFile(original, Attributes, Size, Fragments, Name, Times);
  TFileEntry* e = Dir->GetFileList(i);
  const bool sizeEq = e->Size() == Size;
  // Host time minus image time, in days; a positive value means the host file is newer. Times
  // 86400 it is seconds.
  const double diff = e->UTCModificationTime() - Times.modification_time;
  const bool hostNewer = diff > 0, dateEq = diff == 0, near = std::fabs(diff) * 86400 < 2;
  bool take = false;
  // Each policy names the case in which the host file replaces the one on the medium, so take is
  // the opposite: it keeps the medium's version. With FUP_SIZEDIFFER, equal sizes keep the
  // medium's file and different sizes keep the host's.
  switch (DupeFilePolicy) {
    case FUP_OLDERORSIZEDIFFER: take = sizeEq && !hostNewer; break;
    case FUP_ALWAYS: take = false; break;
    case FUP_NEVER: take = true; break;
    case FUP_SIZEDIFFER: take = sizeEq; break;
    case FUP_OLDER: take = !hostNewer; break;
    case FUP_DATEDIFFER: take = dateEq; break;
    case FUP_SIZEORDATEDIFFER: take = sizeEq && near; break;
    case FUP_SIZEANDDATEDIFFER: take = sizeEq || dateEq; break;
    case FUP_ASK: take = false; break;
  }
  if (!take) return nullptr;
  // The existing entry is redirected to the image: its path, size and fragments change together,
  // so that its data come from the medium.
  e->FOriginalFilePath = original;
  e->FAttributes = Attributes;
  e->SetSize(Size);
  e->SetFragments(Fragments);
  e->FImported = true;
  return e;
}

// A file is refused if it is out of bounds while rfs_StoreOutOfBound is off, or if the handler
// clears ok. Without a handler it is accepted.
bool TImageTree::AcceptMediaFile(TFileEntry& File) {
  if (!rfs_StoreOutOfBound && File.OutOfBound()) return false;
  if (!OnFileOp) return true;
  bool ok = true;
  OnFileOp(*this, &File, FileOp_Global_Pos, FileOp_Global_Max, FileOp_Global_Pos, FileOp_Global_Max, ok);
  return ok;
}

// False asks the caller to stop. A call held back by the time slice returns true, so the handler's
// refusal can come later than the step it refers to.
bool TImageTree::NotifyFileOp(TFileEntry* File, int64_t LocalPos, int64_t LocalMax, bool Force) {
  if (!OnFileOp) return true;
  // A slice of 0 reports every call. Force gets through at once and does not restart the interval.
  if (NotifyTimeSlice != 0 && !Force) {
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now - FLastNotifyTime <= NotifyTimeSlice) return true;
    FLastNotifyTime = now;
  }
  bool ok = true;
  OnFileOp(*this, File, LocalPos, LocalMax, FileOp_Global_Pos, FileOp_Global_Max, ok);
  return ok;
}

// Without a handler the answer is to go on.
bool TImageTree::AskFileError(TFileEntry* File, int Problem) {
  if (!OnFileError) return true;
  bool go = true;
  OnFileError(*this, File, Problem, go);
  return go;
}

void TImageTree::BuildProgress(uint16_t Value, uint8_t OpCode) {
  if (OnBuildProgress) OnBuildProgress(*this, Value, OpCode);
}

// A handler on the tree takes the place of the global log; a message goes to one of them, not
// both.
void TImageTree::AddLog(TLog_Kind Kind, const std::string& Text) {
  if (OnLog)
    OnLog(Kind, Text);
  else
    AddLogMessage(Kind, Text);
}

void TImageTree::AddLogFormatted(TLog_Kind Kind, std::string_view Fmt, std::initializer_list<TVarRec> Args) {
  if (OnLog)
    OnLog(Kind, Format(Fmt, Args));
  else
    ::zel::AddLogFormatted(Kind, Fmt, Args);
}

void TImageTree::SetProposedLayerBreakSector(int32_t Value) {
  // The previous value stays in force when a negative one is given.
  if (Value < 0) {
    AddLogFormatted(LK_WARNING, "Proposed Layer break sector is outside the bounds: %d - Value ignored", {Value});
    return;
  }
  FProposedLayerBreakSector = Value;
}

TFileEntry* TImageTree::FindAnyFileEntry(std::string_view Name) const {
  return FRootDir->FindAnyFileEntry(Name, true, false);
}

TDirEntry* TImageTree::FindMediaPath(std::string_view Path) const {
  return FRootDir->FindPath(Path);
}

TFileEntry* TImageTree::FindMediaFile(std::string_view Path) const {
  // Splits the path into folder and name. A folder that is not in the tree gives null, like a
  // missing file.
  TDirEntry* dir = FRootDir->FindPath(ExcludeTrailingDelimiter(ExtractFolderAny(Path)));
  return dir ? dir->FindAnyFileEntry(ExtractFileNameAny(Path), false, false) : nullptr;
}

// Collects all files to return the first, so the cost grows with the tree.
TFileEntry* TImageTree::FirstFile() const {
  std::vector<TFileEntry*> all;
  FRootDir->GetAllFiles(all, true);
  return all.empty() ? nullptr : all.front();
}

int64_t TImageTree::TotalSizeOfFileKind(std::string_view Mask, int32_t& Count) const {
  Count = 0;
  return FRootDir->TotalSizeOfFileKind(Mask, Count);
}

int32_t TImageTree::BuildFileList(TStringList& List, std::string_view Mask, bool OriginalPaths) const {
  List.Clear();
  return FRootDir->BuildFileList(List, Mask, OriginalPaths, true);
}

bool TImageTree::HasSourceFileInDrive(char Drive) const {
  return FRootDir->HasSourceFileInDrive(AsciiUpper(Drive));
}

bool TImageTree::RipToFolder(TStream* MediaStream, const std::string& Folder) {
  // Progress starts over, with the total size of the scanned files as its end.
  FileOp_Global_Pos = 0;
  FileOp_Global_Max = FScannedFilestotalSize;
  return FRootDir->RipToFolder(MediaStream, IncludeTrailingSlash(Folder));
}

int32_t TImageTree::CompareToFolder(TStream* MediaStream, const std::string& Folder, TStringList* Report,
                                    ECompareSettings Settings) {
  FileOp_Global_Pos = 0;
  FileOp_Global_Max = FScannedFilestotalSize;
  return FRootDir->CompareToFolder(MediaStream, Folder, Report, Settings);
}

// Pairs the files of both trees by their path on the medium and takes over the source path of each
// match. Files without a counterpart are passed over; the result is the number matched.
int32_t TImageTree::MapOriginalFiles(const TImageTree& Source) {
  std::vector<TFileEntry*> all;
  Source.rootdir()->GetAllFiles(all, true);
  int32_t n = 0;
  for (TFileEntry* f : all)
    if (TFileEntry* mine = FindMediaFile(f->MediaFilePath())) {
      mine->FOriginalFilePath = f->FOriginalFilePath;
      ++n;
    }
  return n;
}

// Restores the long Blu-ray names where a file system has cut them to eight plus three characters.
// Returns the number of names changed, 0 if there is no BDMV or BDM folder.
int32_t TImageTree::fix_bdmv_file_names() {
  int32_t changes = 0;
  int32_t i = FRootDir->FindSubDirIndex("BDMV");
  if (i < 0) {
    i = FRootDir->FindSubDirIndex("BDM");
    if (i < 0) return 0;
    FRootDir->GetDirList(i)->SetJolietName("BDMV");
    ++changes;
  }
  TDirEntry* bdmv = FRootDir->GetDirList(i);
  auto rename = [&](TDirEntry* d, std::string_view from, const char* to) {
    const int32_t k = d->FindSubFileIndex(from);
    if (k >= 0) {
      d->GetFileList(k)->SetJolietName(to);
      ++changes;
    }
  };
  rename(bdmv, "INDEX.BDM", "index.bdmv");
  rename(bdmv, "MOVIEOBJ.BDM", "MovieObject.bdmv");
  static constexpr std::pair<const char*, std::pair<const char*, const char*>> kFolders[] = {
      {"CLIPINF", {".CPI", ".clpi"}}, {"PLAYLIST", {".MPL", ".mpls"}}, {"STREAM", {".MTS", ".m2ts"}}};
  for (const auto& [folder, ext] : kFolders) {
    const int32_t k = bdmv->FindSubDirIndex(folder);
    if (k < 0) continue;
    TDirEntry* d = bdmv->GetDirList(k);
    for (int32_t j = 0; j < d->FileCount(); ++j) {
      TFileEntry* f = d->GetFileList(j);
      const std::string& name = f->JolietName();
      // The comparison is exact, so a name that already has the long lower-case extension is left
      // alone and a second run changes nothing.
      if (ExtractFileExtAny(name) == ext.first) {
        // Four characters are the dot and three letters: 00001.MTS becomes 00001.m2ts.
        f->SetJolietName(name.substr(0, name.size() - 4) + ext.second);
        ++changes;
      }
    }
  }
  return changes;
}

}  // namespace zel
