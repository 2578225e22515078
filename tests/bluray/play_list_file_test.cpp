/*
 * Saves filled playlists to bytes, edits those bytes and loads them again, to pin down the binary
 * layout and the result codes for damaged input. The playlists come from FillPlayList and
 * SavedBytes; Put32, Get32, Get16 and InsertAt read or patch the bytes at offsets computed from
 * the block start addresses, which the tests take from the playlist after it was saved. Saving a
 * loaded playlist leaves out its angles unless SetKeepAngles(true) was called, so byte comparisons
 * after a reload set it first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bluray/hd_play_list.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "play_list_fixture.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

uint16_t LoadBytes(THdPlayList& pl, const std::vector<uint8_t>& bytes) {
  TMemoryStream in(bytes);
  return pl.Load(in);
}

// Writes v big-endian over four existing bytes. The vector isn't grown, so at + 3 must lie inside
// it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // The bytes are widened to uint32_t before shifting: as an int, a top byte of 0x80 or more would
  // reach the sign bit.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
// Inserts n bytes at a position and moves every header address behind it.
std::vector<uint8_t> InsertAt(const std::vector<uint8_t>& b, size_t at, size_t n) {
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<ptrdiff_t>(at));
  // The filler isn't zero, so a reader that strays into it can't take it for empty fields.
  out.insert(out.end(), n, 0xEE);
  out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(at), b.end());
  // Offsets 8, 12 and 16 hold the start addresses of the PlayList, the marks and the extension
  // data, where 0 stands for no extension. An address equal to at moves too, so the inserted bytes
  // fall to the block before it. Block lengths are left alone; the caller has to correct them.
  for (size_t h : {8, 12, 16}) {
    const uint32_t v = Get32(out, h);
    if (v != 0 && v >= at) Put32(out, h, v + static_cast<uint32_t>(n));
  }
  return out;
}

TEST(PlayListFile, BothFormsRoundTripByteIdentical) {
  for (const char* version : {"0100", "0200"}) {
    THdPlayList pl;
    test::FillPlayList(pl, version);
    const std::vector<uint8_t> first = test::SavedBytes(pl);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::string(first.begin(), first.begin() + 8), std::string("MPLS") + version);

    THdPlayList back;
    ASSERT_EQ(LoadBytes(back, first), hdrOk);
    EXPECT_EQ(back.TypeIndicator2(), version);
    back.SetKeepAngles(true);
    EXPECT_EQ(test::SavedBytes(back), first);
    // Every published property read back equals the one written.
    EXPECT_EQ(PersistentToText(back.blkPlayList()), PersistentToText(pl.blkPlayList()));
    EXPECT_NE(PersistentToText(back.blkPlayList()).find("\"00012\""), std::string::npos);  // deep: the angles
    EXPECT_EQ(PersistentToText(back.blkPlayListMarks()), PersistentToText(pl.blkPlayListMarks()));
    EXPECT_EQ(PersistentToText(back.blkAppInfoPlayList()), PersistentToText(pl.blkAppInfoPlayList()));
    EXPECT_EQ(PersistentToText(back.PlayListExtensionData()), PersistentToText(pl.PlayListExtensionData()));

    const TPlayItem* item = back.blkPlayList().PlayItems.Items(0);
    EXPECT_EQ(item->AngleCollection.Count(), 2);
    EXPECT_EQ(item->AngleCollection.Items(1)->ClipinformationFileName, "00012");
    EXPECT_EQ(item->blkSTNTable.SecondaryAudioStreamEntry.Items(0)->PrimaryAudioStreamIDRef.Count(), 3);
    EXPECT_EQ(item->blkSTNTable.PiPPGTextSTStreamEntry.Items(0)->GetStreamPID(), 0x1201);
    const TSubPlayItem* sub = back.blkPlayList().SubPaths.Items(0)->SubPlayItems.Items(1);
    EXPECT_EQ(sub->ConnectionCondition, 6);
    EXPECT_EQ(sub->SyncPlayItemId, 1);
    EXPECT_EQ(sub->SyncStartPTS, 45001u);
    EXPECT_EQ(sub->IsMultiClipEntries, 1);
    const TblkPlayListMeta& meta =
        back.PlayListExtensionData().blkPlayListExtensionData.Items(0)->blkPlayListMeta;
    EXPECT_EQ(meta.PlayListName, "Holiday 2012");
    EXPECT_EQ(meta.blkTimeZone.TimeZoneValue, 9);
    EXPECT_EQ(meta.blkTimeZone.HalfHourFlag, 1);
    EXPECT_DOUBLE_EQ(meta.RecordTimeAndDate.toDate(), EncodeDateTime(2012, 4, 24, 13, 5, 9, 0));

    // The copy isn't told to keep angles, yet its file holds them, so Assign carries that setting
    // along with the content.
    THdPlayList copy;
    copy.Assign(back);
    EXPECT_EQ(test::SavedBytes(copy), first);
  }
}

TEST(PlayListFile, LayoutOfSubPlayItemsAndExtension) {
  THdPlayList pl;
  test::FillPlayList(pl, "0100");
  const std::vector<uint8_t> bytes = test::SavedBytes(pl);
  // The sub path follows the last play item.
  size_t at = pl.PlayListStartAddress() + 10;
  // A play item starts with a 16-bit length that doesn't count its own two bytes, so one step is 2
  // + length. The 10 bytes skipped before are the list's length, two more bytes and the two 16-bit
  // counts.
  for (int i = 0; i < 2; ++i) at += 2 + Get16(bytes, at);
  EXPECT_EQ(Get32(bytes, at), pl.blkPlayList().SubPaths.Items(0)->CalcLength());
  EXPECT_EQ(bytes[at + 9], 2);  // sub play items
  const size_t first = at + 10;
  // 28 bytes follow the length field, so the second sub play item starts 30 bytes on.
  EXPECT_EQ(Get16(bytes, first), 28);
  // Connection condition in bits 4-1, one clip: bit 0 clear; sync play item and start PTS.
  EXPECT_EQ(Get32(bytes, first + 11), 1u << 1);
  EXPECT_EQ(Get16(bytes, first + 24), 0);
  EXPECT_EQ(Get32(bytes, first + 26), 45000u);
  const size_t second = first + 30;
  // The multi-clip form adds 22 bytes to the 28 of a single clip.
  EXPECT_EQ(Get16(bytes, second), 28 + 22);
  // Condition 6 moves up by one bit to 12, and the multi-clip flag in bit 0 makes it 13.
  EXPECT_EQ(Get32(bytes, second + 11), 6u << 1 | 1u);

  // The extension's length reaches its true end, padding included.
  const uint32_t ext = pl.ExtensionDataStartAddress();
  // The length doesn't count its own four bytes.
  EXPECT_EQ(ext + 4 + Get32(bytes, ext), bytes.size());
  EXPECT_EQ(Get32(bytes, ext + 4) % 4, 0u);  // data blocks start aligned
  // The data block's address, stored at ext + 16, counts from the start of the extension and not
  // from the start of the file.
  EXPECT_EQ(std::string(bytes.begin() + ext + Get32(bytes, ext + 16),
                        bytes.begin() + ext + Get32(bytes, ext + 16) + 4),
            "PLEX");
}

TEST(PlayListFile, EdgeCasesOfTheLayout) {
  THdPlayList pl;
  test::FillPlayList(pl, "0200");
  const std::vector<uint8_t> bytes = test::SavedBytes(pl);

  // An AppInfoPlayList longer than 14 bytes is read as long as the PlayList starts after it.
  std::vector<uint8_t> longApp = InsertAt(bytes, 40 + 4 + 14, 6);
  // The length field at 40 is followed by 14 bytes; with the six inserted ones they make 20.
  // InsertAt has already moved the later blocks' addresses.
  Put32(longApp, 40, 20);
  THdPlayList a;
  EXPECT_EQ(LoadBytes(a, longApp), hdrOk);
  EXPECT_EQ(a.blkPlayList().PlayItems.Count(), 2);
  std::vector<uint8_t> inside = bytes;
  Put32(inside, 40, 30);  // now the PlayList starts inside it
  THdPlayList b;
  EXPECT_EQ(LoadBytes(b, inside), hdrMalformed);

  // Bytes after a play item's stream table: the next play item and the sub paths are found by
  // the items' lengths.
  for (int item : {0, 1}) {
    size_t at = pl.PlayListStartAddress() + 10;
    for (int i = 0; i < item; ++i) at += 2 + Get16(bytes, at);
    const uint16_t length = Get16(bytes, at);
    std::vector<uint8_t> trailing = InsertAt(bytes, at + 2 + length, 5);
    // The insertion lies behind the item's length field, so at is still valid here. Both the
    // item's 16-bit length and the list's 32-bit length must grow by 5; with the old item length,
    // whatever follows would be looked for five bytes too early.
    trailing[at] = static_cast<uint8_t>((length + 5) >> 8);
    trailing[at + 1] = static_cast<uint8_t>(length + 5);
    Put32(trailing, pl.PlayListStartAddress(), Get32(bytes, pl.PlayListStartAddress()) + 5);
    THdPlayList c;
    ASSERT_EQ(LoadBytes(c, trailing), hdrOk) << item;
    // Round 0 tests the step from the first item to the second, round 1 the step from the last
    // item to the sub path.
    EXPECT_EQ(c.blkPlayList().PlayItems.Items(1)->ClipinformationFileName, "00002");
    ASSERT_EQ(c.blkPlayList().SubPaths.Count(), 1) << item;
    EXPECT_EQ(c.blkPlayList().SubPaths.Items(0)->SubPlayItems.Items(0)->ClipinformationFileName, "00021");
  }

  // No extension: result 0, and none written.
  THdPlayList plain;
  test::FillPlayList(plain, "0200");
  plain.PlayListExtensionData().Clear();
  // These bytes serve again below, as the expected file once a foreign extension has been dropped.
  const std::vector<uint8_t> noExt = test::SavedBytes(plain);
  EXPECT_EQ(Get32(noExt, 16), 0u);
  THdPlayList d;
  EXPECT_EQ(LoadBytes(d, noExt), hdrOk);
  d.SetKeepAngles(true);
  EXPECT_EQ(test::SavedBytes(d), noExt);

  // An extension of another type: 51, play items and marks kept, the blob not written back.
  std::vector<uint8_t> foreign = bytes;
  // Byte 12 of the extension belongs to the type of its first entry.
  foreign[pl.ExtensionDataStartAddress() + 12] = 0x20;
  THdPlayList e;
  EXPECT_EQ(LoadBytes(e, foreign), hdrPlayListOtherExtension);
  EXPECT_EQ(e.blkPlayList().PlayItems.Count(), 2);
  EXPECT_EQ(e.blkPlayListMarks().Count(), 3);
  // The blob spans the extension from its length field to the end of the file.
  EXPECT_EQ(e.PlayListExtensionData().Blob().Count(),
            static_cast<int>(bytes.size() - pl.ExtensionDataStartAddress()));
  e.SetKeepAngles(true);
  EXPECT_EQ(test::SavedBytes(e), noExt);

  // Without keeping angles, the angle block is left out and the multi-angle bit cleared.
  THdPlayList f;
  ASSERT_EQ(LoadBytes(f, bytes), hdrOk);
  const std::vector<uint8_t> noAngles = test::SavedBytes(f);
  THdPlayList g;
  ASSERT_EQ(LoadBytes(g, noAngles), hdrOk);
  EXPECT_EQ(g.blkPlayList().PlayItems.Items(0)->IsMultiAngle, 0);
  EXPECT_EQ(g.blkPlayList().PlayItems.Items(0)->AngleCollection.Count(), 0);
  // The first item's angle block accounts for the whole difference of 22 bytes; lengths and
  // addresses change in value but not in size.
  EXPECT_EQ(noAngles.size(), bytes.size() - 22);
}

TEST(PlayListFile, OddStreamsAreDroppedAndTheRestStaysAligned) {
  THdPlayList pl;
  test::FillPlayList(pl, "0200");
  const std::vector<uint8_t> bytes = test::SavedBytes(pl);
  // The first play item's STN table: after its 22-byte angle block.
  const size_t item = pl.PlayListStartAddress() + 10;
  // The item's 2-byte length and 32 fixed bytes come before the angle block.
  const size_t stn = item + 2 + 32 + 22;
  // An audio entry begins with a 10-byte stream entry, followed by its attributes, and both start
  // with a length byte. So + 1 below hits the entry type and + 10 + 1 the coding type.
  const size_t firstAudio = stn + 16 + 16;  // after the header and the one video entry
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"stream entry of type 7", firstAudio + 1, 7},
      {"coding type 36", firstAudio + 10 + 1, 36},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> odd = bytes;
    odd[c.at] = c.value;
    THdPlayList back;
    ASSERT_EQ(LoadBytes(back, odd), hdrOk) << c.what;
    const TblkSTNTable& t = back.blkPlayList().PlayItems.Items(0)->blkSTNTable;
    // Dropping the first of two audio streams leaves 0x1101, now with StreamID 0: the number
    // follows the position among the streams kept.
    ASSERT_EQ(t.PrimaryAudioStreamEntries.Count(), 1) << c.what;
    EXPECT_EQ(t.PrimaryAudioStreamEntries.Items(0)->GetStreamPID(), 0x1101);
    EXPECT_EQ(t.PrimaryAudioStreamEntries.Items(0)->StreamID, 0);
    // Right values in the later entries show that the dropped one was still skipped by its full
    // length.
    EXPECT_EQ(t.PGStreamEntries.Items(0)->GetStreamPID(), 0x1200);
    EXPECT_EQ(t.SecondaryVideoStreamEntry.Items(0)->PipPGTextStreamIdRef.Count(), 2);
  }
}

TEST(PlayListFile, MalformedFilesEndInTheirResults) {
  THdPlayList pl;
  test::FillPlayList(pl, "0200");
  const std::vector<uint8_t> bytes = test::SavedBytes(pl);
  // Every shorter prefix must fail, down to the empty file, and as malformed rather than as a
  // wrong type.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    THdPlayList p;
    EXPECT_EQ(LoadBytes(p, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut))),
              hdrMalformed)
        << cut;
  }
  std::vector<uint8_t> wrong = bytes;
  wrong[0] = 'X';
  THdPlayList w;
  EXPECT_EQ(LoadBytes(w, wrong), hdrPlayListWrongType);

  const uint32_t list = pl.PlayListStartAddress();
  // The lengths near 2^32 would make an end computed in 32 bits wrap: list + 4 + 0xFFFFFFFC comes
  // back to list, which a plain comparison with the file size would let through.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"playlist length near 2^32", list, 0xFFFFFFFCu},
      {"marks inside the playlist", 12, list + 8},
      {"extension before the marks", 16, pl.PlayListMarkStartAddress()},
      {"marks length near 2^32", pl.PlayListMarkStartAddress(), 0xFFFFFFFFu},
      {"extension length near 2^32", pl.ExtensionDataStartAddress(), 0xFFFFFFF0u},
      {"play items counted beyond the block", list + 4, 0x0000FFFFu},
      {"block start past the extension", pl.ExtensionDataStartAddress() + 16, 0x00FFFFFFu},
      {"mark extension past the data", pl.ExtensionDataStartAddress() + 16 + 0, 0},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so a single change accounts for the result.
    std::vector<uint8_t> bad = bytes;
    // A value of 0 marks the last row, whose target has to be looked up first; its at field goes
    // unused.
    if (c.value == 0) {
      // The mark extension's address points at the block's own header.
      const uint32_t block =
          pl.ExtensionDataStartAddress() + Get32(bytes, pl.ExtensionDataStartAddress() + 16);
      // The field at offset 8 of the block holds the mark extension's address, so 4 places those
      // marks over the header that contains this very field.
      Put32(bad, block + 8, 4);
    } else {
      Put32(bad, c.at, c.value);
    }
    THdPlayList p;
    EXPECT_EQ(LoadBytes(p, bad), hdrMalformed) << c.what;
  }
  std::vector<uint8_t> marks = bytes;
  // The 16-bit mark count follows the block's 4-byte length, so this turns 0x0003 into 0x1003.
  marks[pl.PlayListMarkStartAddress() + 4] = 0x10;  // 4099 marks in a block of three
  THdPlayList m;
  EXPECT_EQ(LoadBytes(m, marks), hdrMalformed);
}

TEST(PlayListFile, PlayItemsOfThreeDimensionalClipsAndFiles) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "mpls_load";
  // A failed ASSERT returns before the cleanup at the end, so leftovers of an earlier run are
  // removed here.
  fs::remove_all(dir);
  fs::create_directories(dir);
  THdPlayList pl;
  test::FillPlayList(pl, "0200");
  const std::string path = (dir / "00800.mpls").string();
  ASSERT_EQ(pl.Save(path), hdrOk);

  // Declared before lists, threeD is destroyed after it and so outlives the playlist that was
  // given its address.
  TStringList threeD;
  threeD.Add("00002");
  THDPlayListCollection lists;
  THdPlayList* back = lists.add();
  // Both settings are made before Load, and the play items read then carry them. Is3D is decided
  // item by item from the clip name: 00002 is listed, so the second item gets it and the first
  // doesn't.
  back->Set3DFileList(&threeD, tdYes);
  back->SetOriginalStructurePath("/disc/BDMV/index.bdmv");
  ASSERT_EQ(back->Load(path), hdrOk);
  // The name is the file name without folder and extension, and the collection finds the playlist
  // by it.
  EXPECT_EQ(back->PlaylistFileName(), "00800");
  EXPECT_EQ(lists.FindByPlaylistName("00800"), back);
  EXPECT_FALSE(back->blkPlayList().PlayItems.Items(0)->Is3D);
  EXPECT_TRUE(back->blkPlayList().PlayItems.Items(1)->Is3D);
  EXPECT_EQ(back->blkPlayList().PlayItems.Items(1)->OriginalStructurePath, "/disc/BDMV/index.bdmv");

  THdPlayList missing;
  // The folder exists and just the file is absent, which has its own result, apart from those for
  // unreadable content.
  EXPECT_EQ(missing.Load((dir / "00801.mpls").string()), hdrPlayListMissing);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
