// The DVD candidate entries and lists: enabled states, kind texts, groups, moves, freeing,
// orders and the VOB stream of an entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "dvd/dscr_dvd_list.h"
#include "dvd/dvd_vs_controller.h"
#include "foundation/rtl/exception.h"
#include "streams/file_cluster_stream.h"

namespace zel {
namespace {

// A cell by its VOB and cell numbers and its length in whole seconds; AddTitle derives frames and
// sectors from the length.
struct CellSpec {
  uint16_t vob;
  uint8_t cell;
  int seconds;
};

// A PAL title of set bigIndex, chain littleIndex, with the given cells.
TVscDvdVtst* AddTitle(TDvdVsController& c, int bigIndex, int littleIndex,
                      const std::vector<CellSpec>& cells) {
  // The controller's Playlists collection holds the title, and the tests keep the returned raw
  // pointer to compare with what entries and lists report. The controller therefore has to outlive
  // the entries built on the title.
  TVscDvdVtst* t = c.Playlists.Add();
  t->BigIndex = bigIndex;
  t->LittleIndex = littleIndex;
  t->Fps = 25;
  int sector = 0;
  for (const CellSpec& s : cells) {
    TVscDvdCell* cell = t->Cells.Add();
    cell->VobId = s.vob;
    cell->CellId = s.cell;
    // Play time is counted in frames, so at 25 frames a second a cell of 40 s gets 1000.
    cell->PlayBackTime = s.seconds * 25;
    cell->EntryVobuSector = sector;
    // Cells lie end to end at 100 sectors a second: cells of 40 s and 20 s take sectors 0 to 3999
    // and 4000 to 5999. The end sector is inclusive, hence the minus one below.
    sector += s.seconds * 100;
    cell->LastVobuEnd = sector - 1;
  }
  // Set after the loop, because the duration comes from the cells just added.
  t->ExpectedDuration = t->Duration();
  return t;
}

// Wraps a title in a new entry that the caller owns until AddEntry takes it. A refused title is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value, and the
// entry is returned all the same.
std::unique_ptr<TDscrDvdPlaylistWrapper> EntryOf(TVscDvdVtst* title, uint8_t level = 0) {
  auto e = std::make_unique<TDscrDvdPlaylistWrapper>(level);
  EXPECT_TRUE(e->AssignTitle(title));
  return e;
}

// Runs f and gives the text of the assertion it raises, or "(none)", so a missing assertion shows
// up as a text mismatch. Other exception types pass through to the test framework.
std::string AssertionOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    // The message without the " (file, line N)" the assertion appends.
    const std::string text = e.what();
    // Searching from the end keeps earlier parentheses in the message. Without a match rfind gives
    // npos, and substr then returns the whole text.
    return text.substr(0, text.rfind(" ("));
  }
  return "(none)";
}

TEST(DscrDvdEntry, AssignTitleRefusesTitlesWithoutCellsOrTime) {
  TDvdVsController c;
  TVscDvdVtst* empty = AddTitle(c, 1, 1, {});
  // This title has a cell but zero play time, so it is refused for a different reason than the one
  // without cells.
  TVscDvdVtst* still = AddTitle(c, 1, 2, {{1, 1, 0}});
  TVscDvdVtst* film = AddTitle(c, 1, 3, {{1, 1, 40}, {1, 2, 20}});
  TDscrDvdPlaylistWrapper a(0), b(0), f(0);
  EXPECT_FALSE(a.AssignTitle(empty));
  EXPECT_FALSE(b.AssignTitle(still));
  EXPECT_EQ(b.Size, 0);
  ASSERT_TRUE(f.AssignTitle(film));
  EXPECT_FLOAT_EQ(f.Duration, 60);
  EXPECT_EQ(f.Size, film->Size());
  // The ratio is size per second of play time, which is why a title without time could not have
  // one.
  EXPECT_DOUBLE_EQ(f.SdRatio, double(film->Size()) / 60);
  EXPECT_EQ(f.LittleIndex, 3);
}

