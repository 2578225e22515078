/*
 * Tests reading and writing of clip-information files, mostly in memory. The usual path is
 * FillClip, SavedBytes, a change to the bytes, then LoadBytes into a new object and a check of the
 * result code. Offsets for the changes come from the start addresses of the clip that was saved,
 * so saving has to happen before they are asked for. Further tests cover the search over entry
 * points, the duration and loading from a folder, where the stream file must exist beside the
 * clip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bluray/hd_clip_information_file.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_uk.h"
#include "bluray/stream_attribute_video.h"
#include "clip_fixture.h"
#include "foundation/rtl/stream.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Loads without any file on disk, so no stream file is looked for; maps set to false leaves the
// entry points unbuilt.
uint16_t LoadBytes(THdClipInformationFile& clip, const std::vector<uint8_t>& bytes, bool maps = true) {
  TMemoryStream in(bytes);
  return clip.Load(in, maps);
}

// Overwrites four bytes in big-endian order, the order of the file; at + 3 has to lie inside the
// vector.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The casts to uint32_t matter: a byte would be promoted to int, and a top byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Saving, loading and saving again must give the same bytes, so a field lost or changed on the way
// shows without being named. The field checks after that catch an error that reading and writing
// might share.
TEST(ClipInformationFile, BothFormsRoundTripByteIdentical) {
  for (const char* version : {"0100", "0200"}) {
    THdClipInformationFile clip;
    test::FillClip(clip, version);
    const std::vector<uint8_t> first = test::SavedBytes(clip);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::string(first.begin(), first.begin() + 8), std::string("HDMV") + version);

    THdClipInformationFile back;
    ASSERT_EQ(LoadBytes(back, first), hdrOk);
    EXPECT_EQ(back.TypeIndicator2(), version);
    EXPECT_EQ(test::SavedBytes(back), first);

    // What was read is what was written.
    EXPECT_EQ(back.blkClipInfo().FollowingClipInformationFileName, "00002");
    EXPECT_EQ(back.blkClipInfo().TSRecordingRate, 6000000u);
    ASSERT_EQ(back.blkProgramInfo().Count(), 3);
    // The cast gives null both when the PID is not found and when the stream has another attribute
    // class, so one check covers both.
    auto* audio = dynamic_cast<TStreamAttributeAudio*>(back.blkProgramInfo().FindStreamByPID(0x1100));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->AudioLanguageCode, "fra");
    EXPECT_EQ(audio->AudioPresentationType, 6);
    ASSERT_EQ(back.blkCPI().Count(), 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(back.blkCPI().Items(i)->EntryPointsCollection.Items(),
                clip.blkCPI().Items(i)->EntryPointsCollection.Items());
    const auto& clex = *back.ClipInfoExtensionData().blkClipInfoExtensionData.Items(0);
    EXPECT_EQ(clex.blkClipInfoExt.Blob.ToString(), "ext!");
    EXPECT_EQ(clex.ClipInfoMakerPrivateData.FBlob.ToString(), "maker data");
    EXPECT_EQ(clex.blkProgramInfoExt.Items(0)->StreamCodingInfoExts.Items(0)->LevelIDC, 41);
    EXPECT_EQ(clex.blkProgramInfoExt.Items(0)->StreamCodingInfoExts.Items(0)->ConstraintSet1Flag, 1);

    // A copy writes the same file.
    THdClipInformationFile copy;
    // The copy is saved on its own, which shows that Assign carries over every block that reaches
    // the file.
    copy.Assign(back);
    EXPECT_EQ(test::SavedBytes(copy), first);
  }
}

TEST(ClipInformationFile, EntryPointMapLayoutAndSharedCoarseEntries) {
  THdClipInformationFile clip;
  test::FillClip(clip, "0200");
  // Saving comes first: it builds the coarse and fine tables and the addresses that are checked
  // below.
  const std::vector<uint8_t> bytes = test::SavedBytes(clip);
  TblkCPI& cpi = clip.blkCPI();
  // 40 points half a second apart: PTS bits above 19 change every ~11.6 s, SPN bits above 16
  // every ~32 points; they share coarse entries accordingly.
  const TStreamPIDEntry* e1 = cpi.Items(0);
  EXPECT_EQ(e1->EPFineTableCollection.Count(), 40);
  // Counts the groups independently of the writer. A point opens a new group when its PTS from bit
  // 20 up or its SPN from bit 17 up differs from the previous point's. Here that happens at points
  // 0, 22 (PTS passes 1048576) and 33 (SPN 132000 passes 131072), so three coarse entries serve 40
  // points.
  int expectedCoarse = 0;
  // A negative value marks that there is no previous point, so the first one opens a group.
  int64_t lastPts = -1;
  uint32_t lastSpn = 0;
  for (const TEntryPoint& p : e1->EntryPointsCollection.Items()) {
    if (lastPts < 0 || (p.PTSEPStart >> 20) != (lastPts >> 20) || (p.SPNEPStart >> 17) != (lastSpn >> 17))
      ++expectedCoarse;
    lastPts = p.PTSEPStart;
    lastSpn = p.SPNEPStart;
  }
  EXPECT_EQ(e1->EPCoarseTableCollection.Count(), expectedCoarse);
  EXPECT_GT(expectedCoarse, 2);
  EXPECT_LT(expectedCoarse, 40);

  // Directory of both entries first, then the map of the first, then that of the second.
  const uint32_t cpiStart = clip.CPIStartAddress();
  // Skips the four length bytes and the two of the type; map addresses count from here.
  const uint32_t mapStart = cpiStart + 6;
  EXPECT_EQ(bytes[mapStart + 1], 2);  // entries
  // A directory entry has 12 bytes: two for the PID, six for packed counts and types, then the map
  // address at 8.
  const uint32_t map1 = Get32(bytes, mapStart + 2 + 8);
  const uint32_t map2 = Get32(bytes, mapStart + 2 + 12 + 8);
  EXPECT_EQ(map1, 2u + 24u);
  // A map holds a four-byte fine table address, eight bytes per coarse entry and four per fine
  // entry: 26 + 4 + 24 + 160 = 214.
  EXPECT_EQ(map2, map1 + 4 + 8 * expectedCoarse + 4 * 40);
  EXPECT_EQ(Get32(bytes, cpiStart), clip.blkCPI().CalcLength());

  // The coarse PTS 16383 with fine PTS 0 lands above 32 bits.
  THdClipInformationFile back;
  ASSERT_EQ(LoadBytes(back, bytes), hdrOk);
  EXPECT_EQ(back.blkCPI().Items(1)->EntryPointsCollection.GetItem(0).PTSEPStart, int64_t{16383} << 19);
  EXPECT_EQ(back.blkCPI().Items(1)->EntryPointsCollection.GetItem(0).SPNEPStart, 0x12345678u);

  // Without the map flag the directory is read and no entry point is built.
  THdClipInformationFile light;
  ASSERT_EQ(LoadBytes(light, bytes, false), hdrOk);
  EXPECT_EQ(light.blkCPI().Count(), 2);
  // The streams are listed but have no points, so a search in such a clip finds nothing.
  EXPECT_EQ(light.blkCPI().Items(0)->EntryPointsCollection.Count(), 0);
  EXPECT_EQ(light.blkProgramInfo().Count(), 3);
}

// 20000 needs 15 bits and 49152 all 16, beyond the signed 16-bit range, so a narrower or signed
// count would come back wrong.
TEST(ClipInformationFile, CoarseCountsKeepTheirFullWidth) {
  // One stream whose map holds n coarse entries, each with one fine entry.
  for (uint32_t coarse : {20000u, 49152u}) {
    THdClipInformationFile clip;
    test::FillClip(clip, "0200");
    // Removes the fixture's own two entries, so the counts belong to this one stream.
    clip.blkCPI().Clear();
    TStreamPIDEntry* e = clip.blkCPI().Add();
    e->StreamPID = 0x1011;
    // From 32768 on the 32-bit SPN shift wraps, but neighbouring points still differ in those
    // bits, so no two of them share a coarse entry.
    for (uint32_t i = 0; i < coarse; ++i)  // every entry in a new coarse group (SPN bit 17 up)
      e->EntryPointsCollection.addInit(0, 0, int64_t{i} << 20, i << 17);
    const std::vector<uint8_t> bytes = test::SavedBytes(clip);
    EXPECT_EQ(clip.blkCPI().Items(0)->EPCoarseTableCollection.Count(), static_cast<int>(coarse));
    THdClipInformationFile back;
    ASSERT_EQ(LoadBytes(back, bytes), hdrOk) << coarse;
    EXPECT_EQ(back.blkCPI().Items(0)->FNumberOfEPCoarseEntries, coarse);
    EXPECT_EQ(back.blkCPI().Items(0)->EntryPointsCollection.Count(), static_cast<int>(coarse));
  }
}

// The search returns the last point at or before the value: 350 gives index 2, the point at 300.
// Values before the first point give index 0, not -1, which is kept for an empty collection.
TEST(ClipInformationFile, FloorSearchOverEntryPoints) {
  THDEntryPointsCollection points;
  EXPECT_EQ(points.GetByPTS(100), -1);  // an empty map answers none
  EXPECT_EQ(points.GetBySPN(100), -1);
  EXPECT_EQ(points.fetchByPTS(0), nullptr);
  for (int i = 1; i <= 5; ++i) points.addInit(0, 0, i * 100, static_cast<uint32_t>(i * 1000));
  struct Case {
    int64_t pts;
    int index;
  } cases[] = {{300, 2}, {350, 2}, {50, 0}, {600, 4}, {500, 4}, {499, 3}, {100, 0}, {101, 0}, {-5, 0}};
  for (const Case& c : cases) EXPECT_EQ(points.GetByPTS(c.pts), c.index) << c.pts;
  struct SpnCase {
    uint32_t spn;
    int index;
  } spns[] = {{3000, 2}, {3500, 2}, {10, 0}, {9000, 4}, {5000, 4}, {4999, 3}};
  for (const SpnCase& c : spns) EXPECT_EQ(points.GetBySPN(c.spn), c.index) << c.spn;
  // Above 32 bits of PTS the search still orders correctly.
  THDEntryPointsCollection big;
  // Cut to 32 bits the second point would become 0 and sort before the first.
  big.addInit(0, 0, 1, 0);
  big.addInit(0, 0, int64_t{1} << 32, 1);
  EXPECT_EQ(big.GetByPTS((int64_t{1} << 32) - 1), 0);
  EXPECT_EQ(big.GetByPTS(int64_t{1} << 32), 1);
}

TEST(ClipInformationFile, DurationsAreComputedInSixtyFourBits) {
  THdClipInformationFile clip;
  test::FillClip(clip, "0200");
  // Ten minutes: 27,000,000 ticks × 200 overflows 32 bits after eight minutes.
  EXPECT_EQ(clip.DurationInMicroseconds(), 600000000);
}

// Separates files that are refused from those that load with a remark: an unknown coding or a
// foreign extension still leaves the other blocks filled.
TEST(ClipInformationFile, ResultCodesOfOddFiles) {
  THdClipInformationFile good;
  test::FillClip(good, "0200");
  const std::vector<uint8_t> bytes = test::SavedBytes(good);

  std::vector<uint8_t> hdmi = bytes;
  hdmi[3] = 'I';
  THdClipInformationFile wrongType;
  EXPECT_EQ(LoadBytes(wrongType, hdmi), hdrClipInfWrongType);

  // A stream of coding type 36: kept raw, loading goes on, and it cannot be written.
  std::vector<uint8_t> odd = bytes;
  const uint32_t program = good.ProgramInfoStartAddress();
  // Four length bytes, ten up to the first stream, 24 for that stream, then the PID and a length
  // byte of the second.
  const size_t codingAt = program + 4 + 10 + 24 + 3;  // second stream's coding type
  odd[codingAt] = 36;
  THdClipInformationFile unknown;
  EXPECT_EQ(LoadBytes(unknown, odd), hdrClipInfUnknownCoding);
  EXPECT_EQ(unknown.blkCPI().Count(), 2);  // the blocks after it were read
  auto* raw = dynamic_cast<TStreamAttributeUK*>(unknown.blkProgramInfo().Items(1)->blkStreamCodingType.get());
  ASSERT_NE(raw, nullptr);
  // A stream entry is 24 bytes: PID, length byte, coding type and 20 more, and these 20 are kept.
  EXPECT_EQ(raw->Blob.Count(), 20);
  EXPECT_EQ(raw->Blob.Items(1), 'f');  // the language bytes are kept
  TMemoryStream out;
  EXPECT_EQ(unknown.save(out), hdrClipInfUnknownCodingOnSave);
  // The refusal comes before the first byte is written, so no half-finished file is left.
  EXPECT_EQ(out.GetSize(), 0);

  // Extension data of another type is kept whole.
  std::vector<uint8_t> foreign = bytes;
  const uint32_t ext = good.ExtensionDataStartAddress();
  foreign[ext + 12 + 3] = 2;  // version 0x0102
  THdClipInformationFile other;
  EXPECT_EQ(LoadBytes(other, foreign), hdrClipInfOtherExtension);
  // The extension is the last block, so it runs from its start address to the end of the file.
  EXPECT_EQ(other.ClipInfoExtensionData().Blob().Count(), static_cast<int>(bytes.size() - ext));
  EXPECT_EQ(other.blkCPI().Count(), 2);
  // Another block indicator likewise; what was kept whole is not written back.
  std::vector<uint8_t> indicator = bytes;
  // The entry's start address counts from the extension, so ext has to be added to get the file
  // position.
  const uint32_t block = ext + Get32(bytes, ext + 12 + 4);
  indicator[block + 3] = 'Y';
  THdClipInformationFile otherBlock;
  EXPECT_EQ(LoadBytes(otherBlock, indicator), hdrClipInfOtherExtension);
  EXPECT_EQ(otherBlock.ClipInfoExtensionData().Blob().Count(), static_cast<int>(bytes.size() - ext));
  const std::vector<uint8_t> rewritten = test::SavedBytes(otherBlock);
  // Byte 24 of the file holds the address of the extension data, where 0 means there is none; the
  // file then ends where the extension used to begin.
  EXPECT_EQ(Get32(rewritten, 24), 0u);
  EXPECT_EQ(rewritten.size(), ext);

  THdClipInformationFile probe;
  // Eight bytes are enough for probe: the type text and a version made of digits.
  TMemoryStream versionA(std::vector<uint8_t>{'H', 'D', 'M', 'V', '0', '2', 'a', '0'});
  EXPECT_FALSE(probe.probe(versionA));
  TMemoryStream version2(std::vector<uint8_t>{'H', 'D', 'M', 'V', '0', '2', '0', '0'});
  EXPECT_TRUE(probe.probe(version2));
}

// Bad lengths, addresses and counts must all end in the one result code, whichever block they are
// in.
TEST(ClipInformationFile, MalformedFilesEndInResultTwentyOne) {
  THdClipInformationFile good;
  test::FillClip(good, "0200");
  const std::vector<uint8_t> bytes = test::SavedBytes(good);

  // Cut anywhere: never a crash, always 21 (the type text itself cut too).
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    THdClipInformationFile clip;
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(LoadBytes(clip, part), hdrMalformed) << cut;
  }

  // Each row overwrites one 32-bit field at a file offset. The last rows concern the first map:
  // with three coarse entries its fine table belongs at 4 + 3 * 8 = 28, so 8 points into the
  // coarse table. The values near 2^32 would wrap if a 32-bit sum were checked.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"sequence info inside the clip info", 8, 100},
      {"program info before sequence info", 12, good.SequenceInfoStartAddress()},
      {"CPI length near 2^32", good.CPIStartAddress(), 0xFFFFFFF8u},
      {"clip mark length near 2^32", good.ClipMarkStartAddress(), 0xFFFFFFFFu},
      {"extension length near 2^32", good.ExtensionDataStartAddress(), 0xFFFFFFF0u},
      {"extension inside the clip mark", 24, good.ClipMarkStartAddress() + 2},
      {"second map inside the first", good.CPIStartAddress() + 6 + 2 + 12 + 8, 2 + 24 + 8},
      {"map inside the directory", good.CPIStartAddress() + 6 + 2 + 8, 4},
      {"fine table inside the coarse table", good.CPIStartAddress() + 6 + 26, 8},
      {"fine table past the block", good.CPIStartAddress() + 6 + 26, 0x7FFFFFF0u},
  };
  for (const Case& c : cases) {
    // A fresh copy per row leaves one damaged field at a time.
    std::vector<uint8_t> bad = bytes;
    Put32(bad, c.at, c.value);
    THdClipInformationFile clip;
    EXPECT_EQ(LoadBytes(clip, bad), hdrMalformed) << c.what;
  }

  // Counts that need more bytes than the block holds.
  std::vector<uint8_t> streams = bytes;
  // Raises the stream count from 3 to 200; at 24 bytes each that asks for 4800 bytes.
  streams[good.ProgramInfoStartAddress() + 4 + 8] = 200;
  THdClipInformationFile manyStreams;
  EXPECT_EQ(LoadBytes(manyStreams, streams), hdrMalformed);
  std::vector<uint8_t> fine = bytes;
  const size_t fineCount = good.CPIStartAddress() + 6 + 2 + 2;  // 48-bit field of the first entry
  // The fine count is the lowest 18 bits of the field. The two added bits raise 40 to 196648
  // entries, or 786592 bytes at four each.
  fine[fineCount + 3] |= 0x03;                                  // fine count with bits 17 and 16 set
  THdClipInformationFile manyFine;
  EXPECT_EQ(LoadBytes(manyFine, fine), hdrMalformed);

  // Above 64 MiB the file is refused before anything is read.
  TMemoryStream huge;
  huge.SetSize((64 << 20) + 1);
  THdClipInformationFile big;
  EXPECT_EQ(big.Load(huge, true), hdrMalformed);
}

// Works with real files, because the stream file, the derived index path and the collection come
// into play only here.
TEST(ClipInformationFile, LoadsFromAFolderAndLeavesAWrongFileToItsCollection) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "clpi_load";
  fs::remove_all(dir);
  fs::create_directories(dir / "BDMV" / "CLIPINF");
  fs::create_directories(dir / "BDMV" / "STREAM");
  THdClipInformationFile made;
  test::FillClip(made, "0200");
  ASSERT_EQ(made.save((dir / "BDMV" / "CLIPINF" / "00001.clpi").string()), hdrOk);
  std::ofstream(dir / "BDMV" / "STREAM" / "00001.M2TS") << std::string(1536, 'x');  // upper case on disc
  std::ofstream(dir / "BDMV" / "CLIPINF" / "00002.clpi") << "HDMI0200";
  // The second clip gets a stream file too, so its refusal must come from the wrong type text and
  // not from a missing stream.
  std::ofstream(dir / "BDMV" / "STREAM" / "00002.m2ts") << "x";

  THDClipInfCollection clips;
  // Starts from a value none of the loads should return, so a result that was not set is noticed.
  uint16_t result = 99;
  THdClipInformationFile* clip =
      clips.LoadClip((dir / "BDMV" / "CLIPINF" / "00001.clpi").string(), true, result);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(result, hdrOk);
  EXPECT_EQ(clip->ClipInfFileName(), "00001");
  // The index path is derived from the clip's own path; no such file exists in the folder.
  EXPECT_EQ(clip->OriginalStructurePath(), (dir / "BDMV" / "index.bdmv").string());
  // This is the size of the stream file, not of the clip-information file.
  EXPECT_EQ(clip->FileSize(), 1536);
  EXPECT_EQ(clip->strFileSize(), "1.5 KB");
  // The collection finds the very object that LoadClip returned, so the pointer refers to its
  // member and not to a copy.
  EXPECT_EQ(clips.FindByClipInfFileName("00001"), clip);

  EXPECT_EQ(clips.LoadClip((dir / "BDMV" / "CLIPINF" / "00002.clpi").string(), true, result), nullptr);
  EXPECT_EQ(result, hdrClipInfWrongType);
  EXPECT_EQ(clips.Count(), 1);  // the caller's collection dropped it; the first clip is intact
  EXPECT_EQ(clips.GetItem(0)->blkCPI().Count(), 2);

  THdClipInformationFile missing;
  EXPECT_EQ(missing.Load((dir / "BDMV" / "CLIPINF" / "00003.clpi").string(), true), hdrClipInfMissing);
  // The clip file is still valid at this point; taking away its stream alone changes the result.
  fs::remove(dir / "BDMV" / "STREAM" / "00001.M2TS");
  THdClipInformationFile noStream;
  EXPECT_EQ(noStream.Load((dir / "BDMV" / "CLIPINF" / "00001.clpi").string(), true), hdrStreamFileMissing);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
