// Discs made by our writers, as folders and as UDF images from genisoimage, classified by the
// HD discriminator against a table of what a viewer should be offered; durations and chapters
// of what is offered match libbluray's reading of the same disc.

#include <gtest/gtest.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bluray/hd_vs_controller.h"
#include "bluray/v2_hd_discriminator.h"
#include "bluray/vsc_hd_playlist.h"
#include "support/disc_table_maker.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TPlaylistSpec;

// Lengths in the tables are in seconds: 100 * kMin is 6000, while a bare 40 is 40 seconds.
constexpr double kMin = 60;

// One generated clip and one scratch folder serve the whole suite, so ffmpeg has to make the clip
// only once. Tests keep apart by writing their discs to folders of their own below dir_.
class DiscClassification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bd_set_debug_mask(0);
    dir_ = new fs::path(fs::temp_directory_path() / "zel_hd_discriminator");
    // The folder name is fixed, so leftovers of an interrupted run have to go first.
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    const fs::path file = *dir_ / "clip.ts";
    ASSERT_TRUE(test::MakeClip(file, 1)) << "ffmpeg must be installed";
    clip_ = new test::TClipFacts(test::ProbeClip(file, "00001", "eng"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete clip_;
  }

  // Packs a disc folder into an image and returns its path. Images share one folder beside the
  // discs, so name must be unique across the suite or one image replaces another. A failing
  // genisoimage is recorded with its output but does not stop the test at this point.
  static std::string Image(const fs::path& folder, const std::string& name) {
    const fs::path iso = *dir_ / "images" / (name + ".iso");
    fs::create_directories(iso.parent_path());
    int status = 0;
    const std::string out = test::RunCommand("genisoimage -quiet -udf -o " + test::Quote(iso.string()) + " " +
                                                 test::Quote(folder.string()) + " 2>&1",
                                             &status);
    EXPECT_EQ(status, 0) << out;
    return iso.string();
  }

  static fs::path* dir_;
  static test::TClipFacts* clip_;
};
fs::path* DiscClassification::dir_ = nullptr;
test::TClipFacts* DiscClassification::clip_ = nullptr;

// The playlist number of a title taken from the disc, "p" and the item of a part.
std::string NameOf(const TDscrHdPlaylistWrapper& w) {
  // Comes first because a part is named by its order, as in p0, and not by its file.
  if (w.KindSet.Contains(v2pkPart)) return "p" + std::to_string(w.PrivateOrder);
  const std::string& path = w.Playlist()->PlaylistPath;
  const size_t slash = path.find_last_of("/\\");
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cutting at the dot after the folders are gone turns 00002.mpls into 00002 and is not misled by
  // a dot in a folder name.
  return file.substr(0, file.find('.'));
}

// Writes a list as one line that the tables can hold: entries are separated by spaces and a holder
// shows its children in brackets, as in 00000 [p0 p1]. An empty list gives an empty text.
std::string Describe(const TDscrHdList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    const TDscrHdPlaylistWrapper* w = list.Entries(i);
    if (!out.empty()) out += " ";
    if (!w->isDummy()) {
      out += NameOf(*w);
      continue;
    }
    out += "[";
    for (int c = 0; c < w->GetChildCount(); ++c) out += (c ? " " : "") + NameOf(*w->Children(c));
    out += "]";
  }
  return out;
}

// Offered titles that play a playlist of the disc (not holders, not parts).
void DiscTitles(const TDscrHdList& list, std::vector<const TDscrHdPlaylistWrapper*>& out) {
  for (int i = 0; i < list.Count(); ++i) {
    const TDscrHdPlaylistWrapper* w = list.Entries(i);
    if (w->isDummy()) {
      for (int c = 0; c < w->GetChildCount(); ++c)
        if (!w->Children(c)->KindSet.Contains(v2pkPart)) out.push_back(w->Children(c));
    } else if (!w->KindSet.Contains(v2pkPart)) {
      out.push_back(w);
    }
  }
}

