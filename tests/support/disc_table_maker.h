#pragma once
// Whole discs for the title classification, written by our writers over one tiny ffmpeg clip
// copied as every stream: playlists name clips by number and give each play item its length,
// so a one-second clip stands for a feature of any length (the navigation files carry the
// times; the stream data is not read). One chapter mark per play item; index and movie
// objects as a disc holds them.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bluray/hd_index.h"
#include "bluray/movie_object_bdmv.h"
#include "support/disc_maker.h"

namespace zel::test {

struct TItemSpec {
  int clip;                      // stream and clip-information number
  double seconds;                // what the play item lasts
  uint8_t cc = 1;                // connection condition with the item before
  std::vector<int> angles = {};  // clips of the further angles
};

struct TPlaylistSpec {
  int number;
  std::vector<TItemSpec> items;
  bool audio = true;
};

inline std::string Number5(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%05d", n);
  return text;
}

// Writes the disc below root; answers the index path.
inline std::string WriteTableDisc(const std::filesystem::path& root, const TClipFacts& clip,
                                  const std::vector<TPlaylistSpec>& playlists, bool avchd) {
  const char* version = avchd ? "0100" : "0200";
  const std::string index = (root / "BDMV" / (avchd ? "INDEX.BDM" : "index.bdmv")).string();
  for (const char* folder : {"PLAYLIST", "CLIPINF", "STREAM"})
    std::filesystem::create_directories(root / "BDMV" / folder);
  std::set<int> clips;
  for (const TPlaylistSpec& pl : playlists)
    for (const TItemSpec& item : pl.items) {
      clips.insert(item.clip);
      clips.insert(item.angles.begin(), item.angles.end());
    }
  for (int n : clips) {
    TClipFacts facts = clip;
    facts.name = Number5(n);
    THdClipInformationFile info;
    FillClipInformation(info, facts, version);
    EXPECT_EQ(info.save(IndexToClipInfPath(index, facts.name)), 0);
    std::filesystem::copy_file(clip.file, IndexToStreamPath(index, facts.name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  THdIndex idx;
  idx.FTypeIndicator2 = version;
  for (const TPlaylistSpec& spec : playlists) {
    std::vector<TClipFacts> items;
    for (const TItemSpec& item : spec.items) {
      TClipFacts facts = clip;
      facts.name = Number5(item.clip);
      items.push_back(facts);
    }
    THdPlayList pl;
    FillPlayList(pl, items, version);
    for (size_t i = 0; i < spec.items.size(); ++i) {
      TPlayItem* item = pl.blkPlayList().PlayItems.Items(static_cast<int>(i));
      item->OutTime = item->InTime + static_cast<uint32_t>(spec.items[i].seconds * 45000 + 0.5);
      item->ConnectionCondition = spec.items[i].cc;
      if (!spec.audio) item->blkSTNTable.PrimaryAudioStreamEntries.Clear();
      for (int angle : spec.items[i].angles) item->AngleCollection.AddAngle(Number5(angle), "M2TS", 0);
    }
    pl.SetKeepAngles(true);
    EXPECT_EQ(pl.Save(IndexToPlayListPath(index, Number5(spec.number))), 0);
  }
  if (avchd) {
    TblkIndexExtensionData* ext = idx.FIndexExtensionData.AddBlock();
    ext->blkUIAppInfoAVCHD.AVCHDName = "Camera";
    for (const TPlaylistSpec& spec : playlists)
      ext->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit(Number5(spec.number), 1,
                                                                 static_cast<uint16_t>(spec.number));
  }
  EXPECT_EQ(idx.Save(index), 0);
  TMovieObjectBDMV movie;
  movie.FTypeIndicator2 = version;
  EXPECT_EQ(movie.Save((root / "BDMV" / (avchd ? "MOVIEOBJ.BDM" : "MovieObject.bdmv")).string()), 0);
  return index;
}

// Overwrites the four-letter type indicator a navigation file begins with.
inline void SpoilTypeIndicator(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << file;
  std::fwrite("JUNK", 1, 4, f);
  std::fclose(f);
}

// The copies a disc keeps in BDMV/BACKUP: index, movie objects, playlists and clip information.
inline void CopyToBackup(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path bdmv = root / "BDMV";
  fs::create_directories(bdmv / "BACKUP");
  for (const char* file : {"index.bdmv", "MovieObject.bdmv"})
    fs::copy_file(bdmv / file, bdmv / "BACKUP" / file, fs::copy_options::overwrite_existing);
  for (const char* folder : {"PLAYLIST", "CLIPINF"})
    fs::copy(bdmv / folder, bdmv / "BACKUP" / folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace zel::test