TEST(DscrDvdEntry, GroupEnabledStateFollowsItsChildren) {
  TDvdVsController c;
  TDscrDvdPlaylistWrapper group(0);
  group.SetDummy(true);
  EXPECT_EQ(group.GetEnabled(), hdcsNo);  // no children
  // One child is switched off and the next keeps its initial state, so the group reports the mixed
  // state hdcsChilds.
  group.Angles->AddEntry(EntryOf(AddTitle(c, 1, 1, {{1, 1, 40}}), 1))->SetEnabled(hdcsNo);
  group.Angles->AddEntry(EntryOf(AddTitle(c, 1, 2, {{1, 2, 40}}), 1));
  EXPECT_EQ(group.GetEnabled(), hdcsChilds);
  // The mixed state can be read from a group but not set: the children stay as they were.
  group.SetEnabled(hdcsChilds);  // ignored
  EXPECT_EQ(group.GetEnabled(), hdcsChilds);
  // Setting yes or no on a group is passed down, so the first child, off until now, is switched
  // on.
  group.SetEnabled(hdcsYes);
  EXPECT_EQ(group.Angles->Entries(0)->GetEnabled(), hdcsYes);
  EXPECT_EQ(group.GetEnabled(), hdcsYes);
  group.SetEnabled(hdcsNo);
  EXPECT_EQ(group.GetEnabled(), hdcsNo);
  EXPECT_EQ(group.Angles->GetEnabled(), hdcsNo);
}

TEST(DscrDvdEntry, KindSetTextNumbersOnlyNumberedKindsWithoutDefault) {
  // The expected texts are built from the plain kind texts, so the test checks the numbering and
  // not the wording.
  const std::string bonus = PlaylistKindSetToText({v2pkBonus});
  const std::string main = PlaylistKindSetToText({v2pkMainFeature, v2pkDefault});
  const std::string episode = PlaylistKindSetToText({v2pkEpisode});
  const std::string trash = PlaylistKindSetToText({v2pkTrash});
  const struct {
    EV2PlaylistKindSet kinds;
    int categoryOrder;
    // The number shown is CategoryOrder plus one: order 2 gives " 3" and order 0 gives " 1". Trash
    // stays without a number even at order 4.
    std::string expected;
  } cases[] = {
      {{v2pkBonus}, 2, bonus + " 3"},
      {{v2pkMainFeature, v2pkDefault}, 0, main},
      {{v2pkEpisode}, 0, episode + " 1"},
      {{v2pkTrash}, 4, trash},
  };
  for (const auto& k : cases) {
    TDvdVsController c;
    TVscDvdVtst* t = AddTitle(c, 1, 1, {{1, 1, 40}});
    t->KindSet = k.kinds;
    t->CategoryOrder = k.categoryOrder;
    auto e = EntryOf(t);
    e->UpdateKindSet();
    EXPECT_EQ(e->KindSetToText, k.expected) << k.categoryOrder;
  }
}

TEST(DscrDvdEntry, StreamQuestionsOnGroupsAndPastTheCountAreAssertions) {
  TDvdVsController c;
  TVscDvdVtst* t = AddTitle(c, 1, 1, {{1, 1, 40}});
  TVscDvdAudioStream* a = t->AudioStreams.Add();
  a->Language = "fr";
  a->PID = 0x80;
  auto e = EntryOf(t);
  TDscrDvdPlaylistWrapper group(0);
  group.SetDummy(true);
  EXPECT_EQ(e->GetAudioStreamPID(0), 0x80);
  EXPECT_EQ(e->GetAudioStreamShortDescription(0), "Français");
  // AddTitle adds no video stream to the title, yet the entry answers with one at 0x1E0.
  EXPECT_EQ(e->GetVideostreamPID(0), 0x1E0);
  // Counting streams on a group is allowed and gives 0, while asking it for a particular stream is
  // an assertion.
  EXPECT_EQ(group.GetAudioStreamCount(), 0);
  EXPECT_EQ(group.GetVideoStreamCount(), 0);
  EXPECT_EQ(AssertionOf([&] { group.GetAudioStreamPID(0); }), "Dummy wrapper");
  // The title has one audio stream, so index 0 is valid and 1 is the first index past the end.
  EXPECT_EQ(AssertionOf([&] { e->GetAudioStreamPID(1); }), "Asked for stream 1 where stream count is 1");
  EXPECT_EQ(AssertionOf([&] { e->GetVideostreamPID(1); }), "Asked for stream 1 where stream count is 1");
  EXPECT_EQ(AssertionOf([&] { e->GetChild(0); }), "Not so many kids");
}