// A holder's version or angle labelled the default is its first child, the one Play starts.
void ExpectTheDefaultFirst(const TDscrHdList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const TDscrHdPlaylistWrapper* w = list.Entries(i);
    if (!w->isDummy()) continue;
    std::string texts;
    for (int c = 0; c < w->GetChildCount(); ++c) texts += w->Children(c)->KindSetToText + "; ";
    for (int c = 0; c < w->GetChildCount(); ++c) {
      const TDscrHdPlaylistWrapper* child = w->Children(c);
      if (!child->KindSet.Contains(v2pkVersion) && !child->KindSet.Contains(v2pkAngle)) continue;
      // Comparing the two truths checks both directions: the first child must say (default) and a
      // later one must not.
      EXPECT_EQ(child->KindSetToText.find("(default)") != std::string::npos, c == 0) << texts;
    }
  }
}

// main and bonuses hold the text expected from Describe. name also becomes the folder and image
// name, so it must be unique and usable in a path. avchd picks the layout to write and leaves out
// the comparison with libbluray.
struct TDiscCase {
  const char* name;
  bool avchd;
  std::vector<TPlaylistSpec> playlists;
  const char* main;
  const char* bonuses;
  EV2DiscriminatorTypeResultSet verdict;
};

std::vector<TDiscCase> DiscTable() {
  std::vector<TPlaylistSpec> seamless{{0, {}}};
  // Thirty items of three minutes add up to a 90-minute feature, expected as a single title. The
  // cast is needed because the conditional yields an int, which braces do not narrow to uint8_t.
  for (int i = 1; i <= 30; ++i)
    seamless[0].items.push_back({i, 3 * kMin, static_cast<uint8_t>(i == 1 ? 1 : 5)});
  // Some outcomes are not obvious. In movie the bonuses come longest first, and playlist 3 with
  // its 40-second items is offered nowhere. In episodes playlist 4 strings together the clips of
  // playlists 0 to 3, and the offer is one holder with four parts instead of four titles. In
  // angles both titles last 100 minutes and differ only in the middle clip, 2 or 3; in versions of
  // one length they share no clip at all, and the verdict is versions instead of angles.
  return {
      {"movie",
       false,
       {{0, {{1, 100 * kMin}}},
        {1, {{2, 2 * kMin}}},
        {2, {{3, 20 * kMin}}},
        {3, {{4, 40}, {5, 40}, {6, 40}}, false}},
       "00000",
       "00002 00001",
       {v2dtrMainTitle, v2dtrBonus}},
      {"seamless", false, seamless, "00000", "", {v2dtrMainTitle}},
      {"episodes",
       false,
       {{0, {{1, 25 * kMin}}},
        {1, {{2, 25 * kMin}}},
        {2, {{3, 25 * kMin}}},
        {3, {{4, 25 * kMin}}},
        {4, {{1, 25 * kMin}, {2, 25 * kMin}, {3, 25 * kMin}, {4, 25 * kMin}}}},
       "[p0 p1 p2 p3]",
       "",
       {v2dtrMainTitle}},
      {"angles",
       false,
       {{0, {{1, 10 * kMin}, {2, 80 * kMin, 5}, {4, 10 * kMin, 5}}},
        {1, {{1, 10 * kMin}, {3, 80 * kMin, 5}, {4, 10 * kMin, 5}}}},
       "[00000 00001]",
       "",
       {v2dtrMainTitle, v2dtrMultiAngle}},
      {"versions of one length",
       false,
       {{0, {{1, 100 * kMin}}}, {1, {{2, 100 * kMin}}}},
       "[00000 00001]",
       "",
       {v2dtrMainTitle, v2dtrMultiVersion}},
      {"avchd",
       true,
       {{0, {{1, 2 * kMin}}}, {1, {{2, 1 * kMin}, {3, 1 * kMin}}}},
       "00000 [p0 p1]",
       "",
       {v2dtrAvchd}},
  };
}

