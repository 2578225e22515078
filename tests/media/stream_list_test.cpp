// The stream list over streams of clips made by ffmpeg: finding and adding, continuing a stream
// of an earlier part, removing, selection by auto-select mode, and the notifiers it hands on.

#include "media_model_support.h"

namespace zel {
namespace {

using namespace zel::test;

// Drives a multimedia stream list with AVStreams of opened clips and checks it through return
// values, item order and the calls a recording notifier collects. The suite setup prepares the
// media model and the clips once, before a test opens its inputs. Each test builds its own list,
// so tests share nothing but the fixtures. Within a test the steps build on each other: indexes,
// counts and notification totals rest on the adds and removals before them.
class StreamListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureMediaModel();
    MediaModelFixtures();
  }
};

TEST_F(StreamListTest, FindsAndAddsByFfmpegStream) {
  TOpenInput in(MediaClip("subs.mkv"));
  ASSERT_GE(in.result, 0);
  auto list = std::make_shared<TMultimediaStreamList>();
  IMultimediaStreamPtr s, again;
  EXPECT_TRUE(list->FindOrAdd_stream(in.stream(0), s));
  // The same AVStream again creates nothing: false comes back and the out pointer receives the
  // entry made by the first call.
  EXPECT_FALSE(list->FindOrAdd_stream(in.stream(0), again));
  EXPECT_EQ(again, s);
  EXPECT_FALSE(list->FindOrAdd_stream(s)) << "already listed";
  EXPECT_TRUE(list->FindOrAdd_stream(in.stream(1), s));
  EXPECT_TRUE(list->FindOrAdd_stream(in.stream(2), s));
  ASSERT_EQ(list->Count(), 3);

  // A typed enumeration visits all three, holding the list's lock.
  int visited = 0;
  {
    // The braces end the enumerator's life, and with it the lock, before the list is called again
    // below.
    TMultimediaStreamEnum e(*list);
    while (e.MoveNext()) {
      ASSERT_NE(e.Current(), nullptr);
      // The loop counter doubles as the stream index, so this also proves that the list keeps the
      // order of adding.
      EXPECT_EQ(e.Current()->av_stream(), in.stream(visited));
      ++visited;
    }
  }
  EXPECT_EQ(visited, 3);

  EXPECT_EQ(list->getcount_by_type(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(list->getcount_by_type(AVMEDIA_TYPE_SUBTITLE), 2);
  // The second argument counts within the type: subtitle 1 is the second subtitle, which stands at
  // list index 2 because the video takes index 0.
  EXPECT_EQ(list->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 1), list->Getstream_by_index(2));
  EXPECT_EQ(list->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 2), nullptr);
  EXPECT_EQ(list->Getstream_by_index(3), nullptr);
  EXPECT_EQ(list->Getstream_by_avstream(in.stream(1)), list->Getstream_by_index(1));
  list->Getstream_by_index(1)->SetTag(42);
  EXPECT_TRUE(list->find_stream(intptr_t{42}, s));
  EXPECT_EQ(s, list->Getstream_by_index(1));
  // The pointer still holds stream 1 from the lookup above, so the null below proves that a failed
  // lookup overwrites it.
  EXPECT_FALSE(list->find_stream(intptr_t{43}, s));
  EXPECT_EQ(s, nullptr);
  int index = 0;
  EXPECT_TRUE(list->find_stream(list->Getstream_by_index(2), index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list->find_stream(IMultimediaStreamPtr(), index));
  // A failed search likewise replaces the earlier index 2 with -1.
  EXPECT_EQ(index, -1);
  std::vector<AVStream*> seen;
  EXPECT_EQ(list->enum_avstream([&](const TExtAvStream& e) { seen.push_back(e.St); }, AVMEDIA_TYPE_SUBTITLE),
            2);
  EXPECT_EQ(seen, (std::vector<AVStream*>{in.stream(1), in.stream(2)}));
  // Type -1 filters nothing, so the video is counted along with the two subtitles.
  EXPECT_EQ(list->enum_avstream([](const TExtAvStream&) {}, -1), 3);
}

TEST_F(StreamListTest, LaterPartsFollowMatchingStreams) {
  // Audio of a second part continues the first part's stream when it matches up to the level
  // asked; a language that differs is above "compatible" and makes a stream of its own.
  TOpenInput eng(MediaClip("audio_eng.mka")), eng2(MediaClip("audio_eng.mka")),
      fre(MediaClip("audio_fre.mka")), eng22(MediaClip("audio_eng_22k.mka")), video(MediaClip("subs.mkv"));
  for (auto* in : {&eng, &eng2, &fre, &eng22, &video}) ASSERT_GE(in->result, 0);
  // The flag is the expected return of FollowOrAdd_stream: true when the second clip's stream got
  // an entry of its own, false when it joined the first.
  struct TCase {
    TOpenInput* second;
    AVstreamMatch level;
    bool created;
  };
  // The level is the loosest match still accepted. The 22k clip joins at compatible but not at
  // perfect_match, and the French clip joins only once lang_differ is allowed.
  const TCase cases[] = {
      {&eng2, perfect_match, false}, {&eng22, compatible, false}, {&eng22, perfect_match, true},
      {&fre, compatible, true},      {&fre, lang_differ, false},
  };
  for (const auto& c : cases) {
    // A fresh list for each case keeps the count at 1 after joining and 2 after adding.
    auto list = std::make_shared<TMultimediaStreamList>();
    IMultimediaStreamPtr first, next;
    list->FindOrAdd_stream(eng.stream(0), first);
    EXPECT_EQ(list->FollowOrAdd_stream(TExtAvStream{nullptr, c.second->stream(0)}, c.level, 1, next),
              c.created);
    EXPECT_EQ(list->Count(), c.created ? 2 : 1);
    EXPECT_EQ(next == first, !c.created);
    EXPECT_TRUE(next->contains(c.second->stream(0)));
  }
  // Only streams fed by as many parts as asked are followed.
  auto list = std::make_shared<TMultimediaStreamList>();
  IMultimediaStreamPtr first, next;
  list->FindOrAdd_stream(eng.stream(0), first);
  // The first entry holds one FFmpeg stream and two are asked for, so even this matching stream
  // gets its own entry.
  EXPECT_TRUE(list->FollowOrAdd_stream(TExtAvStream{nullptr, eng2.stream(0)}, compatible, 2, next));
  EXPECT_EQ(list->Count(), 2);
  // A stream holding two FFmpeg streams stays when one of them goes.
  EXPECT_FALSE(list->FollowOrAdd_stream(TExtAvStream{nullptr, eng22.stream(0)}, compatible, 1, next));
  // Two entries would qualify here, those of eng and eng2 with one FFmpeg stream each; the earlier
  // one in the list takes the newcomer.
  EXPECT_EQ(next, first);
  EXPECT_EQ(first->av_stream_count(), 2);
  EXPECT_EQ(first->match(), compatible);
  // The result is the index of the entry that left the list, or -1 when none did. Here eng22 goes
  // but its entry lives on with eng; once eng goes too, the entry is empty and index 0 is
  // returned. The final -1 means the stream was not found.
  EXPECT_EQ(list->Remove_stream(static_cast<const AVStream*>(eng22.stream(0))), -1);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Remove_stream(static_cast<const AVStream*>(eng.stream(0))), 0);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Remove_stream(static_cast<const AVStream*>(eng.stream(0))), -1);

  // Equivalents: a perfect match first, else the first compatible one; never the stream that
  // already holds the entry.
  list = std::make_shared<TMultimediaStreamList>();
  IMultimediaStreamPtr french, found;
  list->FindOrAdd_stream(eng.stream(0), first);
  list->FindOrAdd_stream(fre.stream(0), french);
  EXPECT_TRUE(list->find_equivalent(TExtAvStream{nullptr, eng2.stream(0)}, found));
  EXPECT_EQ(found, first);
  // The entry of eng would match perfectly but holds the very stream asked about, so the search
  // goes on to the French one. A differing language is accepted here, unlike in FollowOrAdd_stream
  // at the compatible level.
  EXPECT_TRUE(list->find_equivalent(TExtAvStream{nullptr, eng.stream(0)}, found));
  EXPECT_EQ(found, french) << "only a language differs";
  EXPECT_FALSE(list->find_equivalent(TExtAvStream{nullptr, video.stream(0)}, found));
  EXPECT_EQ(found, nullptr);
  IMultiMediaStreamSelection cannot_join;
  // This collects the entries a stream cannot join: both audio entries for a video, none for the
  // 22k audio.
  list->find_Matching(TExtAvStream{nullptr, video.stream(0)}, cannot_join);
  EXPECT_EQ(cannot_join, (IMultiMediaStreamSelection{first, french}));
  cannot_join.clear();
  list->find_Matching(TExtAvStream{nullptr, eng22.stream(0)}, cannot_join);
  EXPECT_TRUE(cannot_join.empty());
}