TEST(DscrDvdEntry, CellComparisons) {
  TDvdVsController c;
  auto a = EntryOf(AddTitle(c, 1, 1, {{1, 1, 1000}}));
  auto close = EntryOf(AddTitle(c, 1, 2, {{1, 1, 1000}, {2, 1, 20}}));  // 2 % longer
  auto far = EntryOf(AddTitle(c, 1, 3, {{1, 1, 1000}, {2, 2, 30}}));    // 2.9 % longer
  // Same cell number as in the first title but another VOB: both numbers must match for a cell to
  // count as shared.
  auto other = EntryOf(AddTitle(c, 1, 4, {{3, 1, 1000}}));
  EXPECT_TRUE(a->SharesCellWith(*close));
  EXPECT_FALSE(a->SharesCellWith(*other));
  EXPECT_TRUE(a->IsDurationClose(*close, 2.5));
  EXPECT_FALSE(a->IsDurationClose(*far, 2.5));
  EXPECT_TRUE(a->IsPartOf(*close));
  EXPECT_FALSE(close->IsPartOf(*a));  // longer
  // Here the length would fit, 1000 s against 1020 s, but the cell itself is missing from the
  // longer title.
  EXPECT_FALSE(other->IsPartOf(*close));
  // Versions: B's last cell must be in A; equal length is 11, a differing middle cell 12.
  auto longCut = EntryOf(AddTitle(c, 1, 5, {{5, 1, 600}, {5, 2, 300}, {5, 3, 600}, {5, 9, 60}}));
  // Runs 860 s against 1560 s: the first and last cells are shared, and cell 4 stands in place of
  // cells 2 and 3.
  auto shortCut = EntryOf(AddTitle(c, 1, 6, {{5, 1, 600}, {5, 4, 200}, {5, 9, 60}}));
  auto sameLength = EntryOf(AddTitle(c, 1, 7, {{5, 1, 600}, {5, 2, 300}, {5, 3, 600}, {5, 9, 60}}));
  auto otherEnd = EntryOf(AddTitle(c, 1, 8, {{5, 1, 600}, {5, 4, 200}, {5, 8, 60}}));
  EXPECT_EQ(longCut->CompareVersion(*shortCut), 12);
  EXPECT_EQ(longCut->CompareVersion(*sameLength), 11);
  // The shared first cell does not help: the last cell, 8, is not in the long cut, so the result
  // is 0.
  EXPECT_EQ(longCut->CompareVersion(*otherEnd), 0);
}

TEST(DscrDvdList, MoveEntrySetsLevelAndKinds) {
  const struct {
    EDscrLevelMode mode;
    // The entry starts at level 1, so up gives 0, same 1 and down 2.
    uint8_t level;
  } cases[] = {{dlmUp, 0}, {dlmSame, 1}, {dlmDown, 2}};
  for (const auto& k : cases) {
    TDvdVsController c;
    TVscDvdVtst* t = AddTitle(c, 1, 1, {{1, 1, 40}});
    t->KindSet = {v2pkUK, v2pkBonus};
    TDscrDvdList from, to;
    from.AddEntry(EntryOf(t, 1))->Angles->AddEntry(EntryOf(AddTitle(c, 1, 2, {{1, 2, 40}}), 2));
    // The first set is taken away before the second is added: v2pkBonus is in both and is still
    // set afterwards, while v2pkUK is gone.
    from.MoveEntry(0, to, {v2pkUK, v2pkBonus}, {v2pkBonus, v2pkTrash}, k.mode);
    ASSERT_EQ(from.Count(), 0);
    ASSERT_EQ(to.Count(), 1);
    EXPECT_EQ(to.Entries(0)->Level(), k.level);
    EXPECT_EQ(to.Entries(0)->Playlist(), t);
    EXPECT_EQ(to.Entries(0)->Angles->Count(), 1);  // children travel with the entry
    EXPECT_EQ(t->KindSet, (EV2PlaylistKindSet{v2pkBonus, v2pkTrash}));
    // The longest duration follows the move in both lists: 40 s where the entry arrived, back to 0
    // where it left.
    EXPECT_FLOAT_EQ(to.MaxDuration(), 40);
    EXPECT_FLOAT_EQ(from.MaxDuration(), 0);
  }
}