TEST_F(DiscClassification, DiscsOfTheTableAsFoldersAndImages) {
  for (const TDiscCase& c : DiscTable()) {
    SCOPED_TRACE(c.name);
    const fs::path folder = *dir_ / c.name;
    test::WriteTableDisc(folder, *clip_, c.playlists, c.avchd);
    // Both sources are prepared before the first pass, so the image is made from the folder as
    // just written.
    for (const std::string& source : {folder.string(), Image(folder, c.name)}) {
      SCOPED_TRACE(source);
      TV2HdDiscriminator d(source, {}, false, true);
      ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
      EXPECT_EQ(d.MissingFiles().Count(), 0);
      ASSERT_TRUE(d.Distribute(false, false, true));
      EXPECT_EQ(Describe(*d.MainFeatures()), c.main);
      EXPECT_EQ(Describe(*d.Bonuses()), c.bonuses);
      EXPECT_EQ(d.SlideShows()->Count(), 0);
      EXPECT_EQ(d.ResultType(), c.verdict) << DiscriminatorResultSetToText(d.ResultType());
      ExpectTheDefaultFirst(*d.MainFeatures());
      // What is offered lasts what the table says, with a chapter per play item.
      std::vector<const TDscrHdPlaylistWrapper*> offered;
      DiscTitles(*d.MainFeatures(), offered);
      DiscTitles(*d.Bonuses(), offered);
      // libbluray reads the folder even while the image is being tested, so both sources are
      // measured against the same reading.
      BLURAY* bd = c.avchd ? nullptr : bd_open(folder.c_str(), nullptr);
      for (const TDscrHdPlaylistWrapper* w : offered) {
        // DiscTitles has left out the parts, whose names such as p0 would make stoi throw; 00002
        // reads as 2.
        const int number = std::stoi(NameOf(*w));
        const TPlaylistSpec* spec = nullptr;
        for (const TPlaylistSpec& p : c.playlists)
          if (p.number == number) spec = &p;
        ASSERT_NE(spec, nullptr) << number;
        double seconds = 0;
        for (const test::TItemSpec& item : spec->items) seconds += item.seconds;
        EXPECT_NEAR(w->GetDurationInSeconds(), seconds, 0.001) << number;
        EXPECT_EQ(w->Playlist()->ChaptersOverview.Count(), static_cast<int>(spec->items.size()));
        if (!bd) continue;
        BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, static_cast<uint32_t>(number), 0);
        ASSERT_NE(info, nullptr);
        // libbluray counts 90000 ticks a second, so times 100 over 9 gives microseconds: 90000
        // becomes 1000000. Multiplying first leaves a single rounding down at the end.
        EXPECT_EQ(static_cast<int64_t>(info->duration * 100 / 9), w->Duration);
        EXPECT_EQ(info->chapter_count, static_cast<uint32_t>(spec->items.size()));
        bd_free_title_info(info);
      }
      if (bd) bd_close(bd);
    }
  }
}

TEST_F(DiscClassification, DamagedCopiesListWhatWasLost) {
  // Clip 3 is played by playlist 2 alone, so losing its stream or its clip information costs the
  // same title as cutting 00002.mpls. Playlist 3 plays clip 4 and stays, which is why the bonuses
  // come out as 00003 00001 in the three cases.
  const std::vector<TPlaylistSpec> movie{
      {0, {{1, 100 * kMin}}}, {1, {{2, 2 * kMin}}}, {2, {{3, 20 * kMin}}}, {3, {{4, 30 * kMin}}}};
  // Exactly one of remove, truncate and spoil is set per case; the path built below relies on at
  // least one of them.
  struct TDamage {
    const char* name;
    const char* remove;    // below BDMV
    const char* truncate;  // below BDMV, cut to 40 bytes
    const char* spoil;     // below BDMV, its type indicator overwritten
    const char* bonuses;
    const char* why = "";  // what the missing-files entry says besides the file
  };
  const TDamage cases[] = {
      {"stream missing", "STREAM/00003.m2ts", nullptr, nullptr, "00003 00001"},
      {"playlist cut", nullptr, "PLAYLIST/00002.mpls", nullptr, "00003 00001"},
      {"clip information damaged", nullptr, nullptr, "CLIPINF/00003.clpi", "00003 00001",
       "its clip information is damaged"},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = *dir_ / "damaged" / c.name;
    test::WriteTableDisc(folder, *clip_, movie, false);
    const fs::path hurt = folder / "BDMV" / (c.remove ? c.remove : c.truncate ? c.truncate : c.spoil);
    if (c.remove) fs::remove(hurt);
    // The first 40 bytes remain, type indicator included, so the loss has to be noticed further
    // into the file.
    if (c.truncate) fs::resize_file(hurt, 40);
    if (c.spoil) test::SpoilTypeIndicator(hurt);
    for (const std::string& source : {folder.string(), Image(folder, std::string("damaged_") + c.name)}) {
      SCOPED_TRACE(source);
      TV2HdDiscriminator d(source, {}, false, true);
      ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
      bool listed = false;
      // File and reason must stand in the same entry. Only the bare file name is looked for,
      // because a folder and an image spell the path before it differently.
      for (int i = 0; i < d.MissingFiles().Count(); ++i)
        listed = listed || (d.MissingFiles()[i].find(hurt.filename().string()) != std::string::npos &&
                            d.MissingFiles()[i].find(c.why) != std::string::npos);
      EXPECT_TRUE(listed) << "missing files: " << d.MissingFiles().Text();
      // A file inside an image is named by its path in the image, with the image's "\".
      if (source != folder.string()) {
        for (int i = 0; i < d.MissingFiles().Count(); ++i)
          EXPECT_EQ(d.MissingFiles()[i].rfind("\\BDMV\\", 0), 0u) << d.MissingFiles()[i];
      }
      ASSERT_TRUE(d.Distribute(false, false, true));
      EXPECT_EQ(Describe(*d.MainFeatures()), "00000");
      EXPECT_EQ(Describe(*d.Bonuses()), c.bonuses);
    }
  }
}

