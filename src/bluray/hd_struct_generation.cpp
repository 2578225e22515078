/*
 * Turns the editable title model into an in-memory structure: clip information loaded from the
 * source structures, one playlist per enabled title, and an index with a small navigation program.
 * Generate runs these stages in that order, and GenerateHdStructure turns exceptions into a result
 * code. CreateHdStructForDemuxer takes the same path for a single title or play item, on a trimmed
 * copy of the project, so the caller's model stays as it was. The index, the movie objects and the
 * jump commands refer to each other by position, so their order has to change together.
 */
#include "bluray/hd_struct_generation.h"

#include <algorithm>
#include <exception>

#include "bluray/dscr_hd_list.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_result.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/stream_attribute_type.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/string_list.h"
#include "foundation/various_utils.h"
#include "streams/file_system.h"

namespace zel {

namespace {

// Stands for "no title" in the player's registers; the program compares against it before playing.
constexpr uint16_t kNoTitle = 65535;

// One navigation command from its fields; registers are numbers, immediates are flagged.
struct TCmd {
  uint8_t operands, group, subGroup, branch, compare, set;
  bool dstImmediate, srcImmediate;
  uint32_t dst, src;
};

// The fields are packed into one 32-bit word with the operand count in the top three bits.
// Move(13, 5) has operands 2, group 2, an immediate source and set 1: 0x40000000 + 0x10000000 +
// 0x00400000 + 1 = 0x50400001, followed by the operands 13 and 5. Nothing is masked, so a value
// too wide for its place would spill into the next field.
void AddCommand(TMovieObject& mo, const TCmd& c) {
  TNavigationCommand* n = static_cast<TNavigationCommand*>(mo.NavigationCommand.Add());
  n->SetFromLongWord(uint32_t{c.operands} << 29 | uint32_t{c.group} << 27 | uint32_t{c.subGroup} << 24 |
                     uint32_t{c.dstImmediate} << 23 | uint32_t{c.srcImmediate} << 22 |
                     uint32_t{c.branch} << 16 | uint32_t{c.compare} << 8 | c.set);
  n->SetOperandsFromWords(c.dst, c.src);
}

// The commands of the program, by their groups: branch (0), compare (1), set (2).
TCmd Move(uint32_t gpr, uint32_t value, bool immediate = true) {
  return {2, 2, 0, 0, 0, 1, false, immediate, gpr, value};
}
// A compare that fails makes the player skip the next command, so a compare guards exactly the one
// command added after it.
TCmd NotEqual(uint32_t gpr, uint32_t value) {
  return {2, 1, 0, 0, 3, 0, false, true, gpr, value};
}
TCmd Equal(uint32_t gpr, uint32_t value) {
  return {2, 1, 0, 0, 2, 0, false, true, gpr, value};
}
TCmd PlayPlaylist(uint32_t operand, bool immediate) {
  return {1, 0, 2, 0, 0, 0, immediate, false, operand, 0};
}
// The playlist is an immediate number but the mark is read from a register, so the starting point
// can vary while the disc plays.
TCmd PlayMark(uint32_t playlist, uint32_t markGpr) {
  return {2, 0, 2, 2, 0, 0, true, false, playlist, markGpr};
}
TCmd Nop() {
  return {0, 0, 0, 0, 0, 0, false, false, 0, 0};
}
// Targets are command positions within the same movie object, counted from 0; a command inserted
// ahead of a target shifts it.
TCmd Goto(uint32_t operand, bool immediate) {
  return {1, 0, 0, 1, 0, 0, immediate, false, operand, 0};
}
TCmd Break() {
  return {0, 0, 0, 2, 0, 0, false, false, 0, 0};
}
// Title 0 is the top menu and movie titles count from 1, so a title index needs one added.
TCmd JumpTitle(uint32_t operand, bool immediate) {
  return {1, 0, 1, 1, 0, 0, immediate, false, operand, 0};
}
// SetButtonPage with the button operand (set, id 2) and the page operand (not set, id 0).
TCmd SetButtonPage() {
  return {2, 2, 1, 0, 0, 3, true, true, 0x80000000u | 2, 0};
}

// The object is appended, so the order of the calls fixes the numbers by which the index refers to
// the objects.
TMovieObject& NewMovieObject(TMovieObjectBDMV& file, uint8_t resume, uint8_t menuCall, uint8_t titleSearch) {
  TMovieObject* mo = file.FblkMovieObjects.MovieObjects.AddItem();
  mo->TerminalInfo.ResumeIntentionFlag = resume;
  mo->TerminalInfo.MenuCallMask = menuCall;
  mo->TerminalInfo.TitleSearchMask = titleSearch;
  return *mo;
}

// A stream the tables describe; one outside them (a 3-D clip's second view, say) is left
// undeclared rather than making the title unplayable.
bool IsDeclarable(uint8_t codingType) {
  return StreamAttributeKindOf(codingType) != TStreamAttributeKind::sakUnknown;
}

void DropUndeclarable(THDStreamInfoPairCollection& pairs, const std::string& where) {
  // Runs backwards because Delete moves the later pairs down; a forward loop would skip the pair
  // after each deletion.
  for (int i = pairs.Count() - 1; i >= 0; --i) {
    auto* pair = static_cast<TStreamInfoPair*>(pairs.GetItem(i));
    if (IsDeclarable(pair->StreamAttribute.StreamCodingType)) continue;
    AddLogFormatted(LK_WARNING, "%s: a stream of unknown coding type %d is left out",
                    {where, int(pair->StreamAttribute.StreamCodingType)});
    pairs.Delete(i);
  }
}

// Expects a fresh playlist: sub paths, play items and marks are appended, and none of these lists
// is cleared first.
void TitleToPlayList(const TVscHdPlaylist& title, THdPlayList& pl, const THdVsController& model) {
  const int titleIndex = title.Index();
  model.PostProgress(title.GetPlaylistName(), 4, titleIndex, 0, 0);
  TblkAppInfoPlayList& app = pl.blkAppInfoPlayList();
  app.AudioMixFlag = title.AudioMixFlag;
  app.LosslessBypassFlag = title.LosslessBypassFlag;
  app.PlaybackType = title.PlaybackType;
  app.PlaybackCount = title.PlaybackCount;
  app.RandomAccessFlag = title.RandomAccessFlag;
  app.blkUOMaskTable.Assign(title.UOMask);
  const TVscPlaylistMeta& meta = title.PlaylistMeta;
  TblkPlayListExtensionData* ext = pl.PlayListExtensionData().AddBlock();
  TblkPlayListMeta& m = ext->blkPlayListMeta;
  m.MakerID = meta.MakerID;
  m.MakerModelCode = meta.MakerModelCode;
  m.RefToMenuThumbnailIndex = meta.RefToMenuThumbnailIndex;
  m.blkTimeZone.DayLightSavingTimeFlag = meta.DayLightSavingTimeFlag;
  m.blkTimeZone.TimeZoneSign = meta.TimeZoneSign;
  m.blkTimeZone.HalfHourFlag = meta.HalfHourFlag;
  m.blkTimeZone.TimeZoneValue = meta.TimeZoneValue;
  m.RecordTimeAndDate.Clear();
  m.RecordTimeAndDate.fromDate(meta.RecordTimeAndDate);
  m.PlayListCharacterSet = 144;
  // At most 255 bytes are kept; a shorter name passes whole.
  m.PlayListName = meta.PlaylistName.substr(0, 255);
  for (int p = 0; p < title.SubPaths.Count(); ++p) {
    const TVscSubPath* from = title.SubPaths.Item(p);
    TSubPath* to = pl.blkPlayList().SubPaths.Add();
    to->SubPathType = from->SubPathType;
    for (int i = 0; i < from->SubPlayItems.Count(); ++i) {
      const TVscSubPlayItem* fi = from->SubPlayItems.Item(i);
      auto* si = static_cast<TSubPlayItem*>(to->SubPlayItems.Add());
      si->ClipCodecIdentifier = "M2TS";
      si->ClipinformationFileName = fi->FileName();
      si->ConnectionCondition = fi->ConnectionCondition;
      si->Is3D = fi->Is3D;
      si->RefToSTCID = 0;
      si->InTime = fi->inTime;
      si->OutTime = fi->outTime;
    }
  }
  pl.SetTypeIndicator2("0100");
  pl.SetPlaylistFileName(title.PlayListFileName());
  // No clip list is given, as it matters only when play items are read from a file; here they are
  // copied from the model.
  pl.Set3DFileList(nullptr, title.Is3D() ? tdYes : tdNo);
  for (int i = 0; i < title.PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = title.PlayItems.Item(i);
    if (item->GetEnabled() == hdcsNo) continue;
    model.PostProgress(item->SourceLocationPath, 8, titleIndex, i, 0);
    // Taken before Add, so it is the position the new item gets. Disabled items do not count: of
    // items 0, 1 and 2 with item 1 disabled, item 2 gets ref 1, and its marks must carry that
    // number rather than i.
    const auto ref = static_cast<uint16_t>(pl.blkPlayList().PlayItems.Count());
    TPlayItem* to = pl.blkPlayList().PlayItems.Add();
    to->Assign(*item);
    TblkSTNTable& stn = to->blkSTNTable;
    for (THDStreamInfoPairCollection* c :
         {static_cast<THDStreamInfoPairCollection*>(&stn.PrimaryVideoStreamEntries),
          static_cast<THDStreamInfoPairCollection*>(&stn.PrimaryAudioStreamEntries),
          static_cast<THDStreamInfoPairCollection*>(&stn.PGStreamEntries),
          static_cast<THDStreamInfoPairCollection*>(&stn.IGStreamEntries),
          static_cast<THDStreamInfoPairCollection*>(&stn.PiPPGTextSTStreamEntry),
          static_cast<THDStreamInfoPairCollection*>(&stn.SecondaryVideoStreamEntry),
          static_cast<THDStreamInfoPairCollection*>(&stn.SecondaryAudioStreamEntry)})
      DropUndeclarable(*c, title.GetPlaylistName());
    for (int c = 0; c < item->Chapters.Count(); ++c) {
      const TVscChapter* chapter = item->Chapters.Item(c);
      TPlayListMark* mark = pl.blkPlayListMarks().Add();
      mark->MarkType = chapter->MarkType;
      mark->RefToPlayItemId = ref;
      mark->MarkTimeStamp = static_cast<uint32_t>(chapter->MarkTimeStamp);
      mark->EntryESPID = chapter->EntryESPID;
      mark->Duration = static_cast<uint32_t>(chapter->Duration);
      model.PostProgress(title.GetPlaylistName(), 14, titleIndex, i, c);
    }
  }
  model.PostProgress(title.GetPlaylistName(), 5, titleIndex, 0, 0);
}

// Movie object 0 is first playback, 1 to n are the titles and n + 1 is the top menu; with three
// titles the menu is object 4. The objects are added below in just that order, and disabled titles
// keep theirs so that the numbers do not shift.
void BuildIndexAndMovieObjects(const THdVsController& model, THdStructure& S) {
  THdIndex& index = S.IndexBDMV();
  TMovieObjectBDMV& mobj = S.MovieObject();
  index.FTypeIndicator = "INDX";
  index.FTypeIndicator2 = "0100";
  mobj.FTypeIndicator = "MOBJ";
  mobj.FTypeIndicator2 = "0100";
  index.FblkAppInfoBDMV.ContentProviderUserData.fromString(model.ContentProviderUserData);
  // The field has a fixed length of 32 bytes: resize cuts a longer text and extends a shorter one.
  index.FblkAppInfoBDMV.ContentProviderUserData.Bytes().resize(32);
  const TVscHdPlaylistsCollection& titles = model.Playlists();
  TblkIndexes& idx = index.FblkIndexes;
  idx.FirstPlayBackObjectType = 1;
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  first->HDMVTitlePlaybackType = 1;
  first->FirstPlayBackMObjIDRef = 0;
  idx.FirstPlayBackTitle = std::move(first);
  idx.MovieTitle.Clear();
  for (int i = 0; i < titles.Count(); ++i) {
    TMovieTitle* t = idx.MovieTitle.AddItem();
    t->TitleObjectType = 1;
    t->TitleAccessType = 0;
    auto object = std::make_unique<TTItleObjectType1>();
    object->HDMVTitlePlaybackType = 0;
    object->TitleMObjIDRef = static_cast<uint16_t>(i + 1);
    t->MovieTitleMObjIDRef = static_cast<uint16_t>(i + 1);
    t->TitleObject = std::move(object);
  }
  idx.TopMenuObjectType = 1;
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->ZeroOne = 1;
  top->TopMenuMObjIdRef = static_cast<uint16_t>(titles.Count() + 1);
  idx.TopMenuObject = std::move(top);

  const bool intro = model.Intro.isValid();
  const bool topMenu = model.TopMenu.isValid();
  // The choices below test these pointers rather than the flags, so an action without a playlist
  // target counts as absent.
  const TVscHdPlaylist* introTitle = intro ? model.Intro.GotoItem() : nullptr;
  const TVscHdPlaylist* topTitle = topMenu ? model.TopMenu.GotoItem() : nullptr;
  index.FIndexExtensionData.Clear();
  TblkIndexExtensionData* ext = index.FIndexExtensionData.AddBlock();
  TblkUIAppInfoAVCHD& ui = ext->blkUIAppInfoAVCHD;
  ui.MakerID = model.MakerID;
  ui.MakerModelCode = model.MakerModelCode;
  ui.MakerPrivateArea.fromString(model.MakerPrivateArea);
  ui.MakerPrivateArea.Bytes().resize(32);
  ui.AVCHDWriteProtectFlag = model.AVCHDWriteProtectFlag;
  ui.RefToMenuThumbnailIndex = model.RefToMenuThumbnailIndex;
  ui.TimeZone = model.TimeZone;
  ui.RecordTimeAndDate.Clear();
  ui.RecordTimeAndDate.fromDate(model.RecordTimeAndDate);
  ui.AVCHDCharacterSet = model.AVCHDCharacterSet;
  ui.AVCHDName = model.AVCHDName.substr(0, 255);
  TblkTableOfPlayLists& table = ext->blkTableOfPlayLists;
  // The intro comes first if there is one, otherwise the menu title stands in; with neither, no
  // name is added.
  if (introTitle)
    table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().Add(introTitle->PlayListFileName());
  else if (topTitle)
    table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().Add(topTitle->PlayListFileName());
  if (topTitle) table.blkMenuTitlePlayLists.PlayListsFileNames().Add(topTitle->PlayListFileName());
  for (int i = 0; i < titles.Count(); ++i)
    table.blkMovieTitlePlayListPair.AddInit(titles.Item(i)->PlayListFileName(), 1, static_cast<uint16_t>(i));

  // First playback.
  mobj.FblkMovieObjects.MovieObjects.Clear();
  TMovieObject& mo0 = NewMovieObject(mobj, 1, 0, 0);
  // Register 13 holds the intro's index or kNoTitle; in the second case the compare skips the play
  // command.
  AddCommand(mo0, Move(13, introTitle ? static_cast<uint32_t>(introTitle->Index()) : kNoTitle));
  AddCommand(mo0, NotEqual(13, kNoTitle));
  AddCommand(mo0, PlayPlaylist(13, false));
  AddCommand(mo0, Nop());
  // The registers are the state shared between the objects. With a menu title, 0 holds the mark to
  // start from, 1 the menu's playlist and 3 a playlist to play next. Without one, 0 holds the menu
  // command to resume at and 3 tells whether a title is playing.
  if (topTitle) {
    AddCommand(mo0, Move(0, 0));
    AddCommand(mo0, Move(2, 1));
    AddCommand(mo0, Move(3, kNoTitle));
    AddCommand(mo0, Move(1, static_cast<uint32_t>(topTitle->Index())));
  } else {
    AddCommand(mo0, Move(0, 4));
    AddCommand(mo0, Move(3, 0));
  }
  AddCommand(mo0, JumpTitle(0, true));
  // One object per title.
  for (int i = 0; i < titles.Count(); ++i) {
    TMovieObject& mo = NewMovieObject(mobj, 0, 0, 0);
    if (topTitle) {
      // The start mark moves to register 10 and register 0 is cleared before playing, so a chosen
      // mark serves for one start only.
      AddCommand(mo, Move(10, 0, false));
      AddCommand(mo, Move(0, 0));
      AddCommand(mo, PlayMark(static_cast<uint32_t>(i), 10));
    } else {
      // Register 3 is 1 only while the title plays. If playback is left early it stays 1, which
      // the menu object tests.
      AddCommand(mo, Move(3, 1));
      if (titles.Item(i)->GetEnabled() != hdcsNo)
        AddCommand(mo, PlayPlaylist(static_cast<uint32_t>(i), true));
      AddCommand(mo, Move(3, 0));
    }
    AddCommand(mo, JumpTitle(0, true));
  }
  // The top menu.
  TMovieObject& menu = NewMovieObject(mobj, 1, 1, 0);
  if (topTitle) {
    // Registers 3 and 4 hold one-time requests, a playlist and a title. Each is copied to register
    // 10 and reset before it is acted on; a reset placed after the jump would not run, as
    // JumpTitle leaves this object.
    AddCommand(menu, Move(10, 3, false));
    AddCommand(menu, Move(3, kNoTitle));
    AddCommand(menu, NotEqual(10, kNoTitle));
    AddCommand(menu, PlayPlaylist(10, false));
    AddCommand(menu, Move(10, 4, false));
    AddCommand(menu, Move(4, 0));
    AddCommand(menu, NotEqual(10, 0));
    AddCommand(menu, JumpTitle(10, false));
    // Register 2 starts as 1 and becomes 65534 below, so the button is set on the first pass and
    // not again until the register changes.
    AddCommand(menu, NotEqual(2, 65534));
    AddCommand(menu, SetButtonPage());
    AddCommand(menu, Move(2, 65534));
    AddCommand(menu, PlayPlaylist(1, false));
    // Back to the first command, so that requests made while the menu played are picked up.
    AddCommand(menu, Goto(0, true));
  } else {
    // Commands 0 to 3: if a title was left early, register 0 goes back to 4, the first entry; the
    // Goto then jumps to the command number held in register 0.
    AddCommand(menu, Equal(3, 1));
    AddCommand(menu, Move(0, 4));
    AddCommand(menu, Nop());
    AddCommand(menu, Goto(0, false));
    // With fewer than two menus no entries follow, and command 4 is the Break.
    if (model.Menus.Count() > 1) {
      const TVscHdActionCollection& actions = model.Menus.Item(1)->Actions;
      for (int k = 0; k < actions.Count(); ++k) {
        const auto* target = dynamic_cast<const TVscHdPlaylist*>(actions.Item(k)->GotoItem());
        // Entries take three commands each from 4 on, so k * 3 + 7 is where the next one starts:
        // entry 0 covers 4 to 6 and stores 7. It is stored before the jump so that the next return
        // to the menu goes on from there; after the last entry it points to the Break.
        AddCommand(menu, Move(0, static_cast<uint32_t>(k * 3 + 7)));
        // A missing target gives -1 + 1 = 0, the top menu itself, which then goes on with the next
        // entry.
        AddCommand(menu, Move(2, static_cast<uint32_t>((target ? target->Index() : -1) + 1)));
        AddCommand(menu, JumpTitle(2, false));
      }
    }
    AddCommand(menu, Break());
  }
}

// A result other than hdgOk can leave S partly filled.
uint16_t Generate(THdVsController& model, THdStructure& S) {
  model.PostProgress("Start of project generation", 0, 0, 0, 0);
  S.HdInfo().Assign(model.HdInfo);
  if (model.IsAddIntro && !model.Intro.isValid()) {
    // The intro clip is not installed with this player.
    AddLogMessage(LK_ERROR, "The intro clip information is not installed");
    return hdgIntroMissing;
  }
  // Clip files in the order of their source structures; their names follow.
  TVscClipFilesCollection& clips = model.ClipFilesCollection();
  // Passes repeat until one moves nothing. Grouping by path lets the loop below build each source
  // tree once in a row, and the strict comparison keeps equal paths from being moved forever.
  for (bool moved = true; moved;) {
    moved = false;
    for (int i = 0; i < clips.Count(); ++i)
      for (int j = i + 1; j < clips.Count(); ++j)
        if (clips.Item(i)->OriginalStructurePath > clips.Item(j)->OriginalStructurePath) {
          clips.Item(i)->SetIndex(j);
          moved = true;
        }
  }
  if (clips.Count() == 0) return hdlNoPlayList;
  uint16_t status = S.BuildImageTree(clips.Item(0)->OriginalStructurePath);
  if (status != 0) return status;
  std::string current = clips.Item(0)->OriginalStructurePath;
  TStringList loaded;
  S.ClipInf().Clear();
  for (int i = 0; i < clips.Count(); ++i) {
    TVscClipFile* clip = clips.Item(i);
    if (clip->sourceType != m2tsClipInf) continue;
    if (clip->OriginalStructurePath != current) {
      current = clip->OriginalStructurePath;
      status = S.BuildImageTree(current);
      if (status != 0) return status;
      // Names are remembered per structure, since two structures can each hold a "00001".
      loaded.Clear();
    }
    model.PostProgress("Check source file exists", 0, i, 0, 0);
    std::shared_ptr<IFileEntry> entry;
    const std::string name = RemoveExtension(ExtractFileNamePart(clip->SourceLocationPath));
    const int before = S.ClipInf().Count();
    const uint16_t r = S.LoadCheckClipInf(loaded, name, false, entry);
    // These results still leave a usable clip: an extension is absent or of another kind, or some
    // stream attributes were kept raw. Other errors end the generation.
    if (r != 0 && r != hdrIndexNoExtension && r != hdrPlayListOtherExtension &&
        r != hdrClipInfOtherExtension && r != hdrClipInfUnknownCoding)
      return r;
    // Nothing was appended, so Last() would be an earlier clip, which the lines below would
    // wrongly rename.
    if (S.ClipInf().Count() == before) continue;  // a clip met before
    THdClipInformationFile* info = S.ClipInf().Last();
    TblkProgramInfo& program = info->blkProgramInfo();
    for (int s = program.Count() - 1; s >= 0; --s) {
      auto* coding = static_cast<TblkStreamCodingInfo*>(program.GetItem(s));
      if (IsDeclarable(coding->StreamCodingType)) continue;
      AddLogFormatted(LK_WARNING, "%s: a stream of unknown coding type %d is left out",
                      {name, int(coding->StreamCodingType)});
      program.Delete(s);
    }
    // Only now does the clip take its name from the model; the load above had to use the source
    // name.
    info->SetClipInfFileName(clip->FileName());
    info->SetOriginalStructurePath(clip->OriginalStructurePath);
    info->SetFileSize(clip->FileSize);
  }
  S.SetOutExtSize(model.OutputType);
  model.PostProgress("Start of playlist generation", 0, 0, 0, 0);
  S.PlayLists().Clear();
  const TVscHdPlaylistsCollection& titles = model.Playlists();
  for (int i = 0; i < titles.Count(); ++i) {
    if (titles.Item(i)->GetEnabled() == hdcsNo) continue;
    TitleToPlayList(*titles.Item(i), *S.PlayLists().add(), model);
  }
  model.PostProgress("End of playlist generation", 0, 0, 0, 0);
  model.PostProgress("Start of Root files", 0, 0, 0, 0);
  // Works from the model rather than from S.PlayLists(), so disabled titles get an index entry
  // too.
  BuildIndexAndMovieObjects(model, S);
  model.PostProgress("End of Root files", 0, 0, 0, 0);
  return hdgOk;
}

}  // namespace

// After an exception S keeps whatever was built up to that point.
uint16_t GenerateHdStructure(THdVsController& model, THdStructure& S) {
  try {
    return Generate(model, S);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Generating a structure failed: %s", {e.what()});

    return hdlUnknownMode;
  }
}

// Accepts a title or one of its play items; another kind of object, or a title whose project is
// not a THdVsController, gives null. vOriStrPath is written only on success.
std::shared_ptr<THdStructure> CreateHdStructForDemuxer(const TPersistent* hdItem, std::string& vOriStrPath,
                                                       EHDCheckState iOutputCheckState) {
  const auto* title = dynamic_cast<const TVscHdPlaylist*>(hdItem);
  const auto* item = dynamic_cast<const TVscHdPlayItem*>(hdItem);
  if (item) title = item->Playlist();
  if (!title) return nullptr;
  const auto* source = dynamic_cast<const THdVsController*>(title->Project());
  if (!source) return nullptr;
  try {
    THdVsController copy;
    copy.Assign(*source);
    copy.SilentMode = true;
    copy.SetProgressSink({});
    // The copy has just been made, so the source's index still fits.
    TVscHdPlaylist* own = copy.Playlists().Item(title->Index());
    // The other two states leave the title's own setting alone.
    if (iOutputCheckState == hdcsYes || iOutputCheckState == hdcsNo) own->SetEnabled(iOutputCheckState);
    if (copy.TrimProject() != 0) return nullptr;
    // The trim may have dropped disabled titles before ours: find it again by its identity.
    own = copy.Playlists().FindByGUID(title->GUID);
    if (!own) return nullptr;
    for (int i = 0; i < copy.Playlists().Count(); ++i)
      if (copy.Playlists().Item(i) != own) copy.Playlists().Item(i)->SetEnabled(hdcsNo);
    if (item) {
      // Items are matched by GUID, since positions in the trimmed copy need not agree with the
      // source.
      for (int i = 0; i < own->PlayItems.Count(); ++i)
        if (own->PlayItems.Item(i)->GUID != item->GUID) own->PlayItems.Item(i)->SetEnabled(hdcsNo);
    }
    if (copy.TrimProject() != 0) return nullptr;
    // Both go together: with IsAddIntro set and no valid intro, Generate would stop with
    // hdgIntroMissing.
    copy.ResetIntro();
    copy.IsAddIntro = false;
    auto S = std::make_shared<TAVCHD>("");
    if (GenerateHdStructure(copy, *S) != 0) return nullptr;
    // The first title left after the trims supplies the path; without a title or play item it is
    // "".
    own = copy.Playlists().Count() > 0 ? copy.Playlists().Item(0) : nullptr;
    vOriStrPath = own && own->PlayItems.Count() > 0 ? own->PlayItems.Item(0)->OriginalStructurePath : "";
    return S;
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Preparing a title for playing failed: %s", {e.what()});
    return nullptr;
  }
}

std::shared_ptr<THdStructure> CreateHdStructForDemuxer(const TDscrBasePlaylistWrapper* hdWrapper,
                                                       std::string& vOriStrPath,
                                                       EHDCheckState iOutputCheckState) {
  const auto* w = dynamic_cast<const TDscrHdPlaylistWrapper*>(hdWrapper);
  // A dummy wrapper or one without a playlist gives null and leaves vOriStrPath unchanged.
  if (!w || w->isDummy() || !w->Playlist()) return nullptr;
  return CreateHdStructForDemuxer(w->Playlist(), vOriStrPath, iOutputCheckState);
}

}  // namespace zel