TEST(DscrDvdList, BuildGroupsPutsTheOwnTitleAmongItsVersions) {
  TDvdVsController c;
  TVscDvdVtst* full = AddTitle(c, 1, 1, {{1, 1, 120 * 60}});
  TVscDvdVtst* v100 = AddTitle(c, 1, 2, {{1, 2, 100 * 60}});
  TVscDvdVtst* v110 = AddTitle(c, 1, 3, {{1, 3, 110 * 60}});
  TDscrDvdList list;
  TDscrDvdPlaylistWrapper* e = list.AddEntry(EntryOf(full));
  e->Versions->AddEntry(EntryOf(v110, 1));
  e->Versions->AddEntry(EntryOf(v100, 1));
  // The entry becomes a group in place, so e stays usable. Its own title moves down among the
  // versions, making three, ordered from shortest to longest: 100, 110 and 120 minutes.
  list.BuildGroups();
  ASSERT_TRUE(e->isDummy());
  EXPECT_EQ(e->Playlist(), nullptr);
  ASSERT_EQ(e->Versions->Count(), 3);
  EXPECT_EQ(e->Versions->Entries(0)->Playlist(), v100);
  EXPECT_EQ(e->Versions->Entries(1)->Playlist(), v110);
  EXPECT_EQ(e->Versions->Entries(2)->Playlist(), full);
  // The first version after ordering gets the default mark, not the title that used to head the
  // entry.
  EXPECT_TRUE(v100->KindSet.Contains(v2pkDefault));
  EXPECT_FALSE(full->KindSet.Contains(v2pkDefault));
  e->UpdateKindSet();
  EXPECT_TRUE(e->KindSet.Contains(v2pkMultiVersions));
}

TEST(DscrDvdList, FreeAllPlaylistsKeepsTheLastChildOfEachList) {
  TDvdVsController c;
  TVscDvdVtst* own = AddTitle(c, 1, 1, {{1, 1, 40}});
  TDscrDvdList list;
  TDscrDvdPlaylistWrapper* e = list.AddEntry(EntryOf(own));
  e->Angles->SetCompareFunction(CompareDvdByIndexes);
  for (int k = 1; k <= 3; ++k) {
    TVscDvdVtst* angle = AddTitle(c, 1, 1, {{1, uint8_t(1 + k), 40}});
    angle->Angle = uint8_t(k);
    e->Angles->AddEntry(EntryOf(angle, 1));
  }
  // Taken by position before the call, so the check does not depend on which angle sorts last.
  TVscDvdVtst* last = e->Angles->Entries(2)->Playlist();
  ASSERT_EQ(c.Playlists.Count(), 4);
  // Frees titles from the controller too: of the entry's own title and three angles, one angle is
  // left. The pointer own must not be used after this.
  e->FreeAllPlaylists();
  ASSERT_EQ(c.Playlists.Count(), 1);
  EXPECT_EQ(c.Playlists.Item(0), last);
  EXPECT_EQ(e->Angles->Count(), 1);
}

TEST(DscrDvdList, OrdersAndOrderNumbers) {
  TDvdVsController c;
  TDscrDvdList list;
  // Set before the entries are added, because AddEntry places them by this function; no separate
  // sort follows.
  list.SetCompareFunction(CompareDvdByIndexes);
  const int sets[][2] = {{2, 1}, {1, 3}, {1, 1}, {2, 0}};
  for (auto [big, little] : sets) list.AddEntry(EntryOf(AddTitle(c, big, little, {{1, 1, 40}})));
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < list.Count(); ++i)
    seen.emplace_back(list.Entries(i)->BigIndex, list.Entries(i)->LittleIndex);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {2, 0}, {2, 1}}));

  // Durations closer than half a second compare equal.
  TDscrDvdPlaylistWrapper a(0), b(0);
  a.Duration = 100.4f;
  b.Duration = 100.0f;
  EXPECT_EQ(CompareDvdByDurationDesc(a, b), 0);
  b.Duration = 90;
  // Negative means the first argument sorts first: the longer one in descending order, the shorter
  // one in ascending order.
  EXPECT_LT(CompareDvdByDurationDesc(a, b), 0);
  EXPECT_GT(CompareDvdByDurationAsc(a, b), 0);

  int32_t order = 0;
  list.Entries(0)->Angles->AddEntry(EntryOf(AddTitle(c, 1, 1, {{1, 2, 40}}), 1));
  // The counter is passed by reference and runs depth first: entry 0 gets 0, its angle 1, entry 1
  // gets 2. It ends at 5 for four entries and one angle.
  list.AssignOrders(order, 0);
  EXPECT_EQ(order, 5);
  EXPECT_EQ(list.Entries(0)->Playlist()->Order, 0);
  EXPECT_EQ(list.Entries(0)->Angles->Entries(0)->Playlist()->Order, 1);
  EXPECT_EQ(list.Entries(0)->Angles->Entries(0)->Playlist()->CategoryOrder, 0);
  EXPECT_EQ(list.Entries(1)->Playlist()->Order, 2);
  // CategoryOrder counts within one list, so the fourth entry has 3 and the angle above starts
  // again at 0.
  EXPECT_EQ(list.Entries(3)->Playlist()->CategoryOrder, 3);
}

