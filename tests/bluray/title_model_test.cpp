// The title model: play items with their durations, streams and chapters, titles with their
// stripped durations, sizes, overviews and enabled states, and the controller with its menus,
// intro, top menu, trimming and copying.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "bluray/hd_clip_info_loader.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/play_item.h"
#include "bluray/tree_node_data.h"
#include "bluray/vsc_hd_play_item.h"
#include "bluray/vsc_hd_playlist.h"
#include "bluray/vsc_stream.h"
#include "clip_fixture.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception.h"
#include "play_list_fixture.h"

namespace zel {
namespace {

// Stands in for the structure: clips by path, filled by a function.
class TFakeClipLoader : public IHdClipInfoLoader {
 public:
  // LoadClipInfo looks the path up here and lets the function fill the clip it is given. A path
  // without an entry counts as missing: ClipFilesExist says false and loading returns 6.
  std::map<std::string, std::function<void(THdClipInformationFile&)>> Clips;
  // Kept apart from Clips, so a clip can load and still have no size; StreamFileSize then gives 0.
  std::map<std::string, int64_t> Sizes;
  int Loads = 0;

  bool ClipFilesExist(const std::string& path) override { return Clips.count(path) > 0; }
  uint16_t LoadClipInfo(const std::string& path, THdClipInformationFile& clip) override {
    ++Loads;
    auto it = Clips.find(path);
    if (it == Clips.end()) return 6;
    it->second(clip);
    return 0;
  }
  // The count comes first because operator[] on a map would insert an entry for an unknown path.
  int64_t StreamFileSize(const std::string& path) override { return Sizes.count(path) ? Sizes[path] : 0; }
};

class TFake3D : public IHd3DQuery {
 public:
  bool IsClip3D(const std::string& path) const override { return path.find("00009") != std::string::npos; }
};

class TitleModel : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with a controller
  // without titles from the others.
  THdVsController model;