TEST_F(StreamListTest, NotifiersReachEveryStreamAndFollowAddsAndRemovals) {
  TOpenInput in(MediaClip("subs.mkv"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  auto n = std::make_shared<TRecordingNotifier>();
  EXPECT_EQ(list->register_streamop_notifier(nullptr), 0);
  // The return value counts the streams that newly took the notifier, not the streams in the list.
  EXPECT_EQ(list->register_streamop_notifier(n), 3);
  EXPECT_EQ(list->register_streamop_notifier(n), 0) << "every stream holds it already";
  EXPECT_EQ(n->count(STREAMOP_ATTACHED), 3);
  TOpenInput other(MediaClip("audio_eng.mka"));
  IMultimediaStreamPtr added;
  list->FindOrAdd_stream(other.stream(0), added);
  // The list remembers its notifiers and attaches them to later additions: 3 + 1 attachments.
  EXPECT_EQ(n->count(STREAMOP_ATTACHED), 4);
  EXPECT_EQ(n->calls.back().stream, added.get());
  // Removing by pointer returns the position the stream had, behind the three of the clip.
  EXPECT_EQ(list->Remove_stream(added), 3);
  EXPECT_EQ(n->count(STREAMOP_DETACHED), 1);
  // By index, the same call fails the second time because only indexes 0 and 1 are left.
  EXPECT_TRUE(list->Remove_stream(2));
  EXPECT_FALSE(list->Remove_stream(2));
  EXPECT_EQ(n->count(STREAMOP_DETACHED), 2);
  EXPECT_EQ(list->revoke_streamop_notifier(n), 2);
  // Two single removals and two streams at the revocation make 4 detachments.
  EXPECT_EQ(n->count(STREAMOP_DETACHED), 4);
  EXPECT_EQ(added->revoke_notifier(n), false);
}

TEST_F(StreamListTest, SelectionByAutoSelectMode) {
  TOpenInput in(MediaClip("subs.mkv"));
  TOpenInput audio(MediaClip("audio_eng.mka"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr a;
  list->FindOrAdd_stream(audio.stream(0), a);
  auto n = std::make_shared<TRecordingNotifier>();
  list->register_streamop_notifier(n);
  // The notifier is registered first, so that these four selections are counted.
  for (const auto& s : list->items()) s->Setselected(true);
  EXPECT_EQ(n->count(STREAMOP_SELECTED), 4);
  EXPECT_EQ(list->GetSelected(AVMEDIA_TYPE_SUBTITLE), list->Getstream_by_index(1)) << "the first selected";

  struct TCase {
    EAutoSelectMode mode;
    int notifications;                 // selection notifications the switch sends
    std::vector<bool> selected_after;  // video, srt, ass, audio
  };
  // The cases run in order on one list and inherit its selection. Narrowing the mode deselects
  // what it excludes, two subtitles and then the video; widening it again selects nothing back.
  const TCase cases[] = {
      {AUTOSELECT_PLAYBACK_NOSTT, 2, {true, false, false, true}},
      {AUTOSELECT_PLAYBACK_NOSTT, 0, {true, false, false, true}},  // no change of mode, nothing
      {AUTOSELECT_PLAYBACK_AUDIO, 1, {false, false, false, true}},
      {AUTOSELECT_ALL, 0, {false, false, false, true}},
      {AUTOSELECT_PLAYBACK, 0, {false, false, false, true}},
  };
  for (const auto& c : cases) {
    const int before = n->count(STREAMOP_SELECTED);
    list->Setautoselect_mode(c.mode);
    EXPECT_EQ(list->autoselect_mode(), c.mode);
    EXPECT_EQ(n->count(STREAMOP_SELECTED) - before, c.notifications) << "mode " << c.mode;
    std::vector<bool> got;
    for (const auto& s : list->items()) got.push_back(s->selected());
    EXPECT_EQ(got, c.selected_after) << "mode " << c.mode;
  }
  list->SetSelected(AVMEDIA_TYPE_SUBTITLE, list->Getstream_by_index(2));
  EXPECT_EQ(list->GetSelected(AVMEDIA_TYPE_SUBTITLE), list->Getstream_by_index(2));
  EXPECT_TRUE(list->Getstream_by_index(2)->selected());

  // Clear deselects (a notification each) and sends no detachment.
  const int selected_before = n->count(STREAMOP_SELECTED);
  const int detached_before = n->count(STREAMOP_DETACHED);
  // A copy of the items keeps the streams alive past Clear, so the notifier can be taken off them
  // afterwards.
  auto kept = list->items();
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  // The ass subtitle and the audio were the two still selected.
  EXPECT_EQ(n->count(STREAMOP_SELECTED) - selected_before, 2);
  EXPECT_EQ(n->count(STREAMOP_DETACHED), detached_before);
  for (const auto& s : kept) s->revoke_notifier(n);
}

TEST_F(StreamListTest, StreamsFromParameterBlocks) {
  auto list = std::make_shared<TMultimediaStreamList>();
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_AUDIO);
  p.index = 4;
  p.codec_id = AV_CODEC_ID_PCM_S16LE;
  p.aud.sample_rate = 48000;
  p.aud.channel_count = 2;
  p.tag = 99;
  IMultimediaStreamPtr s;
  list->Add_stream(p, s);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(s->codec_type(), AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(s->aud_sample_rate(), 48000);
  // No AVStream stands behind this entry, so queries that need one, or that belong to another
  // kind, answer with 0, null or -1.
  EXPECT_EQ(s->av_stream_count(), 0);
  EXPECT_EQ(s->av_stream(), nullptr);
  EXPECT_EQ(s->ass_track(), nullptr);
  EXPECT_EQ(s->vid_frame_rate(), 0);
  EXPECT_EQ(s->vid_pixel_format(), -1);
  IMultimediaStreamPtr found;
  EXPECT_TRUE(list->find_stream(intptr_t{99}, found));
  EXPECT_EQ(found, s);
  EXPECT_EQ(s->metadata().Count(), 0);
}

}  // namespace
}  // namespace zel
