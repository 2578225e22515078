/*
 * Checks which file names an extension table accepts and the filter text it builds for a file
 * dialog. That text is a list of description|patterns pairs joined by bars. Some tests read the
 * shared built-in table; those that change or fully spell out a table fill their own with
 * SmallTable. The last test passes a translation through a file and back, to show that
 * descriptions are translated when the text is built.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/extension_filter.h"
#include "foundation/localiser.h"

namespace zel {
namespace {

TEST(ExtensionFilter, BuiltinTableMatchesNamesWhateverTheirCase) {
  const TExtensionFilter& f = default_extension_filter();
  // These totals, like the texts expected of the built-in table further down, have to be updated
  // whenever an extension or group is added to it.
  EXPECT_EQ(f.group_count(), 21);
  EXPECT_EQ(f.ext_count(), 86);
  struct Case {
    const char* name;
    bool any;
    bool audio;  // Matches with the kinds {3}
  };
  // Only the part after the last dot of the file name counts. A dot in a directory name gives no
  // extension, "movie." has an empty one, and "movie.mkv.part" is judged by "part". Both answers
  // are compared as one pair, so a failure shows which of the two went wrong.
  for (const Case& c :
       {Case{"C:\\films\\movie.MKV", true, false}, Case{"/films/MOVIE.Mkv", true, false},
        Case{"clip.WEBM", true, false}, Case{"old.DIVX", true, false}, Case{"song.OGG", true, true},
        Case{"song.rm", true, true}, Case{"clip.ogm", true, false}, Case{"track.FLAC", true, true},
        Case{"/films.d/movie", false, false}, Case{"movie", false, false}, Case{"movie.", false, false},
        Case{"movie.mkv.part", false, false}, Case{"list.QARPLAYLIST", true, false}})
    EXPECT_EQ(std::make_pair(f.Matches(c.name), f.Matches(c.name, TExtensionTypes{EXT_AUDIO}, nullptr)),
              std::make_pair(c.any, c.audio))
        << c.name;
  // One extension can be of several kinds, which is why "song.ogg" passes both with and without
  // the audio restriction.
  EXPECT_TRUE(f.GetExtensionTypes("a.ogg") == (TExtensionTypes{EXT_VIDEO, EXT_AUDIO}));
  EXPECT_TRUE(f.GetExtensionTypes("a.unknown").Empty());
}

TEST(ExtensionFilter, PatternsWithWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star needs at least one character, so "mp*" takes mp3 but not mp, and "*" refuses an empty
  // extension. Without wildcards the whole extension must match, not just its beginning.
  for (const Case& c : {Case{"mp*", "a.mp3", true}, Case{"mp*", "a.MPEG", true}, Case{"mp*", "a.mp", false},
                        Case{"?v?", "a.avi", true}, Case{"?v?", "a.av", false}, Case{"*", "a.x", true},
                        Case{"*", "a.", false}, Case{"ts", "a.tsx", false}, Case{"tsx", "a.ts", false}})
    EXPECT_EQ(ExtensionMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// Only the address matters: it is the key under which the audio group is registered and later
// found.
int gAudioKey;

// Two groups, a grouped entry without description, two entries without group.
void SmallTable(TExtensionFilter& f) {
  // The table keeps the groups; these pointers are only passed on so that each entry joins its
  // group. The order of the calls matters, since unsorted filter texts list entries in this order.
  TExtensiongroup* video = f.RegisterExtensiongroup("Video", nullptr);
  TExtensiongroup* audio = f.RegisterExtensiongroup("Audio", &gAudioKey);
  f.RegisterExtension("mkv", "MKV video", {EXT_VIDEO}, video, false);
  f.RegisterExtension("AVI", "", {EXT_VIDEO}, video, false);
  f.RegisterExtension("mp3", "MP3 audio", {EXT_AUDIO}, audio, false);
  f.RegisterExtension("xyz", "Other files", {}, nullptr, false);
  f.RegisterExtension("srt", "Subtitles", {EXT_SUBTITLES}, nullptr, false);
  f.RegisterExtension("abc", "", {EXT_STILL_PICTURE}, nullptr, false);
}

TEST(ExtensionFilter, FilterTextOfASmallTable) {
  TExtensionFilter f;
  SmallTable(f);
  struct Case {
    TExtensionTypes types;
    TFilterSortType sort;
    TFilterOptions options;
    const void* opaque;
    std::string text;
  };
  // Entries registered without kinds, like xyz, are listed whichever kinds are asked for. An empty
  // set of kinds does not mean everything: the second case leaves out srt. An entry without
  // description falls back to its group's name, and without a group to its extension, as in "abc
  // files". A key as last argument keeps just that group, so xyz disappears from the third case.
  const Case cases[] = {
      {{EXT_VIDEO, EXT_AUDIO},
       fstBoth,
       kAllFilterOptions,
       nullptr,
       "All supported files|*.AVI; *.mkv; *.mp3; *.xyz|Audio (*.mp3)|*.mp3|Other files (*.xyz)|*.xyz|"
       "Video (*.AVI; *.mkv)|*.AVI; *.mkv|Any files (*.*)|*.*"},
      {{},
       fstNone,
       FilterOption(foIncludeAll),
       nullptr,
       "All supported files|*.mkv; *.AVI; *.mp3; *.xyz; *.abc|MKV video|*.mkv|Video|*.AVI|MP3 audio|*.mp3|"
       "Other files|*.xyz|abc files|*.abc"},
      {{EXT_AUDIO},
       fstDescription,
       FilterOption(foCompactByGroup) | FilterOption(foIncludeAnyFiles),
       &gAudioKey,
       "Audio|*.mp3|Any files|*.*"},
      {{EXT_SUBTITLES},
       fstExtension,
       FilterOption(foIncludeExtension),
       nullptr,
       "Other files (*.xyz)|*.xyz|Subtitles (*.srt)|*.srt"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.BuildExtFilter(c.types, c.sort, c.options, c.opaque), c.text);
}

TEST(ExtensionFilter, BuiltinFilterListsTheKindsAsked) {
  const TExtensionFilter& f = default_extension_filter();
  const std::string all =
      f.BuildExtFilter({EXT_VIDEO, EXT_AUDIO, EXT_PLAYLIST}, fstBoth, kAllFilterOptions, nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(all.rfind("All supported files|*.3gp; *.aac; ", 0), 0u) << all.substr(0, 80);
  EXPECT_TRUE(all.ends_with("|Any file (*.*)|*.*")) << all;
  EXPECT_NE(all.find("|AVI (Audio Video Interleave) (*.avi)|*.avi|AviSynth script (*.avs)|*.avs|"
                     "Blu-ray/AVCHD (*.BDM; *.bdmv; *.iso)|"),
            std::string::npos);
  EXPECT_NE(all.find("|Playlist files (*.m3u; *.QarPlaylist)|"), std::string::npos);
  EXPECT_EQ(all.find("Chapter file"), std::string::npos);

  // With no kinds given, subtitles, playlists and chapter files stay out and have to be asked for
  // by name.
  const std::string defaults = f.BuildExtFilter({}, fstNone, FilterOption(foCompactByGroup), nullptr);
  EXPECT_NE(defaults.find("Still Image files|"), std::string::npos);
  EXPECT_NE(defaults.find("Audio files|"), std::string::npos);
  for (const char* absent : {"subtitles", "Playlist files", "Chapter file"})
    EXPECT_EQ(defaults.find(absent), std::string::npos) << absent;
}

TEST(ExtensionFilter, RegisteringAnExistingExtension) {
  TExtensionFilter f;
  SmallTable(f);
  // The argument type picks the lookup: text searches by group name, ignoring case, and a pointer
  // searches by the key given at registration.
  TExtensiongroup* video = f.FindExtensiongroup(std::string_view("VIDEO"));
  TExtensiongroup* audio = f.FindExtensiongroup(&gAudioKey);
  ASSERT_TRUE(video && audio);
  // The last argument decides what happens to a known extension. With false the old entry stays as
  // it is; with true it is replaced and moves to the new group, so the counts go from 2 and 1 to 1
  // and 2.
  f.RegisterExtension("MKV", "Changed", {EXT_AUDIO}, audio, false);
  EXPECT_EQ(f.FindExtensionEntry("mkv")->Description, "MKV video");
  EXPECT_EQ(std::make_pair(video->Count, audio->Count), std::make_pair(2, 1));
  f.RegisterExtension("MKV", "Changed", {EXT_AUDIO}, audio, true);
  EXPECT_EQ(f.FindExtensionEntry("mkv")->Extensiongroup, audio);
  EXPECT_EQ(std::make_pair(video->Count, audio->Count), std::make_pair(1, 2));
  EXPECT_EQ(f.GetGroupList(1).size(), 2u);
  // Disabling leaves the entry in the table but takes it out of matching.
  f.FindExtensionEntry("mp3")->Enabled = false;
  EXPECT_FALSE(f.Matches("song.mp3"));
  // Removing a group does not remove its entries: mkv stays findable, now without a group. The
  // audio pointer is not used after this point.
  f.UnregisterExtensiongroup(&gAudioKey);
  EXPECT_EQ(f.group_count(), 1);
  EXPECT_EQ(f.FindExtensionEntry("MKV")->Extensiongroup, nullptr);
  f.UnregisterExtension("mkv");
  EXPECT_EQ(f.FindExtensionEntry("mkv"), nullptr);
  // The mkv entry had left the video group earlier, so removing it must not lower this count
  // again; AVI is the one that remains.
  EXPECT_EQ(video->Count, 1);
}

TEST(ExtensionFilter, DescriptionsFollowTheLanguageInUse) {
  TLocaliser loc;
  // Automatic loading is switched off so that only the file written below can supply translations.
  loc.Fauto_load = false;
  for (auto [english, french] : {std::pair{"Audio files", "Fichiers audio"}, {"Any file", "Tout fichier"}}) {
    TStored_string* s = loc.in_code().Find_or_add(english);
    // The text is stored with the current revision beside it, so that the translation is recorded
    // as made for this version of the English string.
    s->Setlocale(french);
    s->Setlocale_rev(loc.Frevision);
  }
  // The process id in the name keeps test runs going on at the same time from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("Qar_Filtre" + std::to_string(getpid()) + ".ini")).string();
  TLocale_file file(&loc);
  file.SetFQfile_name(path);
  file.FLCID = 0x040C;
  ASSERT_TRUE(file.Save());
  // Drops the translations from memory, so the French text seen later must have come from the
  // file.
  loc.clear_localisation();
  const TExtensionFilter& f = default_extension_filter();
  const auto options = FilterOption(foCompactByGroup) | FilterOption(foIncludeAnyFiles);
  EXPECT_NE(f.BuildExtFilter({EXT_AUDIO}, fstNone, options, nullptr).find("|Audio files|"),
            std::string::npos);
  // The filter object is the same before and after loading; only the language changed, so the
  // table cannot be holding finished texts.
  ASSERT_TRUE(loc.load_translation_file(path));
  const std::string french = f.BuildExtFilter({EXT_AUDIO}, fstNone, options, nullptr);
  EXPECT_NE(french.find("|Fichiers audio|*.m4a; "), std::string::npos) << french;
  EXPECT_TRUE(french.ends_with("|Tout fichier|*.*")) << french;
  loc.restore_original();
  EXPECT_NE(f.BuildExtFilter({EXT_AUDIO}, fstNone, options, nullptr).find("|Audio files|"),
            std::string::npos);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zel