  // Passes the current count as the index, which puts the title at the end. Tests that pick titles
  // by number rely on this order.
  TVscHdPlaylist* AddTitle(const std::string& name = "") {
    return model.AddPlayList(model.Playlists().Count(), name, hdcsYes, false, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1,
                             144, "", 0, 0, 1);
  }
  // Builds an item without a clip loader: the times are written straight into the fields and the
  // static data is given by hand. Items with the same clip string share one clip when sizes are
  // summed.
  static TVscHdPlayItem* AddItem(TVscHdPlaylist& title, const std::string& clip, uint32_t in, uint32_t out,
                                 int64_t size = 1000) {
    TVscHdPlayItem* item = title.PlayItems.Add();
    item->inTime = in;
    item->outTime = out;
    // The duration is stored, not worked out on reading, so it has to be brought up to date after
    // the two fields are written.
    item->UpdateDuration();
    item->SetStaticData(clip, "", m2tsClipInf, size);
    return item;
  }
  // Returns the stream so that a test can go on to change or disable it. Tests that add to
  // PrimaryAudioStreams directly skip the state update done here.
  static TVscAudioStream* AddAudio(TVscHdPlayItem& item, uint16_t pid, const char* lang) {
    TVscAudioStream* s = item.PrimaryAudioStreams.Add();
    s->PID = pid;
    s->StreamCodingType = 129;
    s->StreamAttribute.AudioLanguageCode = lang;
    // The item keeps an enabled state derived from its streams; adding to the collection is
    // followed by this call so that the state takes the new stream in.
    item.updateEnabledState();
    return s;
  }
  static TVscVideoStream* AddVideo(TVscHdPlayItem& item, uint16_t pid) {
    TVscVideoStream* s = item.PrimaryVideoStreams.Add();
    s->PID = pid;
    s->StreamCodingType = 27;
    s->StreamAttribute.VideoFormat = 6;
    item.updateEnabledState();
    return s;
  }
};

// --- play items

TEST(TitleModelDurations, MicrosecondsFromTicksAndDamagedTimes) {
  struct Case {
    uint32_t in, out;
    // The times run at 45000 ticks a second, so one tick is 1000000 / 45000 = 200 / 9
    // microseconds, and 45000 ticks give 45000 * 200 / 9 = 1000000. The multiplication needs 64
    // bits, since the largest tick count times 200 does not fit in 32.
    int64_t micros;
  } cases[] = {
      {45000, 90000, 1000000},                          // one second
      {0, 450000, 10000000},                            // ten seconds
      {100, 100, 0},                                    // empty
      {90000, 45000, 0},                                // out below in: lasts nothing
      {0, 0xFFFFFFFFu, int64_t{0xFFFFFFFF} * 200 / 9},  // no 32-bit overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + ".." + std::to_string(c.out));
    EXPECT_EQ(TicksToMicroseconds(c.in, c.out), c.micros);
    TPlayItem file;
    file.InTime = c.in;
    file.OutTime = c.out;
    TVscHdPlayItemsCollection items;
    TVscHdPlayItem* item = items.Add();
    // Assigning from the play item of a file has to work out the duration itself: UpdateDuration
    // is not called here, unlike in AddItem.
    item->Assign(file);
    EXPECT_EQ(item->Duration, c.micros);
    EXPECT_FLOAT_EQ(item->DurationInSeconds, static_cast<float>(c.micros / 1e6));
  }
}

// The state of an item sums up its streams: yes when they are all enabled, no when none is, and
// hdcsChilds for a mixture. Writing yes or no to the item goes down to the streams.
TEST_F(TitleModel, PlayItemStateFollowsItsStreams) {
  TVscHdPlayItem* item = AddItem(*AddTitle(), "a/00001.clpi", 0, 45000);
  EXPECT_EQ(item->GetEnabled(), hdcsYes) << "an item without streams plays";
  AddVideo(*item, 0x1011);
  TVscAudioStream* fr = AddAudio(*item, 0x1100, "fra");
  TVscAudioStream* de = AddAudio(*item, 0x1101, "deu");
  fr->SetEnabled(hdcsNo);
  EXPECT_EQ(item->GetEnabled(), hdcsChilds);
  // Three streams less the disabled French one leaves the video stream and the German one.
  EXPECT_EQ(item->EnabledStreamsCount(), 2);
  item->SetEnabled(hdcsNo);
  EXPECT_EQ(de->GetEnabled(), hdcsNo);
  EXPECT_EQ(item->GetEnabled(), hdcsNo);
  item->SetEnabled(hdcsChilds);  // ignored
  EXPECT_EQ(item->GetEnabled(), hdcsNo);
  // The earlier choice is not remembered: the French stream, which had been switched off by itself
  // before the item was, comes back on with the rest.
  item->SetEnabled(hdcsYes);
  EXPECT_EQ(fr->GetEnabled(), hdcsYes);
  EXPECT_EQ(item->GetEnabled(), hdcsYes);

  // An overview entry over partly enabled streams is mixed; writing mixed changes nothing.
  de->SetEnabled(hdcsNo);
  TVscOverviewAudioStream entry;
  // The entry refers to the streams of the item rather than to copies, which is why a write to the
  // entry shows in fr and in the item below.
  entry.Streams.AddStream(fr);
  entry.Streams.AddStream(de);
  EXPECT_EQ(entry.GetEnabled(), hdcsChilds);
  entry.SetEnabled(hdcsChilds);
  EXPECT_EQ(fr->GetEnabled(), hdcsYes);
  entry.SetEnabled(hdcsNo);
  EXPECT_EQ(fr->GetEnabled(), hdcsNo);
  EXPECT_EQ(item->GetEnabled(), hdcsChilds) << "the video stream still plays";
}

TEST_F(TitleModel, ChaptersSortedRemovedAndTimed) {
  // The item starts at 1 s of its clip and ends at 100 s. A start other than zero shows whether
  // chapter times are counted from the in time or from the start of the clip.
  TVscHdPlayItem* item = AddItem(*AddTitle(), "a/00001.clpi", 45000, 45000 * 100);
  // Without chapters there is nothing to remove and the result is 50; a successful removal returns
  // 0.
  EXPECT_EQ(item->RemoveChapter(1234), 50);
  // Added out of order and with 10 s twice. AddChapter puts each mark in its sorted place and
  // keeps the duplicate, which goes later in SortAndTrimChapters.
  for (int64_t t : {45000 * 50, 45000 * 10, 45000, 45000 * 30, 45000 * 10})
    item->Chapters.AddChapter(0, t, 0, 1, 0xFFFF);
  std::vector<int64_t> stamps;
  for (int i = 0; i < item->Chapters.Count(); ++i) stamps.push_back(item->Chapters.Item(i)->MarkTimeStamp);
  EXPECT_EQ(stamps, (std::vector<int64_t>{45000, 45000 * 10, 45000 * 10, 45000 * 30, 45000 * 50}));
  EXPECT_FLOAT_EQ(item->Chapters.Item(0)->MarkTimeInSeconds(), 0.0f) << "a chapter at the in time";
  // The mark stands at 30 s of the clip and the item begins at 1 s, so the chapter is 29 s into
  // the item.
  EXPECT_FLOAT_EQ(item->Chapters.Item(3)->MarkTimeInSeconds(), 29.0f);
  EXPECT_EQ(item->Chapters.Item(3)->RefToPlayItemId(), 0);

  EXPECT_EQ(item->SortAndTrimChapters(), 0);
  EXPECT_EQ(item->Chapters.Count(), 4) << "one of the two chapters at 10 s goes";
  // Nearest to 25 s is the one at 30 s.
  EXPECT_EQ(item->RemoveChapter(45000 * 25), 0);
  EXPECT_EQ(item->Chapters.Count(), 3);
  // The marks at 1, 10 and 50 s are left. 30 s is 5 s away from the requested time and 10 s is 15
  // s away, so the search looks in both directions and takes the smaller distance.
  EXPECT_EQ(item->Chapters.Item(2)->MarkTimeStamp, 45000 * 50);
}

// AddPlayItem asks the loader for the clip, sorts its streams into primary and secondary, takes
// times and size, and registers the clip file. The loader and the 3-D query must be set before the
// first item is added.
TEST_F(TitleModel, AddPlayItemReadsTheClipThroughTheLoader) {
  TFakeClipLoader loader;
  TFake3D query;
  model.SetClipInfoLoader(&loader);
  model.Set3DQuery(&query);
  const std::string hdsd = "BDMV/CLIPINF/00001.clpi";
  loader.Clips[hdsd] = [](THdClipInformationFile& clip) {
    test::FillClip(clip, "0200");  // 1080 H.264 first, AC-3, subtitles
    // A second video stream in standard definition. Together with the HD stream from FillClip it
    // makes the model choose which one is primary.
    TblkStreamCodingInfo* sd = clip.blkProgramInfo().Add();
    sd->StreamPID = 0x1B00;
    sd->SetCodingType(27);
    // The cast is unchecked, so the stream must have a video coding type before its attribute is
    // treated as one.
    static_cast<TStreamAttributeVideo*>(sd->blkStreamCodingType.get())->VideoFormat = 1;  // 480i
  };
  loader.Sizes[hdsd] = 5000;
  loader.Clips["BDMV/CLIPINF/00009.clpi"] = [](THdClipInformationFile& clip) {
    test::FillClip(clip, "0200");
  };
  // This path exists and loads without an error, but the clip stays empty. That separates status
  // 80, a file with no usable clip information, from status 20, a clip that is not there.
  loader.Clips["BDMV/CLIPINF/00003.txt"] = [](THdClipInformationFile&) {};
  AddTitle("first");

  struct Case {
    const char* name;
    int title;
    std::string path;
    // When both times are 0 the item takes the times of the clip; other values are used as given.
    uint32_t in, out;
    uint16_t status;
  } cases[] = {
      {"missing clip", 0, "BDMV/CLIPINF/00002.clpi", 0, 0, 20},
      {"not clip information", 0, "BDMV/CLIPINF/00003.txt", 0, 0, 80},
      {"times from the clip", 0, hdsd, 0, 0, 0},
      {"times given", 0, hdsd, 45000 * 2, 45000 * 4, 0},
      {"past the last title", 5, "BDMV/CLIPINF/00009.clpi", 0, 0, 0},
  };
  // The cases build on one model. The first two add nothing, the next two fill title 0, and the
  // last has to stay last because the title it adds moves "first" from index 0 to 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 99 as the second argument the items stand in the order they were added. The closing 1
    // and 7 come back below as the still mode and the still time.
    EXPECT_EQ(model.AddPlayItem(c.title, 99, c.path, c.in, c.out, 0, 1, 7), c.status);
  }
  ASSERT_EQ(model.Playlists().Count(), 2) << "a title index past the last adds a title";
  TVscHdPlaylist* first = model.Playlists().Item(1);  // the new title lands before the previous last
  EXPECT_EQ(first->GetPlaylistName(), "first");
  ASSERT_EQ(first->PlayItems.Count(), 2);
  TVscHdPlayItem* fromClip = first->PlayItems.Item(0);
  EXPECT_EQ(fromClip->inTime, 45000u);
  EXPECT_EQ(fromClip->outTime, 45000u * 601);
  // From 1 s to 601 s is 600 s, which makes 600000000 microseconds.
  EXPECT_EQ(fromClip->Duration, 600000000);
  EXPECT_EQ(fromClip->ConnectionCondition, 5) << "the clip connects seamlessly";
  EXPECT_EQ(fromClip->stillMode, 1);
  EXPECT_EQ(fromClip->StillTime, 7);
  EXPECT_EQ(fromClip->FileSize, 5000);
  EXPECT_FALSE(fromClip->Is3D);
  ASSERT_EQ(fromClip->PrimaryVideoStreams.Count(), 1);
  EXPECT_EQ(fromClip->PrimaryVideoStreams.Item(0)->PID, 0x1011) << "the HD stream stays primary";
  ASSERT_EQ(fromClip->SecondaryVideoStreams.Count(), 1);
  EXPECT_EQ(fromClip->SecondaryVideoStreams.Item(0)->PID, 0x1B00);
  EXPECT_EQ(fromClip->PrimaryAudioStreams.Item(0)->StreamAttribute.AudioLanguageCode, "fra");
  EXPECT_EQ(fromClip->PGStreams.Item(0)->StreamAttribute.OBLanguageCode, "deu");
  // 90000 ticks between the given times are 2 s, so the clip's own times were not used.
  EXPECT_EQ(first->PlayItems.Item(1)->Duration, 2000000);
  EXPECT_TRUE(model.Playlists().Item(0)->PlayItems.Item(0)->Is3D) << "asked through the 3-D query";
  // Both items use one clip file, referenced twice.
  EXPECT_EQ(model.ClipFilesCollection().Count(), 2);
  EXPECT_EQ(model.ClipFilesCollection().FindBySourceLocationPath(hdsd)->RefCount, 2);
  // The name does not follow the source, which is 00001.clpi.
  EXPECT_EQ(fromClip->FileName(), "00000");
  // Index 0 is deleted twice because the second item moves up after the first deletion. One
  // reference is left in between, so the clip file goes with the second item and not before. The
  // pointer fromClip must not be used from here on.
  first->PlayItems.Delete(0);
  first->PlayItems.Delete(0);
  EXPECT_EQ(model.ClipFilesCollection().Count(), 1) << "the last reference frees the clip file";
}