TEST_F(DiscClassification, DamagedFilesAreReadFromTheirBackup) {
  const std::vector<TPlaylistSpec> movie{{0, {{1, 100 * kMin}}},
                                         {1, {{2, 2 * kMin}}},
                                         {2, {{3, 20 * kMin}}},
                                         {3, {{4, 40}, {5, 40}, {6, 40}}, false}};
  const char* const files[] = {"index.bdmv", "MovieObject.bdmv", "PLAYLIST/00000.mpls", "CLIPINF/00001.clpi"};
  for (const char* file : files) {
    for (const bool backupToo : {false, true}) {
      // For a name without a slash find gives npos, and npos + 1 wraps to 0, so the whole name is
      // kept. PLAYLIST/00000.mpls becomes 00000.mpls_main or 00000.mpls_both, giving each
      // combination its own folder and image.
      const std::string name =
          std::string(file).substr(std::string(file).find('/') + 1) + (backupToo ? "_both" : "_main");
      SCOPED_TRACE(name);
      const fs::path folder = *dir_ / "backup" / name;
      test::WriteTableDisc(folder, *clip_, movie, false);
      // The copy has to be made while the files are still intact, or the backup would carry the
      // damage too.
      test::CopyToBackup(folder);
      test::SpoilTypeIndicator(folder / "BDMV" / file);
      if (backupToo) test::SpoilTypeIndicator(folder / "BDMV" / "BACKUP" / file);
      const std::string lostName = fs::path(file).filename().string();
      for (const std::string& source : {folder.string(), Image(folder, "backup_" + name)}) {
        SCOPED_TRACE(source);
        TV2HdDiscriminator d(source, {}, false, true);
        bool listed = false;
        for (int i = 0; i < d.MissingFiles().Count(); ++i)
          listed = listed || d.MissingFiles()[i].find(lostName) != std::string::npos;
        if (!backupToo) {
          // The whole backup stands in: the disc is offered as if nothing were damaged.
          ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
          EXPECT_EQ(d.MissingFiles().Count(), 0) << d.MissingFiles().Text();
          ASSERT_TRUE(d.Distribute(false, false, true));
          EXPECT_EQ(Describe(*d.MainFeatures()), "00000");
          EXPECT_EQ(Describe(*d.Bonuses()), "00002 00001");
          continue;
        }
        EXPECT_TRUE(listed) << d.MissingFiles().Text();
        if (lostName == "index.bdmv" || lostName == "MovieObject.bdmv") {
          EXPECT_NE(d.ErrorCode(), 0);  // no disc without them
          continue;
        }
        ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
        // Clip 1 is used by playlist 0 alone, so losing either the playlist or the clip
        // information removes 00000, and the 20-minute 00002 moves up from the bonuses.
        ASSERT_TRUE(d.Distribute(false, false, true));
        // The feature is lost with its file; the rest of the disc is still offered.
        EXPECT_EQ(Describe(*d.MainFeatures()), "00002");
      }
    }
  }
}

