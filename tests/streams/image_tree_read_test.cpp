// Reading images made in the test: UDF revisions with and without a metadata partition, an
// ISO 9660 file in several extents, and a table of damaged images that must end in clean
// errors or warnings.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fault_stream.h"
#include "streams/image_tree.h"
#include "test_files.h"
#include "udf_test_image.h"

namespace zel {
namespace {

using testing_files::TUdfTestImage;

// Sizes the buffer from the stream and rewinds first, so an earlier read does not matter. An empty
// stream skips the read, since an empty vector may have no data pointer to hand over.
std::vector<uint8_t> ReadAll(TStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!v.empty()) s.ReadBuffer(v.data(), static_cast<int64_t>(v.size()));
  return v;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the value twice, low byte first and then high byte first, as ISO 9660 stores its numbers:
// 2148 (0x864) becomes 64 08 00 00 00 00 08 64. The field takes eight bytes, so p needs that much
// room.
void PutBoth32(uint8_t* p, uint32_t v) {
  Put32(p, v);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// An ISO 9660 image: "A.TXT" and "BIG.BIN" recorded as two extents (2048 + 100 bytes).
struct TIsoTestImage {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(30 * 2048, 0);
  // The pointer goes into Bytes, so it is stale after a resize or insert; the tests ask for it
  // again once they have changed the length.
  uint8_t* Sector(uint32_t s) { return Bytes.data() + s * 2048; }
  static constexpr uint32_t kRootRecords = 20;

  TIsoTestImage() {
    TIsoVD pvd;
    pvd.SetVolumeIdentifier("ISOTEST");
    pvd.SetVolumeSpaceSize(30);
    pvd.SetLogicalBlockSize(2048);
    // One record fills the table: eight fixed bytes, the root's one-byte identifier and a pad byte
    // make 10.
    pvd.SetPathTableSize(10);
    pvd.SetLPathTableLocation(18);
    std::memcpy(Sector(16), pvd.pVd(), 2048);
    Sector(17)[0] = 255;
    std::memcpy(Sector(17) + 1, "CD001", 5);
    uint8_t* pt = Sector(18);
    pt[0] = 1;
    Put32(pt + 2, kRootRecords);
    // Parent number 1 is the record itself: the root is its own parent.
    pt[6] = 1;
    size_t at = 0;
    // Appends one directory record behind the last; at carries the offset from call to call. A
    // record has an even length: "A.TXT;1" gives 33 + 7 = 40 with no pad, and a one-byte
    // identifier gives 34. Minutes and seconds stay zero, so each record is stamped 12:00:00.
    auto record = [&](const std::string& id, uint8_t flags, uint32_t extent, uint32_t length) {
      uint8_t* r = Sector(kRootRecords) + at;
      const auto len = static_cast<uint8_t>(33 + id.size() + ((33 + id.size()) & 1));
      r[0] = len;
      PutBoth32(r + 2, extent);
      PutBoth32(r + 10, length);
      r[18] = 120;  // 2020
      r[19] = 6;
      r[20] = 15;
      r[21] = 12;
      r[25] = flags;
      r[32] = static_cast<uint8_t>(id.size());
      std::memcpy(r + 33, id.data(), id.size());
      at += len;
    };
    // The identifiers 0 and 1 stand for the folder itself and its parent; both point at the root,
    // which has no other parent.
    record(std::string(1, '\0'), 2, kRootRecords, 2048);
    record(std::string(1, '\1'), 2, kRootRecords, 2048);
    record("A.TXT;1", 0, 22, 5);
    // Flag 0x80 says that another extent of the same file follows; the last record leaves it
    // clear. The second extent starts at 25 and not at 24, so that the two cannot be taken for one
    // run.
    record("BIG.BIN;1", 0x80, 23, 2048);
    record("BIG.BIN;1", 0, 25, 100);
    std::memcpy(Sector(22), "hello", 5);
    // The two extents count in opposite directions, one up from 0 and the other down from 200, so
    // a swapped or misplaced extent changes the bytes read.
    for (int i = 0; i < 2048; ++i) Sector(23)[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 100; ++i) Sector(25)[i] = static_cast<uint8_t>(200 - i);
  }
};

TEST(ImageTreeRead, UdfRevisionsWithAndWithoutMetadataPartition) {
  for (TUDF_Revision r : {UDF_102, UDF_201, UDF_250, UDF_260}) {
    SCOPED_TRACE(static_cast<int>(r));
    TUdfTestImage img(r);
    TMemoryStream s(img.Bytes);
    TImageTree tree;
    ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(tree.ReadWarnings().empty()) << tree.ReadWarnings().front();
    EXPECT_EQ(tree.FileSystemRead(), TImageFileSystem::Udf);
    const TUdfParameters& u = tree.PrecedentSessionVolume().Udf;
    EXPECT_EQ(u.VolumeId, "TESTVOL");
    EXPECT_EQ(u.BVRSLba, 16u);  // the recognition sequence's first descriptor
    // Two of the four revisions come back lower than they were built: 2.01 as 2.00 and 2.60 as
    // 2.50. The other two come back unchanged.
    EXPECT_EQ(u.Revision, r == UDF_201 ? UDF_200 : r == UDF_260 ? UDF_250 : r);  // the integrity revision
    // One path has a leading backslash and the other has none, and the second is in capitals
    // although the file is ripped as note.txt: the lookup must accept all of these.
    TFileEntry* movie = tree.FindMediaFile("\\movie.vob");
    TFileEntry* note = tree.FindMediaFile("sub\\NOTE.TXT");
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(note, nullptr);
    // MovieData counts blocks from the start of the partition, while the tree reports sectors of
    // the whole image, hence the sum.
    EXPECT_EQ(movie->MediaStartLba(), TUdfTestImage::kPartition + img.MovieData);
    EXPECT_EQ(movie->Unique_ID(), 16);
    EXPECT_EQ(ReadAll(*movie->GetMediaReadStream(&s)), img.Movie);
    EXPECT_EQ(ReadAll(*note->GetMediaReadStream(&s)), img.Note);
    EXPECT_DOUBLE_EQ(movie->UTCModificationTime(), 45000.5);
    EXPECT_EQ(movie->TimeBiais(), 60);
    EXPECT_EQ(movie->OriginalFilePath(), "\\movie.vob");
  }
}

TEST(ImageTreeRead, IsoFileOfSeveralExtentsIsOneEntryWithItsFragments) {
  TIsoTestImage img;
  TMemoryStream s(img.Bytes);
  TImageTree tree;
  ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
  EXPECT_EQ(tree.FileSystemRead(), TImageFileSystem::Iso);
  // Three file records but two files: the pair of BIG.BIN records must merge into one entry.
  EXPECT_EQ(tree.TotalFilecount(), 2);
  TFileEntry* big = tree.FindMediaFile("BIG.BIN");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Size(), 2148);
  ASSERT_EQ(big->Fragments().size(), 2u);
  EXPECT_TRUE(big->Fragmented());  // sector 24 lies between the two extents
  // The expected bytes are joined from sectors 23 and 25. A reader that took the file as one run
  // from 23 would give zeros from sector 24 for the last 100 bytes.
  std::vector<uint8_t> want(img.Sector(23), img.Sector(23) + 2048);
  want.insert(want.end(), img.Sector(25), img.Sector(25) + 100);
  EXPECT_EQ(ReadAll(*big->GetMediaReadStream(&s)), want);
  TFileEntry* a = tree.FindMediaFile("A.TXT");
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->UTCModificationTime(), EncodeDateTime(2020, 6, 15, 12, 0, 0, 0));
}

TEST(ImageTreeRead, ShortReadsAreRippedAsZerosAndUnrecordedExtentsReadAsZeros) {
  TUdfTestImage img(UDF_102);
  // The note's data lie past the end of a truncated copy.
  std::vector<uint8_t> cut(img.Bytes.begin(), img.Bytes.begin() + (TUdfTestImage::kPartition + 50) * 2048);
  TMemoryStream s(cut);
  TImageTree tree;
  // The cut keeps the first 50 blocks of the partition. The descriptors and folders lie before it,
  // so the tree still reads; only the note's contents are gone.
  ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
  testing_files::TempFolder dest;
  ASSERT_TRUE(tree.RipToFolder(&s, dest.Path()));
  // The rip still succeeds and the file keeps its recorded length of five bytes, filled with
  // zeros.
  EXPECT_EQ(testing_files::ReadFile(dest / "sub/note.txt"), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(testing_files::ReadFile(dest / "movie.vob"), img.Movie);

  // The movie's extent marked "allocated, not recorded": its bytes read as zeros.
  uint8_t* fe = img.Sector(img.FolderSector(img.MovieIcb));
  const uint32_t adAt = 176 + 164;  // after the extended attributes of a 1.02 entry
  // The top two bits of an extent's length hold its type. Byte 3 is the highest byte of the
  // little-endian length, so 0x40 sets type 1 and leaves the length itself alone.
  fe[adAt + 3] |= 0x40;
  // The descriptor was edited in place, so its tag must be made again over the entry up to the end
  // of the changed eight-byte extent, 340 + 8 = 348 bytes. Otherwise the case would test a bad
  // checksum and not the extent type.
  img.Retag(img.FolderSector(img.MovieIcb), adAt + 8);
  TMemoryStream s2(img.Bytes);
  TImageTree tree2;
  ASSERT_TRUE(tree2.ReadFileSystem(&s2, 0)) << tree2.LastError();
  TFileEntry* movie = tree2.FindMediaFile("movie.vob");
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(ReadAll(*movie->GetMediaReadStream(&s2)), std::vector<uint8_t>(img.Movie.size(), 0));
  // The file keeps its full size, but no recorded sectors are counted for it.
  EXPECT_EQ(movie->AllocationSize(), 0u);
}

// One row of the damage table. Each row starts from fresh images and changes one of them before it
// is read.
struct TDamage {
  const char* Name;
  bool Iso;
  // Gets both images so that one signature serves every row; Iso must name the one that is
  // changed, because only that one is read.
  std::function<void(TUdfTestImage&, TIsoTestImage&)> Apply;
  bool ReadOk;
  const char* Message;  // in LastError, or in a warning when the read succeeds
  int Files;            // files left in the tree when the read succeeds
};

TEST(ImageTreeRead, DamagedImagesEndInCleanErrors) {
  const TDamage cases[] = {
      {"truncated before the anchor", false, [](TUdfTestImage& u, TIsoTestImage&) { u.Bytes.resize(200 * 2048); },
       false, "No ISO 9660 or UDF file system found", 0},
      {"truncated to a few sectors", false, [](TUdfTestImage& u, TIsoTestImage&) { u.Bytes.resize(5000); }, false,
       "No ISO 9660 or UDF file system found", 0},
      {"folder that contains its own parent", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fid = u.Sector(u.FolderSector(u.RootFids)) + u.SubFidOffset;
         // Offset 24 is the block number of the entry that the identifier points to. With the
         // root's own block there, "sub" leads back to the root. The folder is dropped with its
         // note, and movie.vob is the one file left.
         Put32(fid + 24, u.RootIcb);
         u.Retag(u.FolderSector(u.RootFids), 40);
         // the tag CRC of the identifier list is per identifier: retag the sub identifier itself
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 44, u.RootFids);
       },
       true, "loop", 1},
      {"root of a huge length", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fe = u.Sector(u.FolderSector(u.RootIcb));
         // The information length has 64 bits, low half first: 0 at offset 56 and 0x40 at offset
         // 60 give 0x40 * 2^32.
         Put32(fe + 56, 0);
         Put32(fe + 60, 0x40);  // 2^38 bytes
         u.Retag(u.FolderSector(u.RootIcb), 176 + 56 + 8);
       },
       false, "too large", 0},
      {"extent of a huge length past its partition", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fe = u.Sector(u.FolderSector(u.MovieIcb));
         // The largest multiple of 2048 that fits in the 30 length bits of an extent, so the two
         // type bits above stay 0. The entry's length and the extent's length get the same value:
         // they agree with each other, and only the partition's end contradicts them.
         Put32(fe + 56, 0x3FFFF800);
         Put32(fe + 176 + 164, 0x3FFFF800);
         u.Retag(u.FolderSector(u.MovieIcb), 176 + 164 + 8);
       },
       true, "outside partition", 1},
      {"identifier whose name passes its folder", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fid = u.Sector(u.FolderSector(u.RootFids)) + u.SubFidOffset;
         // The name comes after the implementation use, so a length of 65535 there puts the name
         // far beyond the folder's data.
         fid[36] = 0xFF;  // implementation use of 65535 bytes
         fid[37] = 0xFF;
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 44, u.RootFids);
       },
       true, "damaged identifier", 1},
      {"file entry beyond the image", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         // The parent identifier comes first and has no name: 38 fixed bytes, padded to a multiple
         // of four, make 40.
         uint8_t* fid = u.Sector(u.FolderSector(u.RootFids)) + 40;  // movie.vob's identifier
         Put32(fid + 24, 0x7FFFFFF0);
         // The tag covers the whole identifier: 38 fixed bytes, one for the character coding and
         // nine for "movie.vob" make 48. "sub" needs 42 and is padded to 44, the length used in
         // the other rows.
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 48, u.RootFids);
       },
       true, "left out", 1},
      {"partition of length 0", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         // Sector 34 holds the partition descriptor, with the partition's length at offset 192. At
         // length 0 every block is outside, the root's too, so the whole read fails instead of
         // leaving out one file.
         Put32(u.Sector(34) + 192, 0);
         u.Retag(34, 512);
       },
       false, "outside partition", 0},
      {"path table of a huge size", true,
       [](TUdfTestImage&, TIsoTestImage& i) { PutBoth32(i.Sector(16) + 132, 0xFFFFFFF0); }, false, "too large", 0},
      {"folder records of a huge size", true,
       [](TUdfTestImage&, TIsoTestImage& i) { PutBoth32(i.Sector(TIsoTestImage::kRootRecords) + 10, 0xFFFFFFF0); },
       true, "too large", 0},
      {"path table record naming a later parent", true,
       [](TUdfTestImage&, TIsoTestImage& i) {
         uint8_t* pt = i.Sector(18);
         // The table grows from one 10-byte record to two. Without the new size the second record
         // would not be read.
         PutBoth32(i.Sector(16) + 132, 20);
         pt[10] = 1;  // a second record "X" whose parent is itself
         Put32(pt + 12, TIsoTestImage::kRootRecords);
         // Records are numbered from 1, so this second one names itself. A parent has to come
         // earlier in the table; the record is reported and both files of the root stay.
         pt[16] = 2;
         pt[18] = 'X';
       },
       true, "no valid parent", 2},
      {"folder records past the image's end", true,
       [](TUdfTestImage&, TIsoTestImage& i) {
         // Sectors 0 to 19 remain: the descriptors and the path table are whole, and the root's
         // records in sector 20 are the first thing lost. The read therefore succeeds with a
         // warning and no files.
         i.Bytes.resize(20 * 2048);
       },
       true, "outside the image", 0},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.Name);
    TUdfTestImage udf(UDF_102);
    TIsoTestImage iso;
    c.Apply(udf, iso);
    TMemoryStream s(c.Iso ? iso.Bytes : udf.Bytes);
    TImageTree tree;
    const bool ok = tree.ReadFileSystem(&s, 0);
    // A fatal check: a wrong outcome ends the test here, and the rows after it do not run.
    ASSERT_EQ(ok, c.ReadOk) << tree.LastError();
    // Error and warnings are joined into one text, so Message can be looked for in the same way
    // whether the read failed or not.
    std::string texts = tree.LastError();
    for (const std::string& w : tree.ReadWarnings()) texts += "\n" + w;
    EXPECT_NE(texts.find(c.Message), std::string::npos) << texts;
    if (ok) {
      EXPECT_EQ(tree.TotalFilecount(), c.Files);
    }
  }
}