TEST(DscrDvdList, EnumeratorDescendsIntoGroups) {
  TDvdVsController c;
  TDscrDvdList list;
  // Without a compare function the entries keep the order in which they were added.
  list.SetCompareFunction(nullptr);
  TDscrDvdPlaylistWrapper* g = list.AddEntry(std::make_unique<TDscrDvdPlaylistWrapper>(0));
  g->SetDummy(true);
  TVscDvdVtst* inner = AddTitle(c, 1, 1, {{1, 1, 40}});
  g->Angles->AddEntry(EntryOf(inner, 1));
  TVscDvdVtst* plain = AddTitle(c, 1, 2, {{1, 2, 40}});
  list.AddEntry(EntryOf(plain));
  std::vector<TVscDvdVtst*> seen;
  TDscrDvdListEnumerator walk(list);
  while (walk.MoveNext()) seen.push_back(walk.Current()->Playlist());
  // The group itself is not visited; its child stands in its place, ahead of the plain entry.
  EXPECT_EQ(seen, (std::vector<TVscDvdVtst*>{inner, plain}));
  list.SetParseMode(dscrpmAll);
  // The unsupported mode is refused when the enumerator is built, before a first step.
  EXPECT_EQ(AssertionOf([&] { TDscrDvdListEnumerator bad(list); }), "Not implemented yet");
}

TEST(DscrDvdList, OpenEntryStreamTrashesShortVobSets) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zel-dvd-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, size_t bytes) {
    // The temporary stream closes at the end of the statement, so the file has its full size
    // before the list looks at it.
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, '\0');
  };
  write("VTS_01_0.IFO", 2048);
  // Less than one 2048-byte sector, so this set counts as too short; the second set holds two
  // whole sectors.
  write("VTS_01_1.VOB", 1000);
  write("VTS_02_0.IFO", 2048);
  write("VTS_02_1.VOB", 4096);
  TDvdVsController c;
  TVscDvdVtst* t1 = AddTitle(c, 1, 1, {{1, 1, 40}});
  TVscDvdVtst* t2 = AddTitle(c, 2, 1, {{1, 1, 40}});
  t1->PhysicalSourcePath = (dir / "VTS_01_0.IFO").string();
  t2->PhysicalSourcePath = (dir / "VTS_02_0.IFO").string();
  TDscrDvdList list, trash;
  list.SetSharedTrash(&trash);
  list.SetCompareFunction(CompareDvdByIndexes);
  list.AddEntry(EntryOf(t1));
  list.AddEntry(EntryOf(t2));
  // Title 1 is at index 0 but its VOB is too short: it moves to the shared trash, title 2 slides
  // into index 0, and the stream returned is that of title 2.
  auto stream = list.OpenEntryStream(0, false, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 4096);
  EXPECT_EQ(stream->ErrosTolerated(), 0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Entries(0)->Playlist(), t2);
  ASSERT_EQ(trash.Count(), 1);
  EXPECT_EQ(t1->KindSet, EV2PlaylistKindSet{v2pkTrash});
  stream.reset();
  EXPECT_EQ(list.OpenEntryStream(1, false, nullptr), nullptr);  // nothing at that index
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel
