/*
 * Keeps a list of file extensions, each with a description, a set of types and an optional group,
 * and uses it both to classify file names and to build the rows of a file-selection filter.
 * Entries and groups are held through unique_ptr, so a pointer handed out survives growth of the
 * lists but not removal of its item or Clear; an entry only borrows its group. Registration and
 * lookup compare whole names without ASCII case, while file names are tested against the entries
 * as patterns, in registration order. BuildExtFilterItems makes the rows and BuildExtFilter joins
 * them into one text. A shared filter is filled from a built-in table on first use.
 */
#include "foundation/extension_filter.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/localiser.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Folds A to Z only; other letters, accented ones included, must match exactly.
char16_t LowerUnit(char16_t c) {
  return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
}

// Gives -1, 0 or 1, so the one function serves both as sort order and as equality test. SortUnique
// needs the two to agree, because it removes only neighbours.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::string la = AsciiLowerCase(a), lb = AsciiLowerCase(b);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// An entry registered without types is offered whatever types are asked for. FirstMatch is
// stricter: there such an entry has to pass the type test like the others.
bool Listed(const TExtensionEntry& e, const TExtensionTypes& t) {
  return e.ExtensionTypes.Empty() || e.ExtensionTypes.Intersects(t);
}

// Sorted lists keep one of equal extensions.
void SortUnique(std::vector<std::string>& exts) {
  // The stable sort keeps equal extensions in their incoming order, and unique keeps the first of
  // each run, so the earliest spelling survives: TS, avi, ts becomes avi, TS.
  std::stable_sort(exts.begin(), exts.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  exts.erase(std::unique(exts.begin(), exts.end(),
                         [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }),
             exts.end());
}

// Turns mkv and webm into "*.mkv; *.webm"; an empty list gives an empty mask.
std::string JoinMasks(const std::vector<std::string>& exts) {
  std::string mask;
  for (const auto& e : exts) {
    if (!mask.empty()) mask += "; ";
    mask += "*." + e;
  }
  return mask;
}

}  // namespace

// Compares the pattern with the text after the last dot; a name without a dot never matches. For
// "clip.MKV" the pattern m?v succeeds: m equals M, ? takes K, v equals V, and both end together.
// For "a.tar.gz" only gz is compared, so a pattern tar.gz cannot match it.
bool ExtensionMatches(std::string_view pattern, std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Working in UTF-16 units lets ? stand for an accented letter that takes several UTF-8 bytes. A
  // character stored as a surrogate pair needs two question marks.
  const std::u16string p = Utf8ToUtf16(pattern);
  const std::u16string t = Utf8ToUtf16(fileName.substr(dot + 1));
  size_t i = 0, j = 0;
  while (true) {
    // Both end tests come before any indexing, so p[i] and t[j] below are always in range.
    if (i == p.size() && j == t.size()) return true;
    if (i == p.size() || j == t.size()) return false;
    // Accepts the rest of the extension at once, so pattern text after the star is not looked at:
    // m2* matches m2ts as soon as the t is reached.
    if (p[i] == u'*') return true;
    if (p[i] != u'?' && LowerUnit(p[i]) != LowerUnit(t[j])) return false;
    ++i, ++j;
  }
}

// Both lists go together, since entries hold plain pointers to the groups. Pointers obtained
// earlier are invalid afterwards; the label strings are left alone.
void TExtensionFilter::Clear() {
  FExtensionList.clear();
  FExtensiongroup.clear();
}

int TExtensionFilter::CompareNames(std::string_view a, std::string_view b) const {
  return CompareNoCase(a, b);
}

// Reuses a group found by its key, or failing that by its description, and then overwrites both
// fields. A known key with a new description therefore renames the group, and a known description
// with a null key removes the old key. Entries already in the group stay in it, because the object
// is the same.
TExtensiongroup* TExtensionFilter::RegisterExtensiongroup(const std::string& description,
                                                          const void* opaque) {
  TExtensiongroup* g = opaque ? FindExtensiongroup(opaque) : nullptr;
  if (!g) g = FindExtensiongroup(std::string_view(description));
  if (!g) g = FExtensiongroup.emplace_back(std::make_unique<TExtensiongroup>()).get();
  g->Description = description;
  g->Opaque = opaque;
  return g;
}

// Null means "no key", so it finds nothing, even though groups may have been registered without
// one.
TExtensiongroup* TExtensionFilter::FindExtensiongroup(const void* opaque) const {
  if (!opaque) return nullptr;
  for (const auto& g : FExtensiongroup)
    if (g->Opaque == opaque) return g.get();
  return nullptr;
}

TExtensiongroup* TExtensionFilter::FindExtensiongroup(std::string_view description) const {
  for (const auto& g : FExtensiongroup)
    if (CompareNames(g->Description, description) == 0) return g.get();
  return nullptr;
}

void TExtensionFilter::UnregisterExtensiongroup(const TExtensiongroup* group) {
  // Entries outlive their group and become ungrouped; without this pass they would point to a
  // destroyed object.
  for (auto& e : FExtensionList)
    if (e->Extensiongroup == group) e->Extensiongroup = nullptr;
  std::erase_if(FExtensiongroup, [group](const auto& g) { return g.get() == group; });
}

// Unlike the lookup by key, null is compared as it is here and removes every group that has no
// key, which includes the built-in ones.
void TExtensionFilter::UnregisterExtensiongroup(const void* opaque) {
  // Matches are collected first because each removal erases from the vector being walked. The
  // typed pointer then selects the overload that takes a group, not this one again.
  std::vector<const TExtensiongroup*> gone;
  for (const auto& g : FExtensiongroup)
    if (g->Opaque == opaque) gone.push_back(g.get());
  for (const auto* g : gone) UnregisterExtensiongroup(g);
}

// The description is not read once removal starts, so it may be a view of the name of a group that
// is about to be destroyed.
void TExtensionFilter::UnregisterExtensiongroup(std::string_view description) {
  std::vector<const TExtensiongroup*> gone;
  for (const auto& g : FExtensiongroup)
    if (CompareNames(g->Description, description) == 0) gone.push_back(g.get());
  for (const auto* g : gone) UnregisterExtensiongroup(g);
}

// Each name has at most one entry: a second registration is ignored unless replaceExisting is set,
// in which case the same object is refilled and keeps its place in the order and its Enabled
// state. The group is borrowed and should belong to this filter, since only its own unregistering
// clears the pointer.
void TExtensionFilter::RegisterExtension(const std::string& extension, const std::string& description,
                                         TExtensionTypes types, TExtensiongroup* group,
                                         bool replaceExisting) {
  if (extension.empty()) return;
  TExtensionEntry* e = FindExtensionEntry(extension);
  if (e) {
    if (!replaceExisting) return;
    // Leaves the old group before joining the new one, so Count follows the entries that point to
    // it. Replacing within one group of 5 goes to 4 and back to 5.
    if (e->Extensiongroup) --e->Extensiongroup->Count;
  } else {
    e = FExtensionList.emplace_back(std::make_unique<TExtensionEntry>()).get();
  }
  e->Extension = extension;
  e->Description = description;
  e->ExtensionTypes = types;
  e->Extensiongroup = group;
  if (group) ++group->Count;
}

void TExtensionFilter::UnregisterExtension(std::string_view extension) {
  for (auto it = FExtensionList.begin(); it != FExtensionList.end(); ++it) {
    if (CompareNames((*it)->Extension, extension) != 0) continue;
    // The count has to be lowered while the entry still exists to name its group.
    if ((*it)->Extensiongroup) --(*it)->Extensiongroup->Count;
    FExtensionList.erase(it);
    return;
  }
}

// Compares literally, without wildcards: m2* and m2ts are two separate entries, and looking up
// m2ts does not find m2*.
TExtensionEntry* TExtensionFilter::FindExtensionEntry(std::string_view extension) const {
  for (const auto& e : FExtensionList)
    if (CompareNames(e->Extension, extension) == 0) return e.get();
  return nullptr;
}

// A bad index raises EListError here, whereas GetGroupList accepts one and gives it a meaning.
TExtensionEntry* TExtensionFilter::GetExtensionEntry(int index) const {
  if (index < 0 || index >= ext_count())
    Raise<EListError>(fmt::format("List index out of bounds ({})", index));
  return FExtensionList[size_t(index)].get();
}

TExtensiongroup* TExtensionFilter::GetExtensiongroup(int index) const {
  if (index < 0 || index >= group_count())
    Raise<EListError>(fmt::format("List index out of bounds ({})", index));
  return FExtensiongroup[size_t(index)].get();
}

// An index outside the group list, such as -1, selects all entries, grouped or not. The list holds
// borrowed pointers in registration order.
TExtensionEntryList TExtensionFilter::GetGroupList(int index) const {
  const TExtensiongroup* g =
      index >= 0 && index < group_count() ? FExtensiongroup[size_t(index)].get() : nullptr;
  TExtensionEntryList list;
  for (const auto& e : FExtensionList)
    if (!g || e->Extensiongroup == g) list.push_back(e.get());
  return list;
}

// The common search behind GetExtensionTypes and the Matches overloads. The earliest registered
// entry that passes all tests wins, so a wildcard registered before a plain extension hides it.
// Null types skips the type test; anyGroup or a null key skips the group test, and otherwise
// ungrouped entries fail it.
const TExtensionEntry* TExtensionFilter::FirstMatch(std::string_view fileName, const TExtensionTypes* types,
                                                    const void* groupOpaque, bool anyGroup) const {
  for (const auto& e : FExtensionList) {
    // A disabled entry is passed over without ending the search, so a later pattern may still
    // match the name.
    if (!e->Enabled || !ExtensionMatches(e->Extension, fileName)) continue;
    if (!anyGroup && groupOpaque && !(e->Extensiongroup && e->Extensiongroup->Opaque == groupOpaque))
      continue;
    if (types && !e->ExtensionTypes.Intersects(*types)) continue;
    return e.get();
  }
  return nullptr;
}

// Only the first matching entry counts; types of later matches are not merged in. An empty result
// means either no match or an entry without types, and Matches tells the two apart.
TExtensionTypes TExtensionFilter::GetExtensionTypes(std::string_view fileName) const {
  const TExtensionEntry* e = FirstMatch(fileName, nullptr, nullptr, true);
  return e ? e->ExtensionTypes : TExtensionTypes();
}

bool TExtensionFilter::Matches(std::string_view fileName) const {
  return FirstMatch(fileName, nullptr, nullptr, true) != nullptr;
}

bool TExtensionFilter::Matches(std::string_view fileName, const void* groupOpaque) const {
  return FirstMatch(fileName, nullptr, groupOpaque, false) != nullptr;
}

bool TExtensionFilter::Matches(std::string_view fileName, TExtensionTypes types,
                               const void* groupOpaque) const {
  return FirstMatch(fileName, &types, groupOpaque, false) != nullptr;
}

// Collects the rows first, sorts them, and only then adds the "all" row in front and the "any
// file" row at the end, so sorting cannot move those two.
std::vector<TFileTypeItem> TExtensionFilter::BuildExtFilterItems(TExtensionTypes types, TFilterSortType sort,
                                                                 TFilterOptions options,
                                                                 const void* groupOpaque) const {
  // An empty request stands for types 1 to 4; an entry that has only other types appears when its
  // type is asked for by name.
  const TExtensionTypes t = types.Empty() ? TExtensionTypes{1, 2, 3, 4} : types;
  const bool includeAll = options & FilterOption(foIncludeAll);
  const bool withExt = options & FilterOption(foIncludeExtension);
  const bool sortDescriptions = sort == fstBoth || sort == fstDescription;
  const bool sortExtensions = sort == fstBoth || sort == fstExtension;

  std::vector<TFileTypeItem> pairs;  // translated description and mask
  std::vector<std::string> all;
  // Records the row and, when an "all" row is wanted, the bare extension, so that row covers
  // exactly what is listed.
  auto addEntry = [&](const std::string& label, const std::string& ext) {
    pairs.push_back({label, "*." + ext});
    if (includeAll) all.push_back(ext);
  };

  // Compact form gives one row per group with its masks joined, for example "*.mkv; *.WebM" for
  // Matroska. A group with no entry of the wanted types gets no row.
  if (options & FilterOption(foCompactByGroup)) {
    for (const auto& g : FExtensiongroup) {
      if (groupOpaque && g->Opaque != groupOpaque) continue;
      std::vector<std::string> exts;
      for (const auto& e : FExtensionList)
        if (e->Extensiongroup == g.get() && Listed(*e, t)) exts.push_back(e->Extension);
      if (exts.empty()) continue;
      if (sortExtensions) SortUnique(exts);
      pairs.push_back({TranslateInCodeString(g->Description), JoinMasks(exts)});
      if (includeAll) all.insert(all.end(), exts.begin(), exts.end());
    }
    // Ungrouped entries have no group row to share, so each gets its own. They are left out when
    // one group was asked for.
    if (!groupOpaque)
      for (const auto& e : FExtensionList)
        if (!e->Extensiongroup && Listed(*e, t))
          addEntry(TranslateInCodeString(e->Description), e->Extension);
  } else {
    for (const auto& e : FExtensionList) {
      if (!Listed(*e, t)) continue;
      std::string label;
      // The label falls back from the entry's own description to its group's, then to the
      // extension itself, as in "xyz files".
      if (!e->Description.empty())
        label = TranslateInCodeString(e->Description);
      else if (e->Extensiongroup && !e->Extensiongroup->Description.empty())
        label = TranslateInCodeString(e->Extensiongroup->Description);
      else
        label = e->Extension + " files";
      addEntry(label, e->Extension);
    }
  }
  // Sorting uses the translated text, before any mask is appended to it. Rows with equal names
  // keep their earlier order.
  if (sortDescriptions)
    std::stable_sort(pairs.begin(), pairs.end(), [](const TFileTypeItem& a, const TFileTypeItem& b) {
      return CompareNoCase(a.DisplayName, b.DisplayName) < 0;
    });
  // The extensions were gathered row by row, so they need a sort of their own even where each
  // group was already sorted.
  if (sortExtensions) SortUnique(all);

  std::vector<TFileTypeItem> items;
  // Skipped when nothing was listed, as its mask would be empty.
  if (includeAll && !all.empty()) items.push_back({TranslateInCodeString(AllFilesString), JoinMasks(all)});
  for (auto& p : pairs) {
    // Changes "MPEG" with mask "*.mpeg" into "MPEG (*.mpeg)". The mask is read before the row is
    // moved away on the next line.
    if (withExt) p.DisplayName += " (" + p.Mask + ")";
    items.push_back(std::move(p));
  }
  if (options & FilterOption(foIncludeAnyFiles))
    items.push_back({TranslateInCodeString(AnyFilesString) + (withExt ? " (*.*)" : ""), "*.*"});
  return items;
}

// Writes label and mask alternately with a bar between them, and none at the end: "MPEG|*.mpeg|Any
// file|*.*". Without items the text is empty.
std::string TExtensionFilter::BuildExtFilter(TExtensionTypes types, TFilterSortType sort,
                                             TFilterOptions options, const void* groupOpaque) const {
  std::string text;
  for (const auto& item : BuildExtFilterItems(types, sort, options, groupOpaque)) {
    if (!text.empty()) text += '|';
    text += item.DisplayName + "|" + item.Mask;
  }
  return text;
}

namespace {

// Holds plain pointers, so the texts must live as long as the table; string literals do.
struct TBuiltinEntry {
  const char* Extension;
  const char* Description;
  TExtensionTypes Types;
};

struct TBuiltinGroup {
  const char* Name;
  std::vector<TBuiltinEntry> Entries;
};

// Built once, on the first call. The order of rows matters: it becomes the registration order,
// which decides both the first match and the unsorted filter order. A repeated extension would
// keep only its first row, because registration does not replace.
const std::vector<TBuiltinGroup>& BuiltinTable() {
  const TExtensionTypes v{EXT_VIDEO}, a{EXT_AUDIO}, va{EXT_VIDEO, EXT_AUDIO}, s{EXT_SUBTITLES},
      pl{EXT_PLAYLIST}, pic{EXT_STILL_PICTURE}, ch{EXT_CHAPTERS};
  static const std::vector<TBuiltinGroup> table = {
      {"Blu-ray/AVCHD",
       {{"bdmv", "BDMV (Blu-Ray index file)", v},
        {"BDM", "BDM (AVCHD index file)", v},
        {"iso", "ISO (Blu-ray/AVCHD image file)", v}}},
      {"High definition video",
       {{"mpls", "MPLS (Blu-Ray playlist file)", v},
        {"MPL", "MPL (AVCHD playlist file)", v},
        {"clpi", "CLPI (Blu-Ray clip information file)", v},
        {"CLP", "CLP (AVCHD clip information file)", v},
        {"m2ts", "M2TS (Blu-Ray stream file)", v},
        {"mts", "MTS (AVCHD stream file)", v},
        {"evo", "EVO (HD-DVD)", v}}},
      {"AVI (Audio Video Interleave)", {{"avi", "AVI (Windows video)", v}}},
      {"DVD Video", {{"ifo", "IFO (DVD titleset)", v}, {"bup", "IFO backup (DVD titleset)", v}}},
      {"MPEG (Motion Picture Expert Group)",
       {{"vob", "VOB (DVD raw MPEG)", v},
        {"ps", "PS (MPEG program stream)", v},
        {"ts", "TS (MPEG transport stream) - dvb-S, dvb-T", v},
        {"tod", "TS (MPEG transport stream) - video camera", v},
        {"mpeg", "MPEG", v},
        {"mpg", "MPG (MPEG raw)", v},
        {"m4v", "M4V (MPEG-4 video)", v},
        {"dat", "DAT (VCD, SVCD)", v},
        {"m2p", "M2P (MPEG 2 raw)", v}}},
      {"Matroska", {{"mkv", "MKV (Matroska)", v}, {"WebM", "WebM", v}}},
      {"mpeg-4, quicktime",
       {{"mov", "MOV (Quicktime)", v},
        {"mp4", "MP4 (Quicktime)", v},
        {"3gp", "3GP (3rd generation cellphone video)", v}}},
      {"Windows media",
       {{"wm", "WM (Windows Media)", v},
        {"wmv", "WMV (Windows Media Video)", v},
        {"asf", "ASF (Advanced Stream Format)", v}}},
      {"Digital Video Recorder",
       {{"wmr", "WMR (Windows Media Recorder)", v},
        {"dvr-ms", "DVR-MS (Digital Video Recorder MicroSoft)", v},
        {"tivo", "TIVO (TiVo Digital Video)", v}}},
      {"X-Video", {{"xvid", "XVID", v}, {"Divx", "DIVX", v}}},
      {"AviSynth script", {{"avs", "AVS (Avisynth)", v}}},
      {"Ogg vorbis & theora",
       {{"ogg", "OGG (Ogg vorbis)", va}, {"ogm", "OGM (Ogg media)", v}, {"ogv", "OGV (Ogg media)", v}}},
      {"Macromedia Flash", {{"flv", "FLV (Flash)", v}, {"swf", "SWF (ShockWave Flash)", v}}},
      {"Nullsoft Video", {{"nsv", "NSV (Nullsoft Video)", v}}},
      {"Real media [with support DLL]",
       {{"rm", "RM (Real Media)", va},
        {"ram", "RAM (Real Audio Media)", va},
        {"rv", "RV (Real Video)", v},
        {"rmv", "RMV (Real Media Video)", v},
        {"rmvb", "RMVB (Real Media Video Broadcast)", v}}},
      {"Audio files",
       {{"m4a", "M4A (Quicktime)", a},
        {"mp1", "MP1 (Mpeg-1 Layer 1)", a},
        {"mp2", "MP2 (Mpeg-1 Layer 2)", a},
        {"mp3", "MP3 (Mpeg-1 Layer 3)", a},
        {"mpga", "MPGA (Mpeg-1 Layer 3)", a},
        {"mpu", "MPU (Mpeg-1 Layer 3)", a},
        {"mpa", "MPA (Mpeg Audio)", a},
        {"aac", "AAC (Mpeg-2 Advanced Audio Coding)", a},
        {"ma4", "MA4 (Mpeg-4 Audio)", a},
        {"flac", "FLAC (Free Lossless Audio Coding)", a},
        {"mpc", "MPC (MusePak)", a},
        {"wav", "WAV (Riff Wave)", a},
        {"wave", "WAVE (Riff Wave)", a},
        {"waw", "WAVE (Riff Wave)", a},
        {"wma", "WMA (Windows Media Audio)", a},
        {"ac3", "AC3 (Dolby Digital)", a},
        {"dts", "DTS (Digital Theater system)", a},
        {"ape", "APE (monkey's audio)", a},
        {"aif", "AIF (Audio Interchange File format)", a},
        {"au", "AU (Audio file)", a},
        {"mka", "MKA (Matroska Audio)", a},
        {"ra", "RA (Real Audio)", a}}},
      {"Text-based subtitles",
       {{"srt", "SRT (SubRip)", s},
        {"ssa", "SSA (SubStation Alpha)", s},
        {"ass", "ASS (SubStation Alpha V4+)", s}}},
      {"Image-based subtitles", {{"idx", "IDX, SUB (DVD Subtitle)", s}, {"sub", "SUB (OpenSubtitle)", s}}},
      {"Playlist files", {{"QarPlaylist", "QAR playlist file", pl}, {"m3u", "m3u playlist file", pl}}},
      {"Still Image files",
       {{"jpg", "JPG (Joint Picture expert Group)", pic},
        {"jpeg", "JPEG (Joint Picture Expert Group)", pic},
        {"png", "PNG (Portable Network Graphic)", pic},
        {"bmp", "BMP (Windows Bitmap)", pic},
        {"gif", "GIF (Graphic Interchange Format)", pic},
        {"tiff", "TIFF (Targa Image File Format)", pic},
        {"tif", "TIF (Targa Image file Format)", pic},
        {"pcx", "PCX (ZSoft image)", pic}}},
      {"Chapter file", {{"chpt", "Chapter definition file", ch}, {"txt", "Chapter definition file", ch}}},
  };
  return table;
}

}  // namespace

// Starts by clearing, so the caller's own registrations are lost and must be added afterwards.
void build_default_extension_filter(TExtensionFilter& filter) {
  filter.Clear();
  // Stored untranslated; BuildExtFilterItems translates the labels each time it builds the rows.
  filter.AllFilesString = "All supported files";
  filter.AnyFilesString = "Any file";
  for (const auto& g : BuiltinTable()) {
    // No key is given, so built-in groups are found by description, and a search limited to a key
    // does not reach their entries.
    TExtensiongroup* group = filter.RegisterExtensiongroup(g.Name, nullptr);
    for (const auto& e : g.Entries)
      filter.RegisterExtension(e.Extension, e.Description, e.Types, group, false);
  }
}

// All callers share this one modifiable object, so a change made by one is seen by the others.
TExtensionFilter& default_extension_filter() {
  static TExtensionFilter filter;
  // The comma expression lets a call without a result initialise a static, which the language runs
  // once even when threads arrive together. If building throws, the next call tries again, and the
  // Clear at its start drops the partial contents.
  static const bool built = (build_default_extension_filter(filter), true);
  (void)built;
  return filter;
}

}  // namespace zel