// One feature offered twice on the same clips, once with a second angle in its play items:
// the angle is not a copy of the other, so the title that has it stays and carries it.
TEST_F(DiscClassification, ATitleWithMoreAnglesIsNoDuplicate) {
  const fs::path folder = *dir_ / "angle_copy";
  // 800 and 801 play clips 1 and 2 in the same order; the fourth field gives 801 clip 3 as a
  // second angle beside clip 2. 802 is a shorter title on a clip of its own.
  test::WriteTableDisc(folder, *clip_,
                       {{800, {{1, 50 * kMin}, {2, 50 * kMin, 5}}},
                        {801, {{1, 50 * kMin}, {2, 50 * kMin, 5, {3}}}},
                        {802, {{4, 20 * kMin}}}},
                       false);
  for (const std::string& source : {folder.string(), Image(folder, "angle_copy")}) {
    SCOPED_TRACE(source);
    TV2HdDiscriminator d(source, {}, false, true);
    ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
    ASSERT_TRUE(d.Distribute(false, false, true));
    std::vector<const TDscrHdPlaylistWrapper*> offered;
    DiscTitles(*d.MainFeatures(), offered);
    DiscTitles(*d.Bonuses(), offered);
    const TDscrHdPlaylistWrapper* withAngles = nullptr;
    for (const TDscrHdPlaylistWrapper* w : offered)
      if (NameOf(*w) == "00801") withAngles = w;
    ASSERT_NE(withAngles, nullptr) << Describe(*d.MainFeatures()) << " / " << Describe(*d.Bonuses());
    // Both stay within reach as versions, the default first.
    EXPECT_EQ(Describe(*d.MainFeatures()), "[00800 00801]");
    ExpectTheDefaultFirst(*d.MainFeatures());
    const TVscHdPlaylist& title = *withAngles->Playlist();
    ASSERT_EQ(title.PlayItems.Count(), 2);
    // Angles lists the additional clips only, so the plain item has 0 and the item with a second
    // angle has 1, where libbluray counts the main clip too and reports 2.
    EXPECT_EQ(title.PlayItems.Item(0)->Angles.Count(), 0);
    ASSERT_EQ(title.PlayItems.Item(1)->Angles.Count(), 1);
    EXPECT_EQ(title.PlayItems.Item(1)->Angles.Item(0)->ClipinformationFileName, "00003");
    // libbluray reads the same two angles from the disc.
    if (source != folder.string()) continue;
    BLURAY* bd = bd_open(folder.c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, 801, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->angle_count, 2u);
    bd_free_title_info(info);
    bd_close(bd);
  }
}

// However the path to a disc is written, the disc has one name.
TEST_F(DiscClassification, TheNameDoesNotDependOnHowThePathIsWritten) {
  const fs::path folder = *dir_ / "named" / "case01";
  test::WriteTableDisc(folder, *clip_, {{0, {{1, 100 * kMin}}}}, false);
  const fs::path before = fs::current_path();
  // The relative paths below start from the parent of the disc folder. The working directory
  // belongs to the whole process, hence the restore at the end.
  fs::current_path(folder.parent_path());
  const char* const paths[] = {"case01/BDMV/index.bdmv", "case01", "case01/",
                               "./case01/BDMV/../BDMV/index.bdmv", "case01/BDMV"};
  std::vector<std::string> sources(std::begin(paths), std::end(paths));
  sources.push_back((folder / "BDMV" / "index.bdmv").string());
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    TV2HdDiscriminator d(source, {}, false, true);
    ASSERT_EQ(d.ErrorCode(), 0) << d.ErrorText();
    ASSERT_TRUE(d.Distribute(false, false, true));
    // The name is that of the folder holding BDMV, even if the path ends in BDMV, a slash or the
    // index file.
    EXPECT_EQ(d.name(), "case01");
  }
  fs::current_path(before);
}

TEST_F(DiscClassification, WithoutAnIndexThereIsNoDisc) {
  const fs::path folder = *dir_ / "noindex";
  test::WriteTableDisc(folder, *clip_, {{0, {{1, 100 * kMin}}}}, false);
  fs::remove(folder / "BDMV" / "index.bdmv");
  // Opened at its BDMV folder, so that no other disc around it is taken instead.
  TV2HdDiscriminator d((folder / "BDMV").string(), {}, false, true);
  EXPECT_NE(d.ErrorCode(), 0);
  EXPECT_NE(d.ErrorText().find("index"), std::string::npos) << d.ErrorText();
  // A failed opening leaves no controller, yet Distribute may still be called: it returns false,
  // and the result type contains the error verdict.
  EXPECT_EQ(d.Controller(), nullptr);
  EXPECT_FALSE(d.Distribute(false, false, true));
  EXPECT_TRUE(d.ResultType().Contains(v2dtrError));
}

}  // namespace
}  // namespace zel
