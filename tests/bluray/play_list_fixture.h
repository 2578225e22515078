/*
 * Fills a playlist object in memory with known values and turns it into the bytes its own Save
 * writes. FillPlayList works from the application info through play items, sub path and marks to
 * the extension block, and hands every stream pair it adds to SetStream. SetStream picks the
 * classes by number and then sets the fields of whichever class it got. Entries are added to what
 * the playlist already holds, so pass a fresh one. SavedBytes is a separate last step that may
 * follow any change a test makes to the filled playlist.
 */
#pragma once
// A playlist with every block filled: two play items (the first with two further angles), all
// seven stream kinds with the three stream-entry types, a sub path of two sub play items, marks
// and an AVCHD extension with name, time zone, date, mark extension and maker bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "bluray/hd_play_list.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_video.h"
#include "foundation/rtl/stream.h"

namespace zel::test {

// SetType must run before the casts, which look at the object it leaves in StreamEntryDefinition.
// A dynamic_cast that does not match, or that starts from null, yields null, so at most the fields
// of the matching entry class are written. The language is ignored when the attribute turns out to
// be video.
inline void SetStream(TStreamInfoPair& pair, uint8_t entryType, uint16_t pid, uint8_t codingType,
                      const char* language = "eng") {
  pair.StreamEntry.SetType(entryType);
  if (auto* one = dynamic_cast<TStreamEntryTypeOne*>(pair.StreamEntry.StreamEntryDefinition.get()))
    one->RefToStreamPIDOfMainClip = pid;
  if (auto* two = dynamic_cast<TStreamEntryTypeTwo*>(pair.StreamEntry.StreamEntryDefinition.get())) {
    two->RefToStreamPIDOfSubClip = pid;
    // Index 0 fits the single sub path that FillPlayList adds after the play items.
    two->RefToSubPathId = 0;
    two->RefToSubClipEntryId = 1;
  }
  if (auto* three = dynamic_cast<TStreamEntryTypeThree*>(pair.StreamEntry.StreamEntryDefinition.get())) {
    three->RefToStreamPIDOfMainClip = pid;
    three->RefToSubPathId = 0;
  }
  pair.StreamAttribute.SetCodingType(codingType);
  // Fetched only after SetCodingType, because the coding type decides which attribute class is
  // found here.
  TStreamAttributeType* a = pair.StreamAttribute.StreamAttributeDefinition.get();
  if (auto* v = dynamic_cast<TStreamAttributeVideo*>(a)) {
    v->VideoFormat = 6;
    v->FrameRate = 1;
    v->AspectRatio = 3;
    v->CCFlag = 5;
  } else if (auto* au = dynamic_cast<TStreamAttributeAudio*>(a)) {
    au->AudioPresentationType = 6;
    au->SamplingFrequency = 1;
    au->AudioLanguageCode = language;
  } else if (auto* o = dynamic_cast<TStreamAttributeOverlayBitmap*>(a)) {
    o->OBLanguageCode = language;
  } else if (auto* m = dynamic_cast<TStreamAttributeMenu*>(a)) {
    m->MBLanguageCode = language;
  }
}

inline void FillPlayList(THdPlayList& pl, const char* version) {
  pl.SetTypeIndicator2(version);
  pl.SetKeepAngles(true);
  TblkAppInfoPlayList& app = pl.blkAppInfoPlayList();
  app.PlaybackType = 2;
  app.PlaybackCount = 3;
  app.blkUOMaskTable.uoMenuCall = 1;
  app.blkUOMaskTable.uoSecondaryAudioChange = 1;
  app.blkUOMaskTable.uoPipPGChange = 1;
  app.AudioMixFlag = 1;

  for (int n = 0; n < 2; ++n) {
    TPlayItem* item = pl.blkPlayList().PlayItems.Add();
    item->ClipinformationFileName = n == 0 ? "00001" : "00002";
    item->ConnectionCondition = n == 0 ? 1 : 5;
    // Times count 45000 ticks to the second: item 0 runs from 45000 to 24345000, item 1 from 90000
    // to 24390000.
    item->InTime = 45000 * (n + 1);
    item->OutTime = item->InTime + 45000 * 60 * 9;  // nine minutes
    item->StillMode = n;
    item->StillTime = n ? 30 : 0;
    item->PlayItemRandomAccesFlag = n ? 0x80 : 0;
    item->blkUOMaskTable.uoChapterSearch = 1;
    TblkSTNTable& stn = item->blkSTNTable;
    SetStream(*stn.PrimaryVideoStreamEntries.Add(), 1, 0x1011, 27);
    SetStream(*stn.PrimaryAudioStreamEntries.Add(), 1, 0x1100, 129, "eng");
    SetStream(*stn.PrimaryAudioStreamEntries.Add(), 1, 0x1101, 134, "fra");
    SetStream(*stn.PGStreamEntries.Add(), 1, 0x1200, 144, "deu");
    SetStream(*stn.PiPPGTextSTStreamEntry.Add(), 3, 0x1201, 144, "ita");
    SetStream(*stn.IGStreamEntries.Add(), 1, 0x1400, 145, "spa");
    // The cast is unchecked, so it holds only while this collection creates the secondary audio
    // pair class; the secondary video pair below depends on the same.
    auto* sa = static_cast<TSecondaryAudioStreamInfoPair*>(stn.SecondaryAudioStreamEntry.Add());
    SetStream(*sa, 2, 0x1A00, 161, "jpn");
    // The explicit length is needed because the data starts with a zero byte; without it the
    // string would end there and be empty.
    sa->PrimaryAudioStreamIDRef.fromString(std::string("\x00\x01\x02", 3));  // odd: padded
    auto* sv = static_cast<TSecondaryVideoStreamInfoPair*>(stn.SecondaryVideoStreamEntry.Add());
    SetStream(*sv, 2, 0x1B00, 27);
    sv->SecondaryAudioStreamIDRef.fromString(std::string("\x00", 1));
    sv->PipPGTextStreamIdRef.fromString(std::string("\x00\x01", 2));
    stn.PrimaryVideoStreamEntries.Items(0)->StreamID = 0;
    // Numbers the streams within each collection from 0, so it must follow the last Add: the two
    // primary audio streams get 0 and 1.
    for (auto* c : std::initializer_list<THDStreamInfoPairCollection*>{
             &stn.PrimaryVideoStreamEntries, &stn.PrimaryAudioStreamEntries, &stn.PGStreamEntries,
             &stn.PiPPGTextSTStreamEntry, &stn.IGStreamEntries, &stn.SecondaryAudioStreamEntry,
             &stn.SecondaryVideoStreamEntry})
      for (int i = 0; i < c->Count(); ++i) c->Items(i)->StreamID = static_cast<uint16_t>(i);
    if (n == 0) {
      item->AngleCollection.isSeamlessAngleChange = 1;
      item->AngleCollection.AddAngle("00011", "M2TS", 0);
      item->AngleCollection.AddAngle("00012", "M2TS", 1);
      // Three counts the item's own clip plus the two angles added above.
      item->AngleCollection.NumberOfAngles = 3;
      item->IsMultiAngle = 1;
    }
  }

  TSubPath* sub = pl.blkPlayList().SubPaths.Add();
  sub->SubPathType = 5;
  sub->IsRepeatSubPath = 1;
  for (int n = 0; n < 2; ++n) {
    TSubPlayItem* s = sub->SubPlayItems.Add();
    s->ClipinformationFileName = n == 0 ? "00021" : "00022";
    s->ConnectionCondition = n == 0 ? 1 : 6;
    s->InTime = 1000;
    s->OutTime = 90000;
    s->SyncPlayItemId = static_cast<uint16_t>(n);
    s->SyncStartPTS = 45000 + n;
    if (n == 1) {  // a sub play item of several clips keeps their entries
      s->IsMultiClipEntries = 1;
      // The length is 2 + 10 + 10 = 22 bytes, zeros included. The literals must stay split: a hex
      // escape takes in every hex digit after it, so joining "\x00" to "00024" would change the
      // bytes.
      s->MultiClipEntries.fromString(
          std::string("\x02\x00"
                      "00023M2TS\x00"
                      "00024M2TS\x00",
                      22));
    }
  }
  // Set by hand, so it must match the number of passes of the loop above.
  sub->NumberOfSubPlayItems = 2;

  for (int n = 0; n < 3; ++n) {
    TPlayListMark* m = pl.blkPlayListMarks().Add();
    m->MarkType = 1;
    // Integer division gives 0, 0, 1: two marks on the first play item and one on the second, at
    // one, two and three minutes.
    m->RefToPlayItemId = static_cast<uint16_t>(n / 2);
    m->MarkTimeStamp = 45000 * (n + 1) * 60;
    m->Duration = n == 2 ? 0 : 45000;
  }

  TblkPlayListExtensionData* plex = pl.PlayListExtensionData().AddBlock();
  TblkPlayListMeta& meta = plex->blkPlayListMeta;
  meta.MakerID = 0x0108;
  meta.MakerModelCode = 0x1234;
  meta.PlayListName = "Holiday 2012";
  meta.blkTimeZone.TimeZoneValue = 9;
  meta.blkTimeZone.DayLightSavingTimeFlag = 1;
  meta.blkTimeZone.HalfHourFlag = 1;
  meta.RecordTimeAndDate.fromString(std::string("\x20\x12\x04\x24\x13\x05\x09", 7));
  meta.blkPlayListMetaAddData.Blob.fromString("add");  // an odd length: the next block is padded
  plex->blkPlayListMarkExt.fromString("mark ext");
  plex->blkAuxMakersPrivateData.fromString("maker");
}

// A failed Save gives an empty vector, so callers should check for empty before comparing two
// results. The bytes are returned by value and outlive the local stream.
inline std::vector<uint8_t> SavedBytes(THdPlayList& pl) {
  TMemoryStream out;
  if (pl.Save(out) != 0) return {};
  return out.Data();
}

}  // namespace zel::test
