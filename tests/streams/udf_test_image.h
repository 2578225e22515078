#pragma once
// A small UDF image made with the descriptor builders: a root folder holding the file
// "movie.vob" and the folder "sub" with "note.txt". Revisions 2.50 and 2.60 put the folders in
// a metadata partition. Each place is kept so that tests can damage it.

#include <cstring>
#include <string>
#include <vector>

#include "streams/udf_descriptors.h"

namespace zel::testing_files {

struct TUdfTestImage {
  static constexpr uint32_t kPartition = 257;  // first sector of the partition
  TUDF_Revision Revision;
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Movie, Note;  // file contents
  // Blocks (in the folders' partition: the metadata one for 2.50 and 2.60).
  uint32_t RootIcb = 2, RootFids = 3, SubIcb = 4, SubFids = 5, MovieIcb = 6, NoteIcb = 7;
  uint32_t MovieData = 40, NoteData = 60;  // blocks of the physical partition
  uint32_t SubFidOffset = 0;               // byte of the "sub" identifier in the root's identifiers

  explicit TUdfTestImage(TUDF_Revision r) : Revision(r) {
    const bool meta = r >= UDF_250;
    Movie.resize(5000);
    for (size_t i = 0; i < Movie.size(); ++i) Movie[i] = static_cast<uint8_t>(i * 7 + 1);
    Note.assign({'h', 'e', 'l', 'l', 'o'});
    Bytes.assign(static_cast<size_t>(kPartition + 100) * 2048, 0);
    BuildVolumeRecognitionSequence(Sector(16), r);
    TOn_Media_File_Time t;
    t.Biais = 60;
    t.All(45000.5);
    BuildPrimaryVolumeDescriptor(Sector(32), r, 32, 0, "TESTVOL", "set", "app", t.Creation_time, 60);
    BuildLvInfoDescriptor(Sector(33), r, 33, 1, "TESTVOL");
    BuildPartitionDescriptor(Sector(34), r, 34, 2, kPartition, 100);
    BuildLogicalVolumeDescriptor(Sector(35), r, 35, 3, "TESTVOL", 0, 1, 64, 0, 0);
    BuildUnallocatedSpaceDescriptor(Sector(36), r, 36, 4);
    BuildTerminatingDescriptor(Sector(37), r, 37);
    BuildIntegrityDescriptor(Sector(64), r, 64, t.Creation_time, 60, 20, meta ? std::vector<uint32_t>{100, 30}
                                                                               : std::vector<uint32_t>{100},
                             2, 2);
    BuildTerminatingDescriptor(Sector(65), r, 65);
    BuildAnchor(Sector(256), 256, 32, 48);
    // In the metadata revisions the folders' blocks are metadata blocks 0..29 = partition 10..39.
    if (meta) BuildFileEntry(Sector(kPartition + 0), r, 0, false, 0, 0, UDF_FT_METADATA, t, 30 * 2048, 10);
    const uint32_t base = meta ? kPartition + 10 : kPartition;
    BuildFileSetDescriptor(Sector(base + 0), r, 0, t.Creation_time, 60, "TESTVOL", RootIcb);
    BuildTerminatingDescriptor(Sector(base + 1), r, 1);
    // Root identifiers: parent, movie.vob, sub.
    uint8_t* fids = Sector(base + RootFids);
    uint32_t n = BuildFileIdentifier(fids, r, RootFids, true, true, "", RootIcb, 0);
    n += BuildFileIdentifier(fids + n, r, RootFids, false, false, "movie.vob", MovieIcb, 16);
    SubFidOffset = n;
    n += BuildFileIdentifier(fids + n, r, RootFids, true, false, "sub", SubIcb, 17);
    BuildFileEntry(Sector(base + RootIcb), r, RootIcb, false, 0, 2, UDF_FT_DIRECTORY, t, n, RootFids);
    uint8_t* sub = Sector(base + SubFids);
    uint32_t m = BuildFileIdentifier(sub, r, SubFids, true, true, "", RootIcb, 0);
    m += BuildFileIdentifier(sub + m, r, SubFids, false, false, "note.txt", NoteIcb, 18);
    BuildFileEntry(Sector(base + SubIcb), r, SubIcb, false, 17, 1, UDF_FT_DIRECTORY, t, m, SubFids);
    BuildFileEntry(Sector(base + MovieIcb), r, MovieIcb, r == UDF_102, 16, 1, UDF_FT_REALTIME, t,
                   static_cast<int64_t>(Movie.size()), MovieData);
    BuildFileEntry(Sector(base + NoteIcb), r, NoteIcb, false, 18, 1, UDF_FT_FILE, t,
                   static_cast<int64_t>(Note.size()), NoteData);
    std::memcpy(Sector(kPartition + MovieData), Movie.data(), Movie.size());
    std::memcpy(Sector(kPartition + NoteData), Note.data(), Note.size());
  }

  uint8_t* Sector(uint32_t s) { return Bytes.data() + static_cast<size_t>(s) * 2048; }
  // Sector of a folders' block.
  uint32_t FolderSector(uint32_t block) const { return (Revision >= UDF_250 ? kPartition + 10 : kPartition) + block; }
  // Recomputes the tag of the descriptor at a sector after a test changed it.
  void Retag(uint32_t sector, uint32_t size) {
    uint8_t* p = Sector(sector);
    const uint16_t id = TagIdOf(p);
    const uint32_t location = p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24);
    BuildDescriptorTag(p, Revision, id, size, location);
  }
};

}  // namespace zel::testing_files
