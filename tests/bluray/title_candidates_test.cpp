// Candidates and candidate lists of the Blu-ray/AVCHD discriminator, the logical name order,
// and the classification rules on title models built in memory.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluray/dscr_hd_list.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/logical_string_compare.h"
#include "bluray/v2_hd_discriminator.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

// Runs of digits compare as numbers, so 2 comes before 10 even in the middle of a name. When the
// values are equal, the spelling with more leading zeros comes first (x007 before x7), and a
// string that is the start of another precedes it.
TEST(LogicalStringCompare, NumbersByValueLettersWithoutCase) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Playlist 2", "Playlist 10", -1},
      {"Playlist 10", "Playlist 2", 1},
      {"abc", "ABC", 0},
      {"a", "b", -1},
      {"a", "a1", -1},
      {"x007", "x7", -1},
      {"x7", "x007", 1},
      {"00001", "00002", -1},
      {"9", "10", -1},
      {"a10b2", "a10b10", -1},
      {"", "", 0},
      {"", "a", -1},
  };
  for (const auto& c : cases) {
    const int r = LogicalStringCompare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so only its sign is tested: a result of 5 gives 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// A part of a title: its clip, seconds, connection condition.
struct TItem {
  std::string clip;
  double seconds;
  // Condition 1 makes a following item a separate part; cases that need several items to stay one
  // title pass 5.
  uint8_t cc = 1;
};

// A title model built by hand, every clip 1 MB unless said otherwise.
class Discrimination : public ::testing::Test {
 public:
  // Each TEST_F gets a new fixture and so an empty model; a test that runs several cases in one
  // body has to clear the playlists itself.
  THdVsController model;

  // Adds one title to the model with one play item per TItem, each with one video stream and, if
  // wanted, one audio stream. clipBytes is given to each item, not shared out over the title. The
  // result points into the model's list, so do not use it after that list is cleared.
  TVscHdPlaylist* Title(const std::string& name, const std::vector<TItem>& items, bool audio = true,
                        int64_t clipBytes = 1'000'000, uint16_t audioPid = 0x1100, const char* lang = "eng") {
    TVscHdPlaylist* t =
        model.Playlists().AddPlayList(name, hdcsYes, false, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 144, "", 0, 0, 1);
    t->SetPlaylistName(name);
    t->PlaylistPath = name + ".mpls";
    // Each item starts at the same tick, as each names a clip of its own. With 45000 ticks to the
    // second, a 60-second item runs from 900000 to 3600000.
    uint32_t in = 900000;
    for (const TItem& i : items) {
      TVscHdPlayItem* item = t->PlayItems.Add();
      item->inTime = in;
      item->outTime = in + static_cast<uint32_t>(i.seconds * 45000);
      item->ConnectionCondition = i.cc;
      // Comes after both times are set, since the duration is the span between them.
      item->UpdateDuration();
      item->SetStaticData("/disc/BDMV/CLIPINF/" + i.clip + ".clpi", "/disc/BDMV/index.bdmv", m2tsClipInf,
                          clipBytes);
      TVscVideoStream* v = item->PrimaryVideoStreams.Add();
      v->PID = 0x1011;
      v->StreamCodingType = 27;
      v->StreamAttribute.VideoFormat = 6;
      if (audio) {
        TVscAudioStream* a = item->PrimaryAudioStreams.Add();
        a->PID = audioPid;
        a->StreamCodingType = 129;
        a->StreamAttribute.AudioPresentationType = 3;
        a->StreamAttribute.SamplingFrequency = 1;
        a->StreamAttribute.AudioLanguageCode = lang;
      }
      item->updateEnabledState();
    }
    return t;
  }

  // "name" for a candidate, "[a b]" for a holder's children, lists separated by "; ".
  static std::string Describe(const TDscrHdList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
      const TDscrHdPlaylistWrapper* w = list.Entries(i);
      if (!out.empty()) out += " ";
      // A holder stands for a group and has no title to name, so only its children's titles are
      // read. An empty list gives an empty string, which the tests use for "no bonuses".
      if (w->isDummy()) {
        out += "[";
        for (int c = 0; c < w->GetChildCount(); ++c)
          out += (c ? " " : "") + w->Children(c)->Playlist()->GetPlaylistName();
        out += "]";
      } else {
        out += w->Playlist()->GetPlaylistName();
      }
    }
    return out;
  }
};