// --- titles

TEST_F(TitleModel, DurationsAndSizesOfTitles) {
  struct Item {
    const char* clip;
    uint32_t in, out;
    bool enabled;
  };
  // The duration adds up the items, disabled ones included. The stripped duration counts each
  // stretch of a clip once and leaves disabled items out: 0 to 10 s and 5 to 15 s of one clip play
  // for 20 s but cover 15 s. The size counts each clip of the enabled items once, even when
  // damaged times make the item last nothing.
  struct Case {
    const char* name;
    std::vector<Item> items;
    int64_t duration, stripped, size;
  } cases[] = {
      {"one segment played twice",
       {{"1", 0, 450000, true}, {"1", 0, 450000, true}},
       20000000,
       10000000,
       1000},
      {"two clips", {{"1", 0, 450000, true}, {"2", 0, 450000, true}}, 20000000, 20000000, 2000},
      {"overlapping", {{"1", 0, 450000, true}, {"1", 225000, 675000, true}}, 20000000, 15000000, 1000},
      {"apart on one clip", {{"1", 0, 45000, true}, {"1", 90000, 135000, true}}, 2000000, 2000000, 1000},
      {"a disabled item", {{"1", 0, 450000, true}, {"2", 0, 450000, false}}, 20000000, 10000000, 1000},
      {"damaged times", {{"1", 90000, 45000, true}}, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The titles stay in the model after their case, since the checks after the loop sum over the
    // whole collection.
    TVscHdPlaylist* title = AddTitle();
    for (const Item& i : c.items) {
      TVscHdPlayItem* item = AddItem(*title, i.clip, i.in, i.out);
      // An item without streams reports itself as enabled, so it needs one for SetEnabled to
      // switch off.
      AddAudio(*item, 0x1100, "eng");
      if (!i.enabled) item->SetEnabled(hdcsNo);
    }
    EXPECT_EQ(title->Duration(), c.duration);
    EXPECT_EQ(title->StrippedDuration(), c.stripped);
    EXPECT_EQ(title->FileSize(), c.size);
  }
  // Over the collection each clip counts once, disabled titles not at all.
  EXPECT_EQ(model.Playlists().FileSize(), 2000);
  EXPECT_EQ(model.ProjectSize(), 2000);
  // Title 1 is the "two clips" case. Disabling it takes away the last enabled use of clip 2, while
  // clip 1 is still played by other titles.
  model.Playlists().Item(1)->SetEnabled(hdcsNo);
  EXPECT_EQ(model.Playlists().Item(1)->FileSize(), 0);
  EXPECT_EQ(model.Playlists().FileSize(), 1000) << "clip 2 is left only in a disabled item";
  EXPECT_EQ(model.ProjectSize(), 1000);
}

// An overview entry stands for one stream as the viewer sees it and gathers the matching streams
// of the play items. With byPID an equal PID is enough for a match; without it the other
// properties have to agree as well.
TEST_F(TitleModel, OverviewsMergeTheSameStream) {
  TVscHdPlaylist* title = AddTitle();
  TVscHdPlayItem* a = AddItem(*title, "BDMV/CLIPINF/00001.clpi", 0, 45000);
  TVscHdPlayItem* b = AddItem(*title, "BDMV/CLIPINF/00002.clpi", 0, 45000);
  AddAudio(*a, 0x1100, "eng");
  AddAudio(*b, 0x1100, "fra");
  AddAudio(*b, 0x1101, "deu");
  AddVideo(*a, 0x1011);
  AddVideo(*b, 0x1011);
  // Added straight to the secondary collection, so it shows up only when primaryOnly is false.
  a->SecondaryAudioStreams.Add()->PID = 0x1A00;

  struct Case {
    bool byPID, primaryOnly;
    // The clips each entry was gathered from, in entry order. The items are walked one after the
    // other: in the last case the secondary stream of the first clip comes before PID 0x1101 of
    // the second, while PID 0x1100 of the second joins the entry already there.
    std::vector<std::string> owners;
  } cases[] = {
      {true, true, {"00001.clpi, 00002.clpi", "00002.clpi"}},
      {false, true, {"00001.clpi", "00002.clpi", "00002.clpi"}},  // languages differ
      {true, false, {"00001.clpi, 00002.clpi", "00001.clpi", "00002.clpi"}},
  };
  for (const Case& c : cases) {
    // Each call builds the list anew, so entries of the previous case do not pile up.
    title->UpDateAudioStreamsCollection(c.byPID, false, c.primaryOnly);
    std::vector<std::string> owners;
    for (int i = 0; i < title->AudioStreamsOverview.Count(); ++i)
      owners.push_back(title->AudioStreamsOverview.Item(i)->ClipOwner);
    EXPECT_EQ(owners, c.owners) << "byPID " << c.byPID << " primaryOnly " << c.primaryOnly;
  }
  // Built again because the last case left secondary streams in the list. The pointer to an entry
  // is fetched after this call, as the entries belong to the current list.
  title->UpDateAudioStreamsCollection(true, false, true);
  TVscOverviewAudioStream* merged = title->AudioStreamsOverview.Item(0);
  ASSERT_EQ(merged->Streams.Count(), 2);
  EXPECT_EQ(merged->Streams.Item(1)->Ori, b->PrimaryAudioStreams.Item(0));
  // The streams differ in language, and the entry shows that of the first one gathered.
  EXPECT_EQ(merged->AudioLanguageCode, "eng");
  merged->SetEnabled(hdcsNo);
  EXPECT_EQ(b->GetEnabled(), hdcsChilds) << "disabling the entry disables the stream in both clips";

  // Equal in every published property merges without byPID too.
  title->UpDateVideoStreamsCollection(false);
  EXPECT_EQ(title->VideoStreamsOverview.Count(), 2) << "the clip names differ";
  title->UpDateVideoStreamsCollection(true);
  ASSERT_EQ(title->VideoStreamsOverview.Count(), 1);
  EXPECT_EQ(title->VideoStreamsOverview.Item(0)->GetStnType(), stPrimaryVideo);
  EXPECT_EQ(title->VideoStreamsOverview.Item(0)->StnTypeToString(), "Primary");
}

// Chapter marks are stored in the time of their clip. The overview turns them into title time: the
// durations of the items before, plus the distance of the mark from the in time of its own item.
TEST_F(TitleModel, ChaptersOverviewRunsOnTheTitleTimeLine) {
  TVscHdPlaylist* title = AddTitle();
  TVscHdPlayItem* a = AddItem(*title, "1", 45000, 45000 * 11);         // 10 s
  TVscHdPlayItem* b = AddItem(*title, "2", 90000, 90000 + 45000 * 5);  // 5 s
  a->Chapters.AddChapter(0, 45000, 0, 1, 0xFFFF);
  a->Chapters.AddChapter(0, 45000 * 6, 0, 1, 0xFFFF);
  b->Chapters.AddChapter(1, 90000 + 45000 * 2, 0, 1, 0xFFFF);
  // Adding chapters to the items does not by itself fill the overview, so it is requested here.
  title->UpdateChaptersOverview();
  std::vector<float> seconds;
  for (int i = 0; i < title->ChaptersOverview.Count(); ++i)
    seconds.push_back(title->ChaptersOverview.Item(i)->MarkTimeInSeconds());
  // The second item starts after the 10 s of the first and its mark is 2 s past its in time, hence
  // 12. Whole seconds are exact in a float, so comparing for equality works.
  EXPECT_EQ(seconds, (std::vector<float>{0, 5, 12}));
  // A chapter on the title's time line belongs to no single item, which -1 stands for.
  EXPECT_EQ(title->ChaptersOverview.Item(2)->RefToPlayItemId(), -1);
}

// Writes a play list, reads it back and builds a title from it, so that the values checked have
// been through the file format and not just through memory.
TEST_F(TitleModel, TitleFromAPlayListFile) {
  const std::string path = ::testing::TempDir() + "title_model_00007.mpls";
  {
    THdPlayList written;
    test::FillPlayList(written, "0200");
    ASSERT_EQ(written.Save(path), 0);
  }
  THdPlayList pl;
  ASSERT_EQ(pl.Load(path), 0);
  TVscHdPlaylist* title = AddTitle();
  // The second argument is the time of the file. It is used when the play list has no usable
  // recording date; here the recorded date of 2012 wins over it.
  title->AssignFromPlayList(pl, EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(title->PlaylistPath, path);
  EXPECT_EQ(title->GetPlaylistName(), "Holiday 2012");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", title->PlaylistMeta.RecordTimeAndDate),
            "2012-04-24 13:05:09");
  EXPECT_EQ(title->PlaylistMeta.MakerID, 0x0108);
  EXPECT_EQ(title->PlaylistMeta.TimeZoneValue, 9);
  EXPECT_EQ(title->PlaybackCount, 3);
  EXPECT_EQ(title->UOMask.uoMenuCall, 1);
  ASSERT_EQ(title->PlayItems.Count(), 2);
  TVscHdPlayItem* first = title->PlayItems.Item(0);
  EXPECT_EQ(first->Duration, 540000000);
  EXPECT_EQ(first->UOMask.uoChapterSearch, 1);
  EXPECT_EQ(first->Angles.Count(), 2);
  // The marks of the play list are handed out to the items they refer to: two go to the first item
  // and one to the second.
  EXPECT_EQ(first->Chapters.Count(), 2);
  EXPECT_EQ(title->PlayItems.Item(1)->Chapters.Count(), 1);
  EXPECT_EQ(first->PrimaryAudioStreams.Count(), 2);
  ASSERT_EQ(first->PiPStreams.Count(), 1);
  EXPECT_TRUE(first->PiPStreams.Item(0)->IsExternal);
  EXPECT_EQ(first->PiPStreams.Item(0)->StreamKind, skBonus);
  EXPECT_EQ(first->SecondaryAudioStreams.Item(0)->StreamAttribute.AudioLanguageCode, "jpn");
  EXPECT_TRUE(title->hasExternalStreams());
  EXPECT_TRUE(title->hasSecondaryStreams());
  EXPECT_FALSE(title->areStreamsSupported()) << "DTS-HD and secondary audio are not played";
  ASSERT_EQ(title->SubPaths.Count(), 1);
  EXPECT_EQ(title->SubPaths.Item(0)->SubPlayItems.Count(), 2);
  EXPECT_EQ(model.Playlists().CheckedCLPIList.size(), 2u);
  EXPECT_EQ(model.ClipFilesCollection().Count(), 4) << "two play-item clips and two sub-path clips";

  // The same file gives an equal title but for identifiers.
  THdVsController again;
  // A second controller keeps its own clip files, so the comparison is not affected by references
  // the first title holds.
  TVscHdPlaylist* other = again.Playlists().Add();
  // The file time is 0 this time and the titles are still equal, since the recording date comes
  // from the play list in both.
  other->AssignFromPlayList(pl, 0);
  std::vector<TDiffEntry> diff;
  // PersistentDiff returns true when it finds a difference. The names in the last argument are
  // left out of the comparison, as identifiers are made afresh for each title.
  EXPECT_FALSE(PersistentDiff(title, other, diff, false, {"GUID", "ClipGUID"}))
      << (diff.empty() ? "" : diff[0].Text);

  // A recording date that does not convert: as without extension data, with the file's time.
  pl.PlayListExtensionData().blkPlayListExtensionData.Items(0)->blkPlayListMeta.RecordTimeAndDate.fromString(
      std::string("\x20\x12\x1F\x24\x13\x05\x09", 7));
  TVscHdPlaylist* damaged = AddTitle();
  // Emptied first, so that the name checked below can have come from nothing but the assignment,
  // which falls back to the file name.
  damaged->PlaylistMeta.PlaylistName.clear();
  damaged->AssignFromPlayList(pl, EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(damaged->GetPlaylistName(), "title_model_00007.mpls");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", damaged->PlaylistMeta.RecordTimeAndDate), "2020-01-02");
  EXPECT_EQ(damaged->PlaylistMeta.PlayListCharacterSet, 144);
  EXPECT_EQ(damaged->PlayItems.Count(), 2);
}

TEST_F(TitleModel, MissingStreamsSortingAndSizeProgress) {
  TVscHdPlaylist* title = AddTitle();
  TVscHdPlayItem* a = AddItem(*title, "1", 0, 45000);
  TVscHdPlayItem* b = AddItem(*title, "2", 0, 45000);
  AddAudio(*a, 0x1102, "eng");
  AddAudio(*b, 0x1101, "fra");
  AddAudio(*b, 0x1102, "deu");  // a has that PID already
  TVscAudioStream* external = AddAudio(*b, 0x1100, "ita");
  external->IsExternal = true;
  // The flag decides whether external streams are taken too. Without it just PID 0x1101 comes
  // over: 0x1102 is present already and 0x1100 is external.
  a->AddMissingStreamsFromPlayItem(*b, false);
  ASSERT_EQ(a->PrimaryAudioStreams.Count(), 2);
  EXPECT_EQ(a->PrimaryAudioStreams.Item(1)->StreamAttribute.AudioLanguageCode, "fra");
  a->AddMissingStreamsFromPlayItem(*b, true);
  ASSERT_EQ(a->PrimaryAudioStreams.Count(), 3);
  // Until now the order is the order of arrival, 0x1102, 0x1101, 0x1100, so sorting has to turn it
  // round.
  a->SortStreams();
  std::vector<int> pids;
  for (int i = 0; i < a->PrimaryAudioStreams.Count(); ++i)
    pids.push_back(a->PrimaryAudioStreams.Item(i)->PID);
  EXPECT_EQ(pids, (std::vector<int>{0x1100, 0x1101, 0x1102}));

  std::vector<std::string> reports;
  // Each report is kept as type:state/step, which lets one comparison check the number, the order
  // and the contents of the calls.
  model.SetProgressSink([&](uint32_t type, const std::string&, int32_t state, int32_t step, int32_t) {
    reports.push_back(std::to_string(type) + ":" + std::to_string(state) + "/" + std::to_string(step));
  });
  AddTitle();
  EXPECT_EQ(model.Playlists().FileSize(), 2000);
  // One report for each title, the empty one included, with the state counting from 0 and the step
  // holding the number of titles.
  EXPECT_EQ(reports, (std::vector<std::string>{"17:0/2", "17:1/2"}));
  model.SilentMode = true;
  model.Playlists().FileSize();
  EXPECT_EQ(reports.size(), 2u) << "silent";
}

// --- controller

TEST_F(TitleModel, EnabledStatesThroughMenusIntroAndTopMenu) {
  ASSERT_EQ(model.Menus.Count(), 4);
  EXPECT_EQ(model.Menus.Item(1)->MenuName, "Chapters menu");
  TVscHdPlaylist* film = AddTitle("film");
  TVscHdPlaylist* empty = AddTitle("empty");
  AddAudio(*AddItem(*film, "1", 0, 45000), 0x1100, "eng");
  // The last argument is the position in the menu. 99 is past the end and appends; the next call
  // asks for 0 and so ends up in front of this action.
  TVscHdAction* chapters = model.AddMenuAction(film->GUID, 1, hdcsYes, 99);
  TVscHdAction* toEmpty = model.AddMenuAction(empty->GUID, 1, hdcsYes, 0);
  EXPECT_EQ(model.Menus.Item(1)->Actions.Item(0), toEmpty) << "moved to its position";
  EXPECT_EQ(toEmpty->GetEnabled(), hdcsNo) << "a title without play items cannot be chosen";
  // One action can be chosen and the other cannot, so the menu as a whole is mixed.
  EXPECT_EQ(model.Menus.Item(1)->GetEnabled(), hdcsChilds);

  model.AssignIntro(film->GUID);
  model.AssignTopMenu(empty->GUID);
  EXPECT_EQ(model.Intro.GetEnabled(), hdcsYes);
  EXPECT_TRUE(model.Intro.isValid());
  EXPECT_EQ(model.TopMenu.GetEnabled(), hdcsNo);
  EXPECT_FALSE(model.TopMenu.isValid());

  // The steps run in order on one model and each starts from the state the previous one left, so a
  // new step in the middle changes what the later ones begin with.
  struct Step {
    const char* what;
    std::function<void()> act;
    EHDCheckState title, action, intro;
  } steps[] = {
      {"disable the title", [&] { film->SetEnabled(hdcsNo); }, hdcsNo, hdcsNo, hdcsNo},
      {"enable through the action", [&] { chapters->SetEnabled(hdcsYes); }, hdcsYes, hdcsYes, hdcsYes},
      {"disable the only item", [&] { film->PlayItems.Item(0)->SetEnabled(hdcsNo); }, hdcsNo, hdcsNo, hdcsNo},
      {"enable through the intro", [&] { model.Intro.SetEnabled(hdcsYes); }, hdcsYes, hdcsYes, hdcsYes},
      {"disable through the menu", [&] { model.Menus.Item(1)->SetEnabled(hdcsNo); }, hdcsYes, hdcsNo,
       hdcsYes},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(film->GetEnabled(), s.title);
    EXPECT_EQ(chapters->GetEnabled(), s.action);
    EXPECT_EQ(model.Intro.GetEnabled(), s.intro);
  }

  // Freeing a title takes the actions on it and resets the intro pointing to it.
  model.Playlists().Delete(film->Index());
  EXPECT_EQ(model.Menus.Item(1)->Actions.Count(), 1);
  EXPECT_TRUE(model.Intro.gotoGUID.IsNull());
  EXPECT_EQ(model.Intro.GetEnabled(), hdcsNo);
  EXPECT_EQ(model.TopMenu.gotoGUID, empty->GUID);
}

TEST_F(TitleModel, TrimProject) {
  struct Case {
    const char* name;
    // An inner empty list is a title without items. Trimming removes it just as it removes a title
    // whose items are all disabled.
    std::vector<std::vector<bool>> titles;  // per title, per item: enabled
    // 81 means nothing playable was left. The titles are gone by then all the same, as the first
    // case expects none to remain.
    uint16_t result;
    int titlesLeft, itemsLeft;
  } cases[] = {
      {"nothing to play", {{}, {false}}, 81, 0, 0},
      {"one title left", {{true, false}, {false}, {}}, 0, 1, 1},
      {"all kept", {{true}, {true, true}}, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A controller of its own for each case, because titles left by one case would change the
    // counts of the next.
    THdVsController m;
    std::vector<TVscHdPlayItem*> disabled;
    for (const auto& items : c.titles) {
      TVscHdPlaylist* t = m.AddPlayList(m.Playlists().Count(), "", hdcsYes, false, 0, 1, 1, 0, 0, 0, 0, 0, 1,
                                        1, 144, "", 0, 0, 1);
      for (bool enabled : items) {
        TVscHdPlayItem* item = AddItem(*t, "1", 0, 45000);
        AddAudio(*item, 0x1100, "eng");
        if (!enabled) disabled.push_back(item);
      }
      m.AddMenuAction(t->GUID, 1, hdcsYes, 99);
    }
    // The intro points to the last title, which in the second case is one that trimming removes.
    m.AssignIntro(m.Playlists().Item(m.Playlists().Count() - 1)->GUID);
    // Disabled after the menus point to them: enabling an action would enable its title again.
    for (TVscHdPlayItem* item : disabled) item->SetEnabled(hdcsNo);
    EXPECT_EQ(m.TrimProject(), c.result);
    EXPECT_EQ(m.Playlists().Count(), c.titlesLeft);
    int items = 0;
    for (int t = 0; t < m.Playlists().Count(); ++t) items += m.Playlists().Item(t)->PlayItems.Count();
    EXPECT_EQ(items, c.itemsLeft);
    for (int a = 0; a < m.Menus.Item(1)->Actions.Count(); ++a)
      EXPECT_NE(m.Menus.Item(1)->Actions.Item(a)->GetEnabled(), hdcsNo) << "disabled actions go";
  }
}

// Trimming works inside an item as well. Once the disabled stream is gone, the remaining ones are
// all enabled and the state of the item moves from mixed to yes.
TEST_F(TitleModel, TrimKeepsOnlyTheChosenStreamsOfMixedItems) {
  TVscHdPlaylist* title = AddTitle();
  TVscHdPlayItem* item = AddItem(*title, "1", 0, 45000);
  AddVideo(*item, 0x1011);
  AddAudio(*item, 0x1100, "eng");
  AddAudio(*item, 0x1101, "fra")->SetEnabled(hdcsNo);
  EXPECT_EQ(model.TrimProject(), 0);
  ASSERT_EQ(item->PrimaryAudioStreams.Count(), 1);
  EXPECT_EQ(item->PrimaryAudioStreams.Item(0)->PID, 0x1100);
  EXPECT_EQ(item->GetEnabled(), hdcsYes);
}

// Fills the model with a disabled stream, a chapter, a menu action, an intro and a name before
// copying, so that a part left out by Assign shows up as a difference.
TEST_F(TitleModel, CopiesAreEqualAsPersistentObjects) {
  TVscHdPlaylist* title = AddTitle("film");
  TVscHdPlayItem* item = AddItem(*title, "BDMV/CLIPINF/00001.clpi", 0, 450000, 1234);
  AddVideo(*item, 0x1011);
  AddAudio(*item, 0x1100, "eng")->SetEnabled(hdcsNo);
  item->Chapters.AddChapter(0, 45000, 0, 1, 0xFFFF);
  model.AddMenuAction(title->GUID, 1, hdcsYes, 99);
  model.AssignIntro(title->GUID);
  model.AVCHDName = "disc";

  THdVsController copy;
  copy.Assign(model);
  std::vector<TDiffEntry> diff;
  EXPECT_FALSE(PersistentDiff(&model, &copy, diff, false)) << (diff.empty() ? "" : diff[0].Text);
  EXPECT_TRUE(PersistentEquals(&model, &copy));
  EXPECT_EQ(copy.Playlists().Item(0)->PlayItems.Item(0)->FileName(), "00000");
  // The intro finds its title by GUID inside its own controller. The copy must reach its own title
  // and not the one in the source.
  EXPECT_EQ(copy.Intro.GotoItem(), copy.Playlists().Item(0));

  // The copy has streams of its own: enabling one there leaves the source as it was, and the two
  // now differ.
  copy.Playlists().Item(0)->PlayItems.Item(0)->PrimaryAudioStreams.Item(0)->SetEnabled(hdcsYes);
  EXPECT_TRUE(PersistentDiff(&model, &copy, diff, false));
  // Another title with fresh identifiers differs only in them.
  THdVsController other;
  other.Assign(model);
  other.Playlists().Item(0)->GUID = TGuid::NewGuid();
  diff.clear();
  EXPECT_TRUE(PersistentDiff(&model, &other, diff, false));
  diff.clear();
  // Compares just the title collections and skips the GUID property, so the new identifier is the
  // one thing that told the two apart.
  EXPECT_FALSE(PersistentDiff(&model.Playlists(), &other.Playlists(), diff, false, {"GUID"}));
}

// A stream can be assigned from another kind only as far as the common fields go. Those are copied
// before the error is raised, so the target is left changed after a failed assignment.
TEST(TitleModelStreams, AssignmentBetweenKindsFails) {
  TVscVideoStream video;
  video.PID = 0x1011;
  video.StreamCodingType = 234;  // VC-1
  TVscAudioStream audio;
  try {
    audio.Assign(video);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Unable to assign TVscVideoStream to TVscAudioStream !");
  }
  EXPECT_EQ(audio.PID, 0x1011) << "the base fields are copied first";
  EXPECT_FALSE(video.isStreamsSupported());
  // Support is judged by the coding type alone and not by the class of the stream, which is why
  // one audio object can stand in for video and subtitle types. The value is printed as an int,
  // since a uint8_t would come out as a character.
  for (uint8_t supported : {27, 128, 129, 144, 145}) {
    audio.StreamCodingType = supported;
    EXPECT_TRUE(audio.isStreamsSupported()) << int(supported);
  }
  audio.StreamCodingType = 130;  // DTS
  EXPECT_FALSE(audio.isStreamsSupported());
}

TEST(TitleModelTree, NodeRecordsCarryTheObjectAndItsClass) {
  THdVsController model;
  TVscHdPlaylist* title = model.Playlists().Add();
  TVscHdPlayItem* item = title->PlayItems.Add();
  TVscAudioStream* audio = item->PrimaryAudioStreams.Add();
  int treeOwn = 0;
  const struct {
    TPersistent* object;
    // The addresses are compared, which works because each class has a single class record. The
    // objects are passed as TPersistent, so the node has to find out the real class from the
    // object itself.
    const TClassInfo* expected;
  } shown[] = {{&model, &THdVsController::StaticClassInfo()},
               {title, &TVscHdPlaylist::StaticClassInfo()},
               {item, &TVscHdPlayItem::StaticClassInfo()},
               {audio, &TVscAudioStream::StaticClassInfo()}};
  for (const auto& s : shown) {
    rTreeNodeData node;
    node.User = &treeOwn;
    InitTreeNodeData(node, s.object);
    EXPECT_EQ(node.Object, s.object);
    EXPECT_EQ(node.Class, s.expected) << s.expected->Name();
    EXPECT_EQ(node.User, &treeOwn) << "the tree's field is its own";
  }
  // Without an object the class stays what it was.
  rTreeNodeData node;
  InitTreeNodeData(node, title);
  InitTreeNodeData(node, nullptr);
  // Check Object to learn whether a node has something to show; Class may still name the class of
  // an earlier object.
  EXPECT_EQ(node.Object, nullptr);
  EXPECT_EQ(node.Class, &TVscHdPlaylist::StaticClassInfo());
}

TEST(TitleModelGuid, TextRoundTripAndRandomness) {
  const TGuid a = TGuid::NewGuid();
  const TGuid b = TGuid::NewGuid();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.IsNull());
  TGuid back;
  ASSERT_TRUE(TGuid::FromString(a.ToString(), back));
  EXPECT_EQ(back, a);
  EXPECT_EQ(TGuid::Null().ToString(), "{00000000-0000-0000-0000-000000000000}");
  // Parsing fails without writing to its output, so back still holds the value of the successful
  // round trip.
  EXPECT_FALSE(TGuid::FromString("{0000-bad}", back));
  EXPECT_EQ(back, a) << "untouched on bad text";
}

}  // namespace
}  // namespace zel