TEST(ImageTreeRead, AnchorOnlyInTheLastSectorIsFound) {
  TUdfTestImage img(UDF_102);
  std::vector<uint8_t> anchor(img.Sector(256), img.Sector(256) + 2048);
  std::memset(img.Sector(256), 0, 2048);
  img.Bytes.insert(img.Bytes.end(), anchor.begin(), anchor.end());
  // Taken after the insert, which added one sector, so this is the number of the appended copy.
  const auto last = static_cast<uint32_t>(img.Bytes.size() / 2048 - 1);
  // A tag records the sector it lies in, and the copy still says 256. Only the low 16 bits are
  // written; the upper two bytes are already zero, which holds while the image has at most 65536
  // sectors.
  img.Sector(last)[12] = static_cast<uint8_t>(last);
  img.Sector(last)[13] = static_cast<uint8_t>(last >> 8);
  // Must come after the new location is written, because the tag's checksum covers it.
  img.Retag(last, 512);
  TMemoryStream s(img.Bytes);
  TImageTree tree;
  ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
  EXPECT_EQ(tree.PrecedentSessionVolume().Udf.AnchorLba, last);
  EXPECT_EQ(tree.TotalFilecount(), 2);
}

// An ISO 9660 image whose path table names Folders sub-folders of the root ("D", or "D0000",
// "D0001", ... with DistinctNames), each with records of its own one sector after the other's,
// each claiming RecordBytes: the records overlap, so a reader that takes every extent at its
// word reads the same bytes over and over.
std::vector<uint8_t> RepeatedFolderImage(int Folders, bool DistinctNames, uint32_t RecordBytes) {
  constexpr uint32_t kTable = 18, kRoot = 40, kFirst = 41;
  // The last folder begins at kFirst + Folders - 1, so even its claimed extent ends inside the
  // image. With 1000 folders of 32 MiB this is 41 + 1000 + 16384 = 17425 sectors; a reader is held
  // back by its limit on repeated bytes and not by the image's end.
  const uint32_t sectors = kFirst + static_cast<uint32_t>(Folders) + RecordBytes / 2048;
  std::vector<uint8_t> bytes(size_t{sectors} * 2048, 0);
  auto sector = [&](uint32_t s) { return bytes.data() + size_t{s} * 2048; };
  std::vector<uint8_t> table(10, 0);
  table[0] = 1;
  Put32(table.data() + 2, kRoot);
  table[6] = 1;
  for (int i = 0; i < Folders; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, DistinctNames ? "D%04d" : "D", i);
    // The offset is taken before the resize and used as an index, since growing the table may move
    // its data. Names are padded to even length: "D0000" takes 8 + 5 + 1 = 14 bytes, "D" takes 10.
    const size_t len = std::strlen(name), at = table.size();
    table.resize(at + 8 + len + (len & 1), 0);
    table[at] = static_cast<uint8_t>(len);
    Put32(table.data() + at + 2, kFirst + static_cast<uint32_t>(i));
    table[at + 6] = 1;
    std::memcpy(table.data() + at + 8, name, len);
  }
  // The table has to end before the root's sector: 22 sectors hold 45056 bytes, and 1000 distinct
  // names need 10 + 14000.
  EXPECT_LE(table.size(), size_t{kRoot - kTable} * 2048);
  std::memcpy(sector(kTable), table.data(), table.size());
  TIsoVD pvd;
  pvd.SetVolumeIdentifier("REPEATED");
  pvd.SetVolumeSpaceSize(sectors);
  pvd.SetLogicalBlockSize(2048);
  pvd.SetPathTableSize(static_cast<uint32_t>(table.size()));
  pvd.SetLPathTableLocation(kTable);
  std::memcpy(sector(16), pvd.pVd(), 2048);
  sector(17)[0] = 255;
  std::memcpy(sector(17) + 1, "CD001", 5);
  // Writes the two 34-byte records for the folder and its parent, both pointing at the folder's
  // own sector. The claimed length runs on over the following sectors, where the next folders have
  // their records.
  auto dots = [&](uint32_t s, uint32_t length) {
    for (int k = 0; k < 2; ++k) {
      uint8_t* r = sector(s) + 34 * k;
      r[0] = 34;
      PutBoth32(r + 2, s);
      PutBoth32(r + 10, length);
      r[25] = 2;
      r[32] = 1;
      r[33] = static_cast<uint8_t>(k);
    }
  };
  // The root's records list no sub-folders; those are named in the path table alone.
  dots(kRoot, 2048);
  for (int i = 0; i < Folders; ++i) dots(kFirst + static_cast<uint32_t>(i), RecordBytes);
  return bytes;
}

// A UDF 1.02 image whose root names Folders sub-folders, each with a file entry of its own, all
// of whose identifiers lie in the same RecordBytes of data: a reader that takes every folder at
// its word reads those bytes once per folder.
std::vector<uint8_t> UdfRepeatedFolderImage(int Folders, uint32_t RecordBytes) {
  constexpr TUDF_Revision r = UDF_102;
  constexpr uint32_t kPartition = 257, kRootIcb = 2, kRootFids = 3;
  const auto folders = static_cast<uint32_t>(Folders);
  // Reserves 48 bytes per identifier where a "D0000" name needs 44, plus a block for the rounding.
  // For 1000 folders the list gets 24 blocks, so the entries start at block 27 and the shared data
  // at 1027.
  const uint32_t firstIcb = kRootFids + (folders + 1) * 48 / 2048 + 1, data = firstIcb + folders;
  const uint32_t blocks = data + RecordBytes / 2048;
  std::vector<uint8_t> bytes(size_t{kPartition + blocks} * 2048, 0);
  auto sector = [&](uint32_t s) { return bytes.data() + size_t{s} * 2048; };
  TOn_Media_File_Time t;
  t.All(45000.5);
  BuildVolumeRecognitionSequence(sector(16), r);
  BuildPrimaryVolumeDescriptor(sector(32), r, 32, 0, "REPEATED", "set", "app", t.Creation_time, 0);
  BuildLvInfoDescriptor(sector(33), r, 33, 1, "REPEATED");
  BuildPartitionDescriptor(sector(34), r, 34, 2, kPartition, blocks);
  BuildLogicalVolumeDescriptor(sector(35), r, 35, 3, "REPEATED", 0, 1, 64, 0, 0);
  BuildUnallocatedSpaceDescriptor(sector(36), r, 36, 4);
  BuildTerminatingDescriptor(sector(37), r, 37);
  BuildIntegrityDescriptor(sector(64), r, 64, t.Creation_time, 0, 20, {blocks}, 0, folders + 1);
  BuildTerminatingDescriptor(sector(65), r, 65);
  BuildAnchor(sector(256), 256, 32, 48);
  BuildFileSetDescriptor(sector(kPartition), r, 0, t.Creation_time, 0, "REPEATED", kRootIcb);
  BuildTerminatingDescriptor(sector(kPartition + 1), r, 1);
  std::vector<uint8_t> fids(size_t{firstIcb - kRootFids} * 2048, 0);
  uint32_t n = BuildFileIdentifier(fids.data(), r, kRootFids, true, true, "", kRootIcb, 0);
  for (uint32_t i = 0; i < folders; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "D%04u", i);
    n += BuildFileIdentifier(fids.data() + n, r, kRootFids, true, false, name, firstIcb + i, 16 + i);
    // Each folder has its own entry and unique number, so none is a repeat of another by its
    // block; only the data extent is shared.
    BuildFileEntry(sector(kPartition + firstIcb + i), r, firstIcb + i, false, 16 + i, 1, UDF_FT_DIRECTORY, t,
                   RecordBytes, data);
  }
  EXPECT_LE(n, fids.size());
  std::memcpy(sector(kPartition + kRootFids), fids.data(), n);
  // Written after the loop because n, the total length of the identifiers, is the root's size.
  BuildFileEntry(sector(kPartition + kRootIcb), r, kRootIcb, false, 0, 2, UDF_FT_DIRECTORY, t, n, kRootFids);
  // The shared data begin with a single parent identifier, and the rest stays zero.
  BuildFileIdentifier(sector(kPartition + data), r, data, true, true, "", kRootIcb, 0);
  return bytes;
}

// Folder records are read once per folder and, in all, at most the image's own size, however
// the path table or the folders repeat or overlap them.
TEST(ImageTreeRead, FolderRecordsReadForOneImageAreBoundedByItsSize) {
  constexpr uint32_t kIsoRecords = 32u << 20, kUdfRecords = 8u << 20;
  const struct {
    const char* Name;
    std::function<std::vector<uint8_t>()> Image;  // made when its case runs: they are large
    TImageFileSystem Read;
    int64_t Whole;  // bytes of the one folder read whole
    int Dirs;
    const char* Warning;
  } cases[] = {
      {"ISO: one name 1000 times", [] { return RepeatedFolderImage(1000, false, kIsoRecords); },
       TImageFileSystem::Iso, kIsoRecords, 1, "named more than once"},
      {"ISO: 1000 names", [] { return RepeatedFolderImage(1000, true, kIsoRecords); }, TImageFileSystem::Iso,
       kIsoRecords, 1000, "past the"},
      {"UDF: 1000 names", [] { return UdfRepeatedFolderImage(1000, kUdfRecords); }, TImageFileSystem::Udf,
       kUdfRecords, 1000, "past the"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // This stream counts the bytes taken from it, which is what the limits below are checked
    // against.
    testing_files::TFaultStream s(c.Image());
    const auto size = static_cast<int64_t>(s.FData.size());
    TImageTree tree;
    ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
    EXPECT_EQ(tree.FileSystemRead(), c.Read);
    // Descriptors and the path table aside, no byte of the image is read twice.
    EXPECT_LE(s.BytesRead, size + (1 << 20));
    // The lower limit keeps a reader that skips all folder records from passing.
    EXPECT_GE(s.BytesRead, c.Whole);  // the first folder is read whole
    // A repeated name gives one folder. Distinct names give 1000, even where the limit kept their
    // records from being read.
    EXPECT_EQ(tree.TotalDirCount(), c.Dirs);
    std::string texts;
    for (const std::string& w : tree.ReadWarnings()) texts += w + "\n";
    EXPECT_NE(texts.find(c.Warning), std::string::npos) << texts.substr(0, 2000);
  }
}

// Volume descriptors: from the session's sector 16 up to the terminator, the first primary one
// counted, and the boot record's catalogue reported.
TEST(ImageTreeRead, VolumeDescriptorsAreTakenFromSector16UpToTheTerminator) {
  // Only the characters of id are overwritten, so it must be as long as "ISOTEST", seven, to
  // replace the old name fully. With sector 17 as target the terminator is lost, and the sequence
  // ends at sector 18, which holds the path table.
  auto copyPvd = [](TIsoTestImage& i, uint32_t to, const char* id) {
    std::memcpy(i.Sector(to), i.Sector(16), 2048);
    std::memcpy(i.Sector(to) + 40, id, std::strlen(id));
  };
  const struct {
    const char* Name;
    std::function<void(TIsoTestImage&)> Apply;
    // Null means that the read must fail.
    const char* VolumeId;
    uint32_t Eltorito;
    const char* Warning = nullptr;  // the one warning of the read
  } cases[] = {
      {"a descriptor in the system area", [&](TIsoTestImage& i) { copyPvd(i, 3, "SYSAREA"); }, "ISOTEST", 0},
      {"a UDF recognition descriptor in the system area",
       [&](TIsoTestImage& i) {
         // The text starts with a zero byte, so the length is given outright: type 0, five letters
         // and version 1 make 7.
         std::memcpy(i.Sector(0), "\0NSR02\1", 7);
         std::memcpy(i.Sector(1), "\0TEA01\1", 7);
       },
       "ISOTEST", 0},
      {"a second primary descriptor", [&](TIsoTestImage& i) { copyPvd(i, 17, "SECOND "); }, "ISOTEST", 0},
      {"a primary descriptor after the terminator",
       [&](TIsoTestImage& i) {
         // The terminator and the primary descriptor change places.
         std::vector<uint8_t> terminator(i.Sector(17), i.Sector(17) + 2048);
         // Overwrites the terminator, which is why it was copied out first.
         std::memcpy(i.Sector(17), i.Sector(16), 2048);
         std::memcpy(i.Sector(16), terminator.data(), 2048);
       },
       nullptr, 0},
      {"an El Torito boot record",
       [&](TIsoTestImage& i) {
         uint8_t* b = i.Sector(17);
         std::memset(b, 0, 2048);
         // The type byte before it stays 0, the mark of a boot record. Five letters, the version
         // byte and the 23 characters of the system name make 29.
         std::memcpy(b + 1, "CD001\1EL TORITO SPECIFICATION", 29);
         Put32(b + 71, 26);
       },
       "ISOTEST", 26},
      {"a boot catalogue outside the image",
       [&](TIsoTestImage& i) {
         uint8_t* b = i.Sector(17);
         std::memset(b, 0, 2048);
         std::memcpy(b + 1, "CD001\1EL TORITO SPECIFICATION", 29);
         // The largest sector number there is: it must be reported as a warning and leave
         // EltoritoLba at 0, while the rest of the image is read as usual.
         Put32(b + 71, 0xFFFFFFFF);
       },
       "ISOTEST", 0, "boot catalogue at sector 4294967295 lies outside the image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIsoTestImage img;
    c.Apply(img);
    TMemoryStream s(img.Bytes);
    TImageTree tree;
    const bool ok = tree.ReadFileSystem(&s, 0);
    const TVolumeParameters& v = tree.PrecedentSessionVolume();
    if (!c.VolumeId) {
      // Sector 16 is the terminator: nothing after it counts.
      EXPECT_FALSE(ok);
      EXPECT_EQ(v.Iso.VDLba, 0u);
      continue;
    }
    ASSERT_TRUE(ok) << tree.LastError();
    EXPECT_EQ(v.Iso.VolumeId.substr(0, 7), c.VolumeId);
    EXPECT_EQ(v.Iso.VDLba, 16u);
    EXPECT_EQ(v.EltoritoLba, c.Eltorito);
    // The recognition descriptors put into sectors 0 and 1 must not make the image count as UDF.
    EXPECT_FALSE(tree.PrecedentSessionVolume().have_UDF());
    EXPECT_EQ(tree.TotalFilecount(), 2);
    std::string texts;
    for (const std::string& w : tree.ReadWarnings()) texts += w + "\n";
    if (c.Warning) {
      // Exactly one warning, so the damage is not reported twice or followed by others.
      EXPECT_EQ(tree.ReadWarnings().size(), 1u) << texts;
      EXPECT_NE(texts.find(c.Warning), std::string::npos) << texts;
    } else {
      EXPECT_EQ(texts, "");
    }
  }
}

}  // namespace
}  // namespace zel