// In seconds, the unit of TItem.
constexpr double kMinute = 60;

TEST_F(Discrimination, RulesOfTheFirstPassAndTheMainFeatures) {
  // One disc per case: make adds the titles, main and bonuses are the lists as Describe writes
  // them, and verdict is the exact result set, so an extra flag fails as well.
  struct TCase {
    const char* what;
    std::function<void(Discrimination&)> make;
    const char* main;
    const char* bonuses;
    EV2DiscriminatorTypeResultSet verdict;
  };
  const TCase cases[] = {
      {"a 29.9-second title goes, a 30-second one stays",
       [](Discrimination& d) {
         // Thirty seconds is 0.5 % of the 100-minute movie, so the title that passes the length
         // limit still ends up as a bonus.
         d.Title("movie", {{"00001", 100 * kMinute}}, true, 100'000'000);
         d.Title("short", {{"00002", 29.9}});
         d.Title("thirty", {{"00003", 30.0}});
       },
       "movie",
       "thirty",
       {v2dtrMainTitle, v2dtrBonus}},
      {"below 40 % of the longest is a bonus; at 40 % the bit rate decides",
       [](Discrimination& d) {
         // All three titles have 1 MB per minute, so their bit rates are equal and only the length
         // separates 39.9 % from 40 %.
         d.Title("movie", {{"00001", 100 * kMinute}}, true, 100'000'000);
         d.Title("bonus", {{"00002", 39.9 * kMinute}}, true, 39'900'000);
         d.Title("second", {{"00003", 40 * kMinute}}, true, 40'000'000);
       },
       "movie second",
       "bonus",
       {v2dtrSeries, v2dtrBonus}},
      {"two 120-minute features on other clips: a main title and its version",
       [](Discrimination& d) {
         // The half minute between them and the separate clips do not make these two features:
         // they end up as children of one holder, hence the brackets.
         d.Title("cut", {{"00001", 120 * kMinute}}, true, 120'000'000);
         d.Title("director", {{"00002", 120.5 * kMinute}}, true, 120'500'000);
       },
       "[cut director]",
       "",
       {v2dtrMainTitle, v2dtrMultiVersion}},
      {"two 45-minute features: a series",
       [](Discrimination& d) {
         // Both the clip numbers and a plain text comparison would put Episode 10 first; the
         // expected order follows the number in the name.
         d.Title("Episode 2", {{"00002", 45 * kMinute}}, true, 45'000'000);
         d.Title("Episode 10", {{"00001", 45 * kMinute}}, true, 45'000'000);
       },
       "Episode 2 Episode 10",
       "",
       {v2dtrSeries}},
      {"a title on the clips of a longer one, shorter than 70 %, is thrown away",
       [](Discrimination& d) {
         // Condition 5 on the second item keeps the movie in one piece. The other title is 50 % of
         // it, long enough not to be a bonus under the 40 % rule, so it is the shared clip that
         // removes it.
         d.Title("movie", {{"00001", 50 * kMinute}, {"00002", 50 * kMinute, 5}}, true, 50'000'000);
         d.Title("half", {{"00001", 50 * kMinute}}, true, 50'000'000);
       },
       "movie",
       "",
       {v2dtrMainTitle}},
      {"a title without audio is a slide show, never offered",
       [](Discrimination& d) {
         // At 60 % of the movie the silent title is long enough to be a feature, so only the
         // missing audio keeps it out. The slide show list is expected to be empty too.
         d.Title("movie", {{"00001", 100 * kMinute}}, true, 100'000'000);
         d.Title("slides", {{"00002", 60 * kMinute}}, false, 60'000'000);
       },
       "movie",
       "",
       {v2dtrMainTitle}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the fixture's model, so titles of the previous case must go before new ones
    // are added.
    model.Playlists().Clear();
    c.make(*this);
    // Counted before Distribute, which may take titles out of the model. None of these cases
    // splits a title, so the count must not grow.
    const int titles = model.Playlists().Count();
    model.sourceMediaType = pstBDMV;
    // A new discriminator for each case, so no candidate lists carry over. The media type is set
    // first because it selects the rules: AVCHD titles are sorted quite differently in a test
    // below.
    TV2HdDiscriminator bd(&model, false, true);
    ASSERT_TRUE(bd.Distribute(false, false, true));
    EXPECT_EQ(Describe(*bd.MainFeatures()), c.main);
    EXPECT_EQ(Describe(*bd.Bonuses()), c.bonuses);
    EXPECT_EQ(bd.SlideShows()->Count(), 0);
    EXPECT_EQ(bd.ResultType(), c.verdict) << DiscriminatorResultSetToText(bd.ResultType());
    EXPECT_LE(model.Playlists().Count(), titles);
  }
}

TEST_F(Discrimination, IdenticalTitlesMergeWithTheStreamsOfBoth) {
  model.sourceMediaType = pstBDMV;
  // The two titles agree in clip, length and size and differ only in the PID and language of their
  // audio, which is what lets them merge. The first one added survives and takes over the other's
  // stream as its second.
  Title("english", {{"00001", 100 * kMinute}}, true, 100'000'000, 0x1100, "eng");
  Title("french", {{"00001", 100 * kMinute}}, true, 100'000'000, 0x1101, "fra");
  TV2HdDiscriminator d(&model, false, true);
  ASSERT_TRUE(d.Distribute(false, false, true));
  // A fatal check, because the next line takes entry 0 without looking whether there is one.
  ASSERT_EQ(Describe(*d.MainFeatures()), "english");
  TDscrHdPlaylistWrapper* main = d.MainFeatures()->Entries(0);
  ASSERT_EQ(main->GetAudioStreamCount(), 2);
  EXPECT_EQ(main->GetAudioStreamLanguageCode(0), "eng");
  EXPECT_EQ(main->GetAudioStreamLanguageCode(1), "fra");
  EXPECT_EQ(main->GetAudioStreamPID(1), 0x1101);
  // The duplicate left the model.
  EXPECT_EQ(model.Playlists().Count(), 1);
}

TEST_F(Discrimination, NoTitleOfThirtySecondsFails) {
  model.sourceMediaType = pstBDMV;
  // Both titles are under the 30-second limit, so nothing is left to classify: Distribute returns
  // false and the result set holds the error flag alone.
  Title("a", {{"00001", 29}});
  Title("b", {{"00002", 10}});
  TV2HdDiscriminator d(&model, false, true);
  EXPECT_FALSE(d.Distribute(false, false, true));
  EXPECT_EQ(d.ResultType(), EV2DiscriminatorTypeResultSet{v2dtrError});
}

TEST_F(Discrimination, APlayAllOfNonSeamlessItemsIsSplitIntoItsItemsSpans) {
  model.sourceMediaType = pstBDMV;
  // The items after the first connect without seamless play (condition 1).
  Title("all", {{"00001", 25 * kMinute}, {"00002", 26 * kMinute, 1}, {"00003", 27 * kMinute, 1}});
  TV2HdDiscriminator d(&model, false, true);
  ASSERT_TRUE(d.Distribute(false, false, true));
  ASSERT_EQ(d.MainFeatures()->Count(), 1);
  // The three parts hang under one holder, so the main list has one entry and not three.
  TDscrHdPlaylistWrapper* holder = d.MainFeatures()->Entries(0);
  EXPECT_TRUE(holder->isDummy());
  ASSERT_EQ(holder->GetChildCount(), 3);
  EXPECT_TRUE(d.MainFeatures()->ResultType().Contains(v2dtrParts));
  for (int p = 0; p < 3; ++p) {
    const TDscrHdPlaylistWrapper* part = holder->Children(p);
    // The parts keep the order of the items in the title they were cut from.
    EXPECT_EQ(part->PrivateOrder, p);
    EXPECT_TRUE(part->KindSet.Contains(v2pkPart));
    // Each part plays its item's span: 25, 26, 27 minutes, not the whole clip.
    EXPECT_EQ(part->Duration, static_cast<int64_t>((25 + p) * 60'000'000LL));
    const TVscHdPlayItem* item = part->Playlist()->PlayItems.Item(0);
    EXPECT_EQ(item->inTime, 900000u);
    // Item times are in 45000ths of a second, so part 0 ends at 900000 + 67500000 = 68400000.
    EXPECT_EQ(item->outTime, 900000u + static_cast<uint32_t>((25 + p) * 60 * 45000));
  }
  // The same with seamless connections stays one title.
  model.Playlists().Clear();
  // Only the conditions of the second and third items differ from the title above, 5 in place of
  // 1, so the connection alone decides about the split.
  Title("all", {{"00001", 25 * kMinute}, {"00002", 26 * kMinute, 5}, {"00003", 27 * kMinute, 5}});
  TV2HdDiscriminator seamless(&model, false, true);
  ASSERT_TRUE(seamless.Distribute(false, false, true));
  ASSERT_EQ(seamless.MainFeatures()->Count(), 1);
  EXPECT_FALSE(seamless.MainFeatures()->Entries(0)->isDummy());
  EXPECT_TRUE(seamless.MainFeatures()->Entries(0)->GetIsContinuousPlay());
}

TEST_F(Discrimination, AvchdTitlesAreAllMainFeaturesByName) {
  model.sourceMediaType = pstAVCHD;
  // All three titles are far below the 30 seconds asked of a BDMV title, yet those with audio are
  // offered.
  Title("00002.MPL", {{"00002", 5}});
  Title("00001.MPL", {{"00001", 3}, {"00003", 4}});
  Title("00003.MPL", {{"00004", 6}}, false);  // no audio: not offered
  TV2HdDiscriminator d(&model, false, true);
  ASSERT_TRUE(d.Distribute(false, false, true));
  EXPECT_EQ(d.ResultType(), EV2DiscriminatorTypeResultSet{v2dtrAvchd});
  // Parts are new titles named after the count of titles.
  EXPECT_EQ(Describe(*d.MainFeatures()), "[Playlist 4 Playlist 5] 00002.MPL");
  // In spite of its name, KindSetToText holds the title's name here.
  EXPECT_EQ(d.MainFeatures()->Entries(1)->KindSetToText, "00002.MPL");
  EXPECT_TRUE(d.MainFeatures()->Entries(1)->KindSet.Contains(v2pkAvchdClip));
  EXPECT_EQ(d.Bonuses()->Count(), 0);
  // Every title stays in the model, none with a reference released that it never had.
  ASSERT_EQ(model.Playlists().Count(), 5);
  for (int i = 0; i < model.Playlists().Count(); ++i) EXPECT_GE(model.Playlists().Item(i)->RefCount(), 0) << i;
}

// --- lists and candidates

class Candidates : public Discrimination {
 protected:
  // Makes a candidate for the title and gives the caller ownership, which the tests pass on to
  // AddEntry. The check is EXPECT_TRUE because the ASSERT macros return without a value and do not
  // compile in a function that returns one.
  std::unique_ptr<TDscrHdPlaylistWrapper> Wrapper(TVscHdPlaylist* t) {
    auto w = std::make_unique<TDscrHdPlaylistWrapper>(0);
    EXPECT_TRUE(w->AssignPlaylist(t));
    return w;
  }
};

TEST_F(Candidates, EnabledStateOfAList) {
  TDscrHdList list;
  // A list without entries counts as not enabled.
  EXPECT_EQ(list.GetEnabled(), hdcsNo);
  TVscHdPlaylist* t = Title("a", {{"00001", 60}});
  const struct {
    // A partly enabled entry outweighs a disabled one, and a Yes stands beside hdcsChilds or
    // hdcsUnknown. Yes next to No is not in this table; the holder test below covers that mix and
    // gets hdcsChilds.
    std::vector<EHDCheckState> states;
    EHDCheckState expected;
  } cases[] = {
      {{hdcsNo, hdcsChilds}, hdcsChilds},
      {{hdcsYes, hdcsChilds}, hdcsYes},
      {{hdcsNo, hdcsNo}, hdcsNo},
      {{hdcsYes, hdcsUnknown}, hdcsYes},
  };
  for (const auto& c : cases) {
    TDscrHdList l;
    // The state belongs to the candidate and not to the title, so one title can serve for entries
    // in different states.
    for (EHDCheckState s : c.states) l.AddEntry(Wrapper(t))->SetEnabled(s);
    EXPECT_EQ(l.GetEnabled(), c.expected);
  }
}

TEST_F(Candidates, DeletingRecomputesTheMaxima) {
  TDscrHdList list;
  list.AddEntry(Wrapper(Title("long", {{"00001", 600}}, true, 5'000'000)));
  list.AddEntry(Wrapper(Title("short", {{"00002", 60}}, true, 1'000'000)));
  EXPECT_EQ(list.MaxDuration(), 600'000'000);
  EXPECT_EQ(list.MaxSize(), 5'000'000);
  // Looks the long title up by its duration, 600 seconds in microseconds, so the test does not
  // depend on how the list orders its entries.
  list.DeleteEntry(list.Entries(0)->Duration == 600'000'000 ? 0 : 1);
  EXPECT_EQ(list.MaxDuration(), 60'000'000);
  EXPECT_EQ(list.MaxSize(), 1'000'000);
  EXPECT_FALSE(list.Stable());
  // Removing the last entry must bring every maximum back to zero and not leave the values of the
  // deleted title.
  list.DeleteEntry(0);
  EXPECT_EQ(list.MaxDuration(), 0);
  EXPECT_EQ(list.MaxSize(), 0);
  EXPECT_EQ(list.MaxSdRatio(), 0);
  EXPECT_EQ(list.BestVideoCodec(), 0);
}

TEST_F(Candidates, MovingChangesTheTitlesKindsNotTheNewCandidates) {
  TDscrHdList from, to;
  TVscHdPlaylist* t = Title("a", {{"00001", 60}});
  ASSERT_TRUE(from.AddTitle(t, {v2pkUK, v2pkBonus}, 3));
  // The last two arguments are the kinds the title gains and the kinds it loses: {v2pkUK,
  // v2pkBonus} becomes {v2pkUK, v2pkMainFeature}, and v2pkUK, named in neither, stays.
  from.MoveEntry(0, to, dlmDown, {v2pkMainFeature}, {v2pkBonus});
  ASSERT_EQ(to.Count(), 1);
  EXPECT_EQ(from.Count(), 0);
  EXPECT_EQ(t->KindSet, (EV2PlaylistKindSet{v2pkUK, v2pkMainFeature}));
  // The candidate in the target list starts afresh: it has no kinds, and the order 3 given to
  // AddTitle is not carried over but reads -1.
  EXPECT_TRUE(to.Entries(0)->KindSet.Empty());
  EXPECT_EQ(to.Entries(0)->Level(), 1);
  EXPECT_EQ(to.Entries(0)->PrivateOrder, -1);
  EXPECT_EQ(to.Entries(0)->Duration, 60'000'000);
}

TEST_F(Candidates, RefusedTitlesLandInTheSharedTrash) {
  // Declared before the list that points to it, so it is destroyed after that list.
  TDscrHdList trash;
  TDscrHdList list(nullptr, &trash);
  // Two grounds for refusal: a title whose item has no video stream, and one of zero length.
  TVscHdPlaylist* noVideo = Title("novideo", {{"00001", 60}});
  noVideo->PlayItems.Item(0)->PrimaryVideoStreams.Clear();
  TVscHdPlaylist* empty = Title("zero", {{"00002", 0}});
  EXPECT_FALSE(list.AddTitle(noVideo, {v2pkUK}, -1));
  EXPECT_FALSE(list.AddTitle(empty, {v2pkUK}, -1));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(trash.Count(), 2);
  // A title in the trash holds no reference, while an accepted one holds exactly one.
  EXPECT_EQ(noVideo->RefCount(), 0);
  EXPECT_TRUE(list.AddTitle(Title("ok", {{"00003", 60}}), {v2pkUK}, -1));
  EXPECT_EQ(list.Entries(0)->Playlist()->RefCount(), 1);
}

TEST_F(Candidates, ChildrenWalkAnglesBeforePartsAndHoldersRefuseStreamQuestions) {
  TVscHdPlaylist* t = Title("a", {{"00001", 60}});
  TDscrHdPlaylistWrapper holder(0);
  holder.MakeHolder();
  holder.Angles = std::make_unique<TDscrHdList>();
  holder.Parts = std::make_unique<TDscrHdList>();
  // With an empty compare function the parts stay in the order they are added, which the expected
  // values below rely on.
  holder.Parts->SetCompareFunction({});
  // Tens mark angles and twenties mark parts, so a wrong number shows which list it came from.
  for (int i = 0; i < 2; ++i) holder.Angles->AddEntry(Wrapper(t))->PrivateOrder = 10 + i;
  for (int i = 0; i < 3; ++i) holder.Parts->AddEntry(Wrapper(t))->PrivateOrder = 20 + i;
  ASSERT_EQ(holder.GetChildCount(), 5);
  const int expected[] = {10, 11, 20, 21, 22};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(holder.Children(i)->PrivateOrder, expected[i]);
  // One past the last child gives null, whereas a question about a stream or the order throws. The
  // stream count of a holder can still be asked and is 0.
  EXPECT_EQ(holder.GetChild(5), nullptr);
  EXPECT_EQ(holder.GetAudioStreamCount(), 0);
  EXPECT_THROW(holder.GetAudioStreamPID(0), EAssertionFailed);
  EXPECT_THROW(holder.GetOrder(), EAssertionFailed);
  // A holder's state follows its lists.
  EXPECT_EQ(holder.GetEnabled(), hdcsYes);
  // One part of five switched off is enough to make the whole holder partly enabled.
  holder.Parts->Entries(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(holder.GetEnabled(), hdcsChilds);
  holder.SetEnabled(hdcsNo);
  EXPECT_EQ(holder.GetEnabled(), hdcsNo);
  // An index past the streams of a title fails too.
  t->UpDateAudioStreamsCollection(true, false, true);
  auto w = Wrapper(t);
  ASSERT_EQ(w->GetAudioStreamCount(), 1);
  EXPECT_EQ(w->GetAudioStreamShortDescription(0), "English");
  EXPECT_THROW(w->GetAudioStreamLanguageCode(1), EAssertionFailed);
}

TEST_F(Candidates, AudioPidContinuity) {
  const struct {
    // The first row skips 0x1102 and is not continuous. A single PID or none leaves no gap, so
    // both count as continuous.
    std::vector<uint16_t> pids;
    bool continuous;
  } cases[] = {
      {{0x1100, 0x1101, 0x1103}, false}, {{0x1100, 0x1101, 0x1102}, true}, {{0x1105}, true}, {{}, true}};
  for (const auto& c : cases) {
    // Built without audio, so the item holds just the PIDs of the case and not the default 0x1100
    // as well.
    TVscHdPlaylist* t = Title("a", {{"00001", 60}}, false);
    for (uint16_t pid : c.pids) {
      TVscAudioStream* a = t->PlayItems.Item(0)->PrimaryAudioStreams.Add();
      a->PID = pid;
      a->StreamCodingType = 129;
    }
    TDscrHdPlaylistWrapper w(0);
    w.SetPlaylist(t);
    EXPECT_EQ(w.CheckAudioPidContinuity(), c.continuous);
    // The call above also stores its answer in this field, so the field is read after it.
    EXPECT_EQ(w.isContinousAudioStreams, c.continuous);
  }
}

}  // namespace
}  // namespace zel
