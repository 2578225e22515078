// The disc's title tree on made-up discs: the walk to the next and previous playable title
// past lists, empty categories, grouping dummies and parts four levels deep; the first title
// to play; the plain and HTML texts of each kind of node with their numbers; and the keys of
// titles' resume points from the DVD fixtures, from the folder and from the image.

#include <gtest/gtest.h>

#include <QColor>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/dvd_title_fixture.h"
#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/dscr_hd_list.h"
#include "bluray/dscr_hd_playlist_wrapper.h"
#include "bluray/v2_base_discriminator.h"
#include "bluray/vsc_hd_playlist.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"
#include "dvd/dvd_vs_controller.h"
#include "dvd/vsc_dvd_vtst.h"
#include "player/discs/disc_tree_model.h"
#include "player/discs/disc_tree_walk.h"
#include "player/playlist/title_tree_walk.h"

namespace zel {
namespace {

// A candidate of a made-up disc: its kind text names it.
class TFakeTitle : public TDscrBasePlaylistWrapper {
 public:
  // KindSetToText, KindSet and FDummy are the base's own fields, filled directly since no override
  // supplies them. A title with dummy set only groups its children and is not itself a title the
  // walk may stop at.
  TFakeTitle(std::string text, EV2PlaylistKindSet kinds, bool dummy) : TDscrBasePlaylistWrapper(2) {
    KindSetToText = std::move(text);
    KindSet = kinds;
    FDummy = dummy;
  }
  // Returns the new child, not this title, so that a deeper level can be built on the result, as
  // MakeDisc does with Group under Parts. The reference outlives later calls: the vector may move
  // its pointers, but the titles they own stay where they are.
  TFakeTitle& Add(std::string text, EV2PlaylistKindSet kinds = {}, bool dummy = false) {
    Children.push_back(std::make_unique<TFakeTitle>(std::move(text), kinds, dummy));
    return *Children.back();
  }
  std::vector<std::unique_ptr<TFakeTitle>> Children;
  // Duration and Format are the texts a title's hint shows as length and resolution. They are
  // public so that a test can replace them before the hint is made, as the escaping test does with
  // Format.
  std::string Duration = "1h40m00s";
  std::string Format = "1920x1080";

  uint16_t GetAudioStreamCodecId(int32_t) const override { return 0; }
  int32_t GetAudioStreamCount() const override { return 0; }
  EHDCheckState GetAudioStreamEnabledState(int32_t) const override { return hdcsYes; }
  std::string GetAudioStreamDescription(int32_t) const override { return {}; }
  std::string GetAudioStreamLanguageCode(int32_t) const override { return {}; }
  uint16_t GetAudioStreamPID(int32_t) const override { return 0; }
  std::string GetAudioStreamShortDescription(int32_t) const override { return {}; }
  // GetChildCount, GethasChildren and GetChild all answer from Children and so cannot disagree
  // about how many rows a title has.
  int32_t GetChildCount() const override { return int32_t(Children.size()); }
  // 6000 seconds are the 1h40m00s of Duration's default. The two are not linked: changing Duration
  // leaves this number as it is.
  float GetDurationInSeconds() const override { return 6000; }
  std::string GetDurationToString() const override { return Duration; }
  EHDCheckState GetEnabled() const override { return hdcsYes; }
  bool GethasAngles() const override { return false; }
  bool GethasChildren() const override { return !Children.empty(); }
  // Stays false even for a title with children, as GethasVersions does. Parts and versions on
  // these discs are told only by their kinds, the dummy flag and the children themselves.
  bool GethasParts() const override { return false; }
  bool GethasVersions() const override { return false; }
  bool GetIsContinuousPlay() const override { return false; }
  int32_t GetOrder() const override { return 0; }
  int32_t GetPgStreamCount() const override { return 0; }
  EHDCheckState GetPgStreamEnabledState(int32_t) const override { return hdcsYes; }
  std::string GetPgStreamDescription(int32_t) const override { return {}; }
  uint16_t GetPgstreamPID(int32_t) const override { return 0; }
  std::string GetPgStreamShortDescription(int32_t) const override { return {}; }
  std::string GetPgStreamLanguageCode(int32_t) const override { return {}; }
  std::string GetSourcePath() const override { return {}; }
  std::string GetVideoFormatToString() const override { return Format; }
  int32_t GetVideoStreamCount() const override { return 1; }
  EHDCheckState GetVideoStreamEnabledState(int32_t) const override { return hdcsYes; }
  std::string GetVideoStreamDescription(int32_t) const override { return {}; }
  uint16_t GetVideostreamPID(int32_t) const override { return 0; }
  std::string GetVideoStreamShortDescription(int32_t) const override { return {}; }
  void SetEnabled(EHDCheckState) override {}
  void SetAudioStreamEnabledState(int32_t, EHDCheckState) override {}
  void SetPgStreamEnabledState(int32_t, EHDCheckState) override {}
  void SetVideoStreamEnabledState(int32_t, EHDCheckState) override {}
  // The title stays owned by Children; the caller only borrows it. An index out of range, a
  // negative one included once it is cast to size_t, makes at() throw instead of reading past the
  // end.
  TDscrBasePlaylistWrapper* GetChild(int32_t i) const override { return Children.at(size_t(i)).get(); }
};

// The disc itself, reduced to fixed answers: its titles come from the lists given to the model
// beside it, so the only thing a test sets here is the name.
class TFakeDisc : public TV2BaseDiscriminator {
  ZEL_PERSISTENT(TFakeDisc, TV2BaseDiscriminator)
  static void Publish(TPublisher<TFakeDisc>&) {}
  EHDCheckState GetEnabled() const override { return hdcsYes; }
  std::string GetSrcModelPath() const override { return {}; }
  double TotalEnabledDuration() const override { return 0; }
  void SetEnabled(EHDCheckState) override {}
  void PostProgressMessage(int32_t, int32_t, int32_t, const std::string&, uint8_t) override {}
  bool Distribute(bool, bool, bool) override { return true; }
};

EV2PlaylistKindSet Kinds(std::initializer_list<EV2PlaylistKind> kinds) {
  return EV2PlaylistKindSet(kinds);
}

// A made-up disc shown by the disc tree's model.
struct TFakeDiscTree {
  // The order of these members matters: they are destroyed from the last to the first, so the
  // model goes before the lists and the disc whose addresses Show handed to it.
  TFakeDisc disc;
  std::vector<std::unique_ptr<TDscrBaseList>> lists;
  TDiscTreeModel model;

  // Adds a category after those already made; the order of these calls is the order Show passes
  // on. The lists are held by pointer, so a returned reference stays good while more categories
  // are added.
  TDscrBaseList& List(std::string text) {
    lists.push_back(std::make_unique<TDscrBaseList>());
    lists.back()->SetKindSetToText(std::move(text));
    return *lists.back();
  }
  static TFakeTitle& Add(TDscrBaseList& list, std::string text, EV2PlaylistKindSet kinds = {},
                         bool dummy = false) {
    auto title = std::make_unique<TFakeTitle>(std::move(text), kinds, dummy);
    // The reference must be taken before the move, since title no longer holds the object once the
    // list has taken it over.
    TFakeTitle& t = *title;
    list.Append(std::move(title));
    return t;
  }
  // Hands over every list, the empty ones too, so that leaving out empty categories is the model's
  // work and not this helper's. MakeDisc calls it last, when all titles are in place.
  void Show(std::string name) {
    disc.Setname(std::move(name));
    std::vector<const TDscrBaseList*> shown;
    for (const auto& l : lists) shown.push_back(l.get());
    model.SetDisc(&disc, shown);
  }
  // Searches depth first, comparing a node before its descendants, so the first match in tree
  // order wins. A test therefore needs distinct texts for the nodes it looks up. An invalid index
  // means that nothing matched.
  QModelIndex Find(const std::string& text, const QModelIndex& from = {}) const {
    for (int r = 0; r < model.rowCount(from); ++r) {
      const QModelIndex i = model.index(r, 0, from);
      if (i.data().toString().toStdString() == text) return i;
      if (QModelIndex found = Find(text, i); found.isValid()) return found;
    }
    return {};
  }
  // Turns an invalid index into "none", which lets the tables below expect a missing title as
  // plain text. No title of a made-up disc may carry that name.
  std::string Text(const QModelIndex& i) const {
    return i.isValid() ? i.data().toString().toStdString() : "none";
  }
};

// disc
//   Main features: Film, Versions (dummy: Cut 1, Cut 2), Holder (dummy, no parts)
//   Slides (empty: not shown)
//   Episodes: Episode A, Parts (dummy: Group (dummy: Part 1, Part 2)), Episode B
//   Bonuses: Bonus, Clip (unnumbered)
void MakeDisc(TFakeDiscTree& t) {
  TDscrBaseList& mains = t.List("Main features");
  TFakeDiscTree::Add(mains, "Film", Kinds({v2pkMainFeature}));
  TFakeTitle& versions = TFakeDiscTree::Add(mains, "Versions", Kinds({v2pkMultiVersions}), true);
  versions.Add("Cut 1", Kinds({v2pkVersion}));
  versions.Add("Cut 2", Kinds({v2pkVersion}));
  // A dummy without children offers nothing to play and nothing to descend into, so both walks
  // have to step over it between Cut 2 and Episode A.
  TFakeDiscTree::Add(mains, "Holder", Kinds({v2pkMultiParts}), true);
  t.List("Slides");
  TDscrBaseList& episodes = t.List("Episodes");
  TFakeDiscTree::Add(episodes, "Episode A", Kinds({v2pkEpisode}));
  TFakeTitle& parts = TFakeDiscTree::Add(episodes, "Parts", Kinds({v2pkMultiParts}), true);
  // A dummy inside a dummy takes the parts down to level 4: the disc is 0, Episodes 1, Parts 2,
  // Group 3 and Part 1 is 4.
  TFakeTitle& group = parts.Add("Group", Kinds({v2pkMultiParts}), true);
  group.Add("Part 1", Kinds({v2pkPart, v2pkEpisode}));
  group.Add("Part 2", Kinds({v2pkPart, v2pkEpisode}));
  // The third row of its category, with the dummy Parts as the second, which agrees with the
  // number 3 that the text test expects after its name.
  TFakeDiscTree::Add(episodes, "Episode B", Kinds({v2pkEpisode}));
  TDscrBaseList& bonuses = t.List("Bonuses");
  TFakeDiscTree::Add(bonuses, "Bonus", Kinds({v2pkBonus}));
  TFakeDiscTree::Add(bonuses, "Clip", Kinds({v2pkAvchdClip, v2pkNoNumber}));
  // The name holds all three characters that HTML must escape, so the text test can tell the plain
  // tool tip from the escaped hint.
  t.Show("Disc <&>");
}

// Each row checks one starting title in both directions, and together the rows chain all
// eight-plus-one titles from Film to Clip, with "none" at either end.
TEST(DiscTreeWalk, NextAndPreviousPassListsEmptyCategoriesAndDummiesBothWays) {
  TFakeDiscTree t;
  MakeDisc(t);
  ASSERT_EQ(t.model.rowCount(t.model.index(0, 0)), 3) << "the empty category is not shown";
  ASSERT_EQ(t.model.Level(t.Find("Part 1")), 4);
  const struct {
    const char* from;
    const char* next;
    const char* previous;
  } cases[] = {
      {"Film", "Cut 1", "none"},          // the first title: nothing before it
      {"Cut 1", "Cut 2", "Film"},         // back past the grouping dummy
      {"Cut 2", "Episode A", "Cut 1"},    // past a dummy without parts and the hidden list
      {"Episode A", "Part 1", "Cut 2"},   // back across lists, past the dummy without parts
      {"Part 1", "Part 2", "Episode A"},  // up out of two levels of dummies
      {"Part 2", "Episode B", "Part 1"},  // level 4 to level 2
      {"Episode B", "Bonus", "Part 2"},   // back down into the deepest part
      {"Bonus", "Clip", "Episode B"},     // across lists
      {"Clip", "none", "Bonus"},          // the last title: nothing after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const QModelIndex from = t.Find(c.from);
    // A name missing from the disc ends the test here, before an invalid index could reach the
    // walks and pass for a title without neighbours.
    ASSERT_TRUE(from.isValid());
    EXPECT_EQ(t.Text(NextPlayableTitle(t.model, from)), c.next);
    EXPECT_EQ(t.Text(PreviousPlayableTitle(t.model, from)), c.previous);
  }
  // The walk forward is the exact reverse of the walk back, node by node.
  for (QModelIndex n = t.Find("Film"); n.isValid(); n = NextNodeInTree(n)) {
    // Here the plain node walk is used, not the playable one. It starts at Film, so the disc and
    // its first category are never the node compared. The loop ends only when NextNodeInTree
    // returns an invalid index after the last node; a walk that ran in a circle would never
    // finish.
    const QModelIndex after = NextNodeInTree(n);
    if (after.isValid()) {
      EXPECT_EQ(PreviousNodeInTree(after), n) << t.Text(after);
    }
  }
}

// A case passes when the search goes on past whatever cannot be played: into a dummy's children,
// on to the next sibling and on to the next category, ending in an invalid index when nothing is
// left.
TEST(DiscTreeWalk, TheFirstTitleIsTheFirstPlayableOneInTreeOrderOrNone) {
  const struct {
    const char* name;
    std::function<void(TFakeDiscTree&)> make;
    const char* first;
  } cases[] = {
      {"a plain first title", MakeDisc, "Film"},
      {"a dummy first title plays its first part",
       [](TFakeDiscTree& t) {
         TFakeTitle& holder = TFakeDiscTree::Add(t.List("Main features"), "Holder", {}, true);
         holder.Add("Part 1");
         holder.Add("Part 2");
       },
       "Part 1"},
      {"a first category of childless dummies is passed over",
       [](TFakeDiscTree& t) {
         TFakeDiscTree::Add(t.List("Main features"), "Empty holder", {}, true);
         t.List("Slides");
         TFakeDiscTree::Add(t.List("Bonuses"), "Bonus", Kinds({v2pkBonus}));
       },
       "Bonus"},
      {"a dummy whose first part is a dummy without parts",
       [](TFakeDiscTree& t) {
         TFakeTitle& holder = TFakeDiscTree::Add(t.List("Main features"), "Holder", {}, true);
         // The first child leads nowhere, so descending by first children alone would find no
         // title; the search has to come back to the sibling after it.
         holder.Add("Nothing", {}, true);
         holder.Add("Second part");
       },
       "Second part"},
      {"nothing playable",
       [](TFakeDiscTree& t) { TFakeDiscTree::Add(t.List("Main features"), "Holder", {}, true); }, "none"},
      {"no categories at all", [](TFakeDiscTree&) {}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeDiscTree t;
    c.make(t);
    // MakeDisc has already shown its disc, while the other makers only fill the lists. An empty
    // model tells the two apart, and those lists are shown here before the search.
    if (t.model.rowCount() == 0) t.Show("Disc");
    EXPECT_EQ(t.Text(FirstPlayableTitleInTree(t.model)), c.first);
  }
  // Unlike the case without categories, this model was never given a disc at all.
  TDiscTreeModel empty;
  EXPECT_FALSE(FirstPlayableTitleInTree(empty).isValid());
}

TEST(DiscTreeWalk, TextsOfEachNodeWithNumbersAndEscapedNames) {
  TFakeDiscTree t;
  MakeDisc(t);
  // The disc is the single row at the root and is reached by position, so a null name can stand
  // for it in the table.
  const auto facts = [&](const char* text) {
    return DiscNodeFacts(t.model, text ? t.Find(text) : t.model.index(0, 0));
  };
  const struct {
    const char* node;  // null: the disc
    const char* toolTip;
    const char* hintHead;  // the hint's start (a title's full head)
  } cases[] = {
      {nullptr, "Next: Disc <&>", "Disc &lt;&amp;&gt;"},
      {"Episodes", "Next: Episodes", "Episodes"},
      {"Versions", "Next: Versions", "Versions"},  // a dummy: its kind text alone
      {"Film", "Next: Film", "<B><FONT size=\"10\"> Next: Film</FONT></B><HR><BR>"},
      {"Episode A", "Next: Episode A 1", "<B><FONT size=\"10\"> Next: Episode A 1</FONT></B>"},
      {"Episode B", "Next: Episode B 3", "<B><FONT size=\"10\"> Next: Episode B 3</FONT></B>"},
      {"Bonus", "Next: Bonus 1", "<B><FONT size=\"10\"> Next: Bonus 1</FONT></B>"},
      // Unnumbered clips keep their number for the hint only.
      {"Clip", "Next: Clip", "<B><FONT size=\"10\"> Next: Clip 2</FONT></B>"},
      // A kind text that ends in its own number gets no second one (not "Part 2 2").
      {"Part 2", "Next: Part 2", "<B><FONT size=\"10\"> Next: Part 2</FONT></B>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node ? c.node : "disc");
    EXPECT_EQ(DiscToolTipText(facts(c.node), "Next: "), c.toolTip);
    const std::string hint = DiscHintText(facts(c.node), "Next: ");
    // Only the beginning is compared, because a title's hint goes on with its length and
    // resolution. A hint shorter than the expected head fails too, since substr then returns less
    // than the head.
    EXPECT_EQ(hint.substr(0, std::string(c.hintHead).size()), c.hintHead) << hint;
  }
  // One hint is compared whole, down to the mixed case of its tags. Length and resolution are the
  // defaults of TFakeTitle.
  EXPECT_EQ(DiscHintText(facts("Film"), "Next: "),
            "<B><FONT size=\"10\"> Next: Film</FONT></B><HR><BR> <b>Length</B>: 1h40m00s<br> "
            "<b>Resolution</B>: 1920x1080");

  // Bonuses and episodes as the disc's candidates name them, with their own number: once.
  TFakeDiscTree named;
  TDscrBaseList& extras = named.List("Bonuses");
  TFakeDiscTree::Add(extras, "Bonus 1", Kinds({v2pkBonus}));
  TFakeDiscTree::Add(extras, "Bonus 2", Kinds({v2pkBonus}));
  // The third row of its category, yet its own text says 12: the number in the text must stand,
  // without the row's 3 after it. Bonus 2 covers the case where both numbers agree.
  TFakeDiscTree::Add(extras, "Episode 12", Kinds({v2pkEpisode}));
  named.Show("D");
  for (const char* node : {"Bonus 2", "Episode 12"}) {
    SCOPED_TRACE(node);
    const TDiscNodeFacts f = DiscNodeFacts(named.model, named.Find(node));
    EXPECT_EQ(DiscToolTipText(f, "Next: "), std::string("Next: ") + node);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the hint
    // begins with this head.
    EXPECT_EQ(DiscHintText(f, "Next: ")
                  .rfind(std::string("<B><FONT size=\"10\"> Next: ") + node + "</FONT></B>", 0),
              0u)
        << DiscHintText(f, "Next: ");
  }

  // Names from the disc enter the hint escaped.
  TFakeDiscTree odd;
  TFakeTitle& title =
      TFakeDiscTree::Add(odd.List("<i>Features</i>"), "Film & <Co>", Kinds({v2pkMainFeature}));
  // Set before the hint is built, to show that the resolution text is escaped as well as the
  // title's name.
  title.Format = "<script>";
  odd.Show("A<B");
  const std::string hint = DiscHintText(DiscNodeFacts(odd.model, odd.Find("Film & <Co>")), "Previous: ");
  EXPECT_NE(hint.find("Previous: Film &amp; &lt;Co&gt;"), std::string::npos) << hint;
  EXPECT_NE(hint.find("&lt;script&gt;"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("<script>"), std::string::npos);
  EXPECT_EQ(DiscHintText(DiscNodeFacts(odd.model, odd.model.index(0, 0, odd.model.index(0, 0))), ""),
            "&lt;i&gt;Features&lt;/i&gt;");
  EXPECT_EQ(DiscHintText(DiscNodeFacts(odd.model, odd.model.index(0, 0)), ""), "A&lt;B");
  // No node: no text.
  EXPECT_EQ(DiscHintText(DiscNodeFacts(odd.model, QModelIndex()), "x"), "");
  // The prefix is not empty, so the empty result shows that it is dropped too when there is no
  // node.
  EXPECT_EQ(DiscToolTipText(DiscNodeFacts(odd.model, QModelIndex()), "x"), "");
}

TEST(DiscTreeWalk, AFailedTitleIsDrawnRed) {
  TFakeDiscTree t;
  MakeDisc(t);
  const QModelIndex film = t.Find("Film");
  EXPECT_FALSE(film.data(Qt::ForegroundRole).isValid());
  // The flag is set on the title behind the index with no call to tell the model, so the next
  // data() has to read it afresh. Before that the role gives no value, which leaves the colour to
  // the view.
  t.model.Title(film)->Corrupted = true;
  EXPECT_EQ(film.data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
}

TEST(DiscTreeWalk, ABluRayTitlesKeyIsTheLabelAndItsPlaylistFile) {
  TVscHdPlaylist playlist;
  playlist.PlaylistPath = "/media/disc/BDMV/PLAYLIST/00001.mpls";
  TDscrHdPlaylistWrapper title(2);
  title.SetPlaylist(&playlist);
  std::string asked;
  const auto label = [&](const std::string& path) {
    asked = path;
    return std::string("MY_DISC");
  };
  EXPECT_EQ(TitleKey(title, label), "MY_DISC, /media/disc/BDMV/PLAYLIST/00001.mpls");
  EXPECT_EQ(asked, playlist.PlaylistPath);
  TDscrHdPlaylistWrapper none(2);
  EXPECT_EQ(TitleKey(none, label), "") << "a title without its playlist has no key";
  // The playlist is a local that was only lent to the title, so it is detached before either of
  // them is destroyed.
  title.SetPlaylist(nullptr);
}

// The key stays as resume points were stored under it; log lines name the title without an
// empty label before it and name a lone clip by its clip file.
TEST(DiscTreeWalk, LogLinesNameABluRayTitleWithoutAnEmptyLabelOrTheStandInMarker) {
  // The key joins label and path with ", " even when the label is empty, while the shown name
  // leaves that out. For the third row the key is ", playlist./d/BDMV/CLIPINF/00007.clpi" and the
  // shown name loses both the ", " and the "playlist." before the path.
  const struct {
    const char* path;
    const char* volume;
    const char* key;
    const char* shown;
  } cases[] = {
      {"/d/BDMV/PLAYLIST/00001.mpls", "MY_DISC", "MY_DISC, /d/BDMV/PLAYLIST/00001.mpls",
       "MY_DISC, /d/BDMV/PLAYLIST/00001.mpls"},
      {"/d/BDMV/PLAYLIST/00001.mpls", "", ", /d/BDMV/PLAYLIST/00001.mpls", "/d/BDMV/PLAYLIST/00001.mpls"},
      {"playlist./d/BDMV/CLIPINF/00007.clpi", "", ", playlist./d/BDMV/CLIPINF/00007.clpi",
       "/d/BDMV/CLIPINF/00007.clpi"},
      {"playlist./d/BDMV/CLIPINF/00007.clpi", "L", "L, playlist./d/BDMV/CLIPINF/00007.clpi",
       "L, /d/BDMV/CLIPINF/00007.clpi"},
  };
  for (const auto& c : cases) {
    TVscHdPlaylist playlist;
    playlist.PlaylistPath = c.path;
    TDscrHdPlaylistWrapper title(2);
    title.SetPlaylist(&playlist);
    const auto label = [&](const std::string&) { return std::string(c.volume); };
    EXPECT_EQ(TitleKey(title, label), c.key);
    EXPECT_EQ(TitleLogName(title, label), c.shown);
    title.SetPlaylist(nullptr);
  }
  TDscrHdPlaylistWrapper none(2);
  EXPECT_EQ(TitleLogName(none, VolumeLabelOf), "");
}

class DiscTitleKeys : public test::TDvdDiscs {};

TEST_F(DiscTitleKeys, ADvdTitlesKeyNamesTheSourceTheTitleSetTheChainAndTheAngle) {
  for (const std::string& source : {VideoTs(), Iso()}) {
    SCOPED_TRACE(source);
    TDvdVsController c(source);
    ASSERT_EQ(c.ErrorStatus, 0);
    ASSERT_GT(c.Playlists.Count(), 0);
    // The last title is taken; the check on Count() above keeps this index from becoming -1. The
    // title belongs to the controller, which is declared first and so outlives the wrapper that
    // refers to it.
    TVscDvdVtst& t = *c.Playlists.Item(c.Playlists.Count() - 1);
    TDscrDvdPlaylistWrapper w(2);
    ASSERT_TRUE(w.AssignTitle(&t));
    const std::string key = TitleKey(w, [](const std::string&) { return std::string("LABEL"); });
    EXPECT_EQ(key, "LABEL, " + t.ProjectSourcePath() + ", " + t.PhysicalSourcePath + ", " +
                       std::to_string(t.LittleIndex) + ", " + std::to_string(int(t.Angle)));
    // Without these two checks the comparison above would also hold for empty paths, and the key
    // would not tell one source or title set from another.
    EXPECT_NE(t.ProjectSourcePath(), "");
    EXPECT_NE(t.PhysicalSourcePath, "");
  }
}

}  // namespace
}  // namespace zel
