// Reading images made in the test: UDF revisions with and without a metadata partition, an
// ISO 9660 file in several extents, and a table of damaged images that must end in clean
// errors or warnings.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "streams/image_tree.h"
#include "test_files.h"
#include "udf_test_image.h"

namespace zel {
namespace {

using testing_files::TUdfTestImage;

std::vector<uint8_t> ReadAll(TStream& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!v.empty()) s.ReadBuffer(v.data(), static_cast<int64_t>(v.size()));
  return v;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBoth32(uint8_t* p, uint32_t v) {
  Put32(p, v);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// An ISO 9660 image: "A.TXT" and "BIG.BIN" recorded as two extents (2048 + 100 bytes).
struct TIsoTestImage {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(30 * 2048, 0);
  uint8_t* Sector(uint32_t s) { return Bytes.data() + s * 2048; }
  static constexpr uint32_t kRootRecords = 20;

  TIsoTestImage() {
    TIsoVD pvd;
    pvd.SetVolumeIdentifier("ISOTEST");
    pvd.SetVolumeSpaceSize(30);
    pvd.SetLogicalBlockSize(2048);
    pvd.SetPathTableSize(10);
    pvd.SetLPathTableLocation(18);
    std::memcpy(Sector(16), pvd.pVd(), 2048);
    Sector(17)[0] = 255;
    std::memcpy(Sector(17) + 1, "CD001", 5);
    uint8_t* pt = Sector(18);
    pt[0] = 1;
    Put32(pt + 2, kRootRecords);
    pt[6] = 1;
    size_t at = 0;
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
    record(std::string(1, '\0'), 2, kRootRecords, 2048);
    record(std::string(1, '\1'), 2, kRootRecords, 2048);
    record("A.TXT;1", 0, 22, 5);
    record("BIG.BIN;1", 0x80, 23, 2048);
    record("BIG.BIN;1", 0, 25, 100);
    std::memcpy(Sector(22), "hello", 5);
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
    EXPECT_TRUE(tree.ReadWarnings().empty()) << tree.ReadWarnings().front();
    EXPECT_EQ(tree.FileSystemRead(), TImageFileSystem::Udf);
    const TUdfParameters& u = tree.PrecedentSessionVolume().Udf;
    EXPECT_EQ(u.VolumeId, "TESTVOL");
    EXPECT_EQ(u.Revision, r == UDF_201 ? UDF_200 : r == UDF_260 ? UDF_250 : r);  // the integrity revision
    TFileEntry* movie = tree.FindMediaFile("\\movie.vob");
    TFileEntry* note = tree.FindMediaFile("sub\\NOTE.TXT");
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(note, nullptr);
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
  EXPECT_EQ(tree.TotalFilecount(), 2);
  TFileEntry* big = tree.FindMediaFile("BIG.BIN");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Size(), 2148);
  ASSERT_EQ(big->Fragments().size(), 2u);
  EXPECT_TRUE(big->Fragmented());  // sector 24 lies between the two extents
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
  ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
  testing_files::TempFolder dest;
  ASSERT_TRUE(tree.RipToFolder(&s, dest.Path()));
  EXPECT_EQ(testing_files::ReadFile(dest / "sub/note.txt"), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(testing_files::ReadFile(dest / "movie.vob"), img.Movie);

  // The movie's extent marked "allocated, not recorded": its bytes read as zeros.
  uint8_t* fe = img.Sector(img.FolderSector(img.MovieIcb));
  const uint32_t adAt = 176 + 164;  // after the extended attributes of a 1.02 entry
  fe[adAt + 3] |= 0x40;
  img.Retag(img.FolderSector(img.MovieIcb), adAt + 8);
  TMemoryStream s2(img.Bytes);
  TImageTree tree2;
  ASSERT_TRUE(tree2.ReadFileSystem(&s2, 0)) << tree2.LastError();
  TFileEntry* movie = tree2.FindMediaFile("movie.vob");
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(ReadAll(*movie->GetMediaReadStream(&s2)), std::vector<uint8_t>(img.Movie.size(), 0));
  EXPECT_EQ(movie->AllocationSize(), 0u);
}

struct TDamage {
  const char* Name;
  bool Iso;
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
         Put32(fid + 24, u.RootIcb);
         u.Retag(u.FolderSector(u.RootFids), 40);
         // the tag CRC of the identifier list is per identifier: retag the sub identifier itself
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 44, u.RootFids);
       },
       true, "loop", 1},
      {"root of a huge length", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fe = u.Sector(u.FolderSector(u.RootIcb));
         Put32(fe + 56, 0);
         Put32(fe + 60, 0x40);  // 2^38 bytes
         u.Retag(u.FolderSector(u.RootIcb), 176 + 56 + 8);
       },
       false, "too large", 0},
      {"extent of a huge length past its partition", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fe = u.Sector(u.FolderSector(u.MovieIcb));
         Put32(fe + 56, 0x3FFFF800);
         Put32(fe + 176 + 164, 0x3FFFF800);
         u.Retag(u.FolderSector(u.MovieIcb), 176 + 164 + 8);
       },
       true, "outside partition", 1},
      {"identifier whose name passes its folder", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fid = u.Sector(u.FolderSector(u.RootFids)) + u.SubFidOffset;
         fid[36] = 0xFF;  // implementation use of 65535 bytes
         fid[37] = 0xFF;
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 44, u.RootFids);
       },
       true, "damaged identifier", 1},
      {"file entry beyond the image", false,
       [](TUdfTestImage& u, TIsoTestImage&) {
         uint8_t* fid = u.Sector(u.FolderSector(u.RootFids)) + 40;  // movie.vob's identifier
         Put32(fid + 24, 0x7FFFFFF0);
         BuildDescriptorTag(fid, u.Revision, UDF_TAG_FID, 48, u.RootFids);
       },
       true, "left out", 1},
      {"path table of a huge size", true,
       [](TUdfTestImage&, TIsoTestImage& i) { PutBoth32(i.Sector(16) + 132, 0xFFFFFFF0); }, false, "too large", 0},
      {"folder records of a huge size", true,
       [](TUdfTestImage&, TIsoTestImage& i) { PutBoth32(i.Sector(TIsoTestImage::kRootRecords) + 10, 0xFFFFFFF0); },
       true, "too large", 0},
      {"path table record naming a later parent", true,
       [](TUdfTestImage&, TIsoTestImage& i) {
         uint8_t* pt = i.Sector(18);
         PutBoth32(i.Sector(16) + 132, 20);
         pt[10] = 1;  // a second record "X" whose parent is itself
         Put32(pt + 12, TIsoTestImage::kRootRecords);
         pt[16] = 2;
         pt[18] = 'X';
       },
       true, "no valid parent", 2},
      {"folder records past the image's end", true,
       [](TUdfTestImage&, TIsoTestImage& i) {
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
    ASSERT_EQ(ok, c.ReadOk) << tree.LastError();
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
  const auto last = static_cast<uint32_t>(img.Bytes.size() / 2048 - 1);
  img.Sector(last)[12] = static_cast<uint8_t>(last);
  img.Sector(last)[13] = static_cast<uint8_t>(last >> 8);
  img.Retag(last, 512);
  TMemoryStream s(img.Bytes);
  TImageTree tree;
  ASSERT_TRUE(tree.ReadFileSystem(&s, 0)) << tree.LastError();
  EXPECT_EQ(tree.PrecedentSessionVolume().Udf.AnchorLba, last);
  EXPECT_EQ(tree.TotalFilecount(), 2);
}

}  // namespace
}  // namespace zel
