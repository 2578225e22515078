/*
 * Holds the editable model of a disc: titles with play items, menus whose actions lead to titles
 * or menus, an intro, a top menu and a shared list of source clip files. Links are GUIDs looked up
 * on every use, so a link may have no target and callers must expect null. Clip files are counted
 * by the play items using them, which makes the order of clearing and copying matter. Enabled
 * states depend on the linked title: an empty title switches a link off, and switching a link on
 * can switch its title on.
 */
#include "bluray/hd_vs_controller.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/localiser.h"
#include "foundation/rtl/format.h"

namespace zel {

// --- GUID lists and clip files

void TVscGUID::SetGUIDText(std::string value) {
  TGuid::FromString(value, GUID);
}

void TVscGUID::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscGUID*>(&source)) {
    AssignFlags(*src);
    GUID = src->GUID;
    return;
  }
  TPersistent::Assign(source);
}

// Duplicates are not filtered: adding the same GUID twice gives two entries.
TVscGUID* TVscGUIDCollection::addInit(const TGuid& guid) {
  auto* g = static_cast<TVscGUID*>(Add());
  g->GUID = guid;
  return g;
}

// Takes out the first match only, so each addInit is balanced by one Remove. Returning right after
// Delete also keeps the loop off the shifted list.
bool TVscGUIDCollection::Remove(const TGuid& guid) {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->GUID == guid) {
      Delete(i);
      return true;
    }
  return false;
}

void TVscClipFile::SetGUIDText(std::string value) {
  TGuid::FromString(value, GUID);
}

// The name follows the position in the collection: index 7 gives "00007". Removing or moving a
// clip therefore renames the ones behind it.
std::string TVscClipFile::FileName() const {
  return Format("%.5d", {Index()});
}

void TVscClipFile::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscClipFile*>(&source)) {
    AssignFlags(*src);
    FileSize = src->FileSize;
    GUID = src->GUID;
    LinkedPlayItems.Assign(src->LinkedPlayItems);
    OriginalStructurePath = src->OriginalStructurePath;
    // The count must travel together with LinkedPlayItems, since Release lowers both.
    RefCount = src->RefCount;
    SourceLocationPath = src->SourceLocationPath;
    sourceType = src->sourceType;
    return;
  }
  TPersistent::Assign(source);
}

TVscClipFile* TVscClipFilesCollection::FindByGUID(const TGuid& guid) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->GUID == guid) return Item(i);
  return nullptr;
}

// Compares the text exactly, so two spellings of one path count as two clip files.
TVscClipFile* TVscClipFilesCollection::FindBySourceLocationPath(const std::string& path) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->SourceLocationPath == path) return Item(i);
  return nullptr;
}

// Registers one use of a source file. The GUID is that of the play item, not of the clip. A path
// already present only gains a reference, and the type, size and structure path passed in are
// ignored: two play items on one file give one entry with RefCount 2 and two linked GUIDs.
TVscClipFile* TVscClipFilesCollection::addInit(const std::string& iSrcPath, const std::string& iOriStrPath,
                                               EMovieType iSrcType, int64_t iFileSize, const TGuid& iGUID) {
  TVscClipFile* clip = FindBySourceLocationPath(iSrcPath);
  if (clip) {
    ++clip->RefCount;
  } else {
    clip = static_cast<TVscClipFile*>(Add());
    clip->SourceLocationPath = iSrcPath;
    clip->OriginalStructurePath = iOriStrPath;
    clip->sourceType = iSrcType;
    clip->FileSize = iFileSize;
    clip->RefCount = 1;
  }
  clip->LinkedPlayItems.addInit(iGUID);
  return clip;
}

// The counterpart of addInit, to be called once per registered use. The count drops even if the
// play item was not linked, and at 0 the clip is deleted, so pointers to it must not be kept
// across this call.
void TVscClipFilesCollection::Release(const TGuid& clipGUID, const TGuid& playItemGUID) {
  TVscClipFile* clip = FindByGUID(clipGUID);
  if (!clip) return;
  clip->LinkedPlayItems.Remove(playItemGUID);
  if (--clip->RefCount <= 0) Delete(clip->Index());
}

// --- menus and actions

void TVscHdAction::SetGotoText(std::string value) {
  TGuid::FromString(value, gotoGUID);
}

// Climbs from the action through its menu to the owner of the menu collection. Any missing level
// gives null, which SetEnabled takes as a sign that the action is not yet part of a model.
THdVsController* TVscHdAction::Controller() const {
  auto* menu = Collection() ? dynamic_cast<TVscHdMenu*>(Collection()->GetOwner()) : nullptr;
  if (!menu || !menu->Collection()) return nullptr;
  return dynamic_cast<THdVsController*>(menu->Collection()->GetOwner());
}

// Titles are searched before menus; null means no link or no target.
TPersistent* TVscHdAction::GotoItem() const {
  THdVsController* c = Controller();
  if (!c || gotoGUID.IsNull()) return nullptr;
  if (TVscHdPlaylist* t = c->Playlists().FindByGUID(gotoGUID)) return t;
  return c->Menus.FindByGUID(gotoGUID);
}

bool TVscHdAction::isValid() const {
  return !gotoGUID.IsNull() && GotoItem() != nullptr;
}

// Reading can change the stored state: an action on a title without play items is switched off,
// and it stays off when items are added later, until SetEnabled is called.
EHDCheckState TVscHdAction::GetEnabled() const {
  if (auto* t = dynamic_cast<TVscHdPlaylist*>(GotoItem()); t && t->PlayItems.Count() == 0) FEnabled = hdcsNo;
  return FEnabled;
}

// Within a model the value is taken only if the target is a title. For an action that leads to a
// menu or to nothing, the call changes nothing.
void TVscHdAction::SetEnabled(EHDCheckState value) {
  auto* t = dynamic_cast<TVscHdPlaylist*>(GotoItem());
  if (!t) {
    // Not yet in a model (read from text, or being copied): keep the value.
    if (!Controller()) FEnabled = value;
    return;
  }
  if (t->PlayItems.Count() == 0) {
    FEnabled = hdcsNo;
    return;
  }
  FEnabled = value;
  // Switching an action on brings a disabled title with it, but a partly enabled title is left
  // alone. Switching an action off does not touch the title.
  if (value == hdcsYes && t->GetEnabled() == hdcsNo) t->SetEnabled(hdcsYes);
}

void TVscHdAction::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscHdAction*>(&source)) {
    AssignFlags(*src);
    gotoGUID = src->gotoGUID;
    // The stored state is copied directly, because SetEnabled would look up the title and might
    // change it.
    FEnabled = src->FEnabled;
    return;
  }
  TPersistent::Assign(source);
}

void TVscHdMenu::SetGUIDText(std::string value) {
  TGuid::FromString(value, GUID);
}

TVscHdAction* TVscHdMenu::AddAction(const TGuid& guid, EHDCheckState enabled) {
  TVscHdAction* a = Actions.Add();
  // The link has to be set before SetEnabled, which finds the title through it.
  a->gotoGUID = guid;
  a->SetEnabled(enabled);
  return a;
}

// A menu's state is computed from its actions. Two enabled and one disabled give hdcsChilds; a
// menu without actions reads as hdcsNo.
EHDCheckState TVscHdMenu::GetEnabled() const {
  const int n = Actions.Count();
  if (n == 0) return hdcsNo;
  int yes = 0, no = 0;
  for (int i = 0; i < n; ++i) {
    const EHDCheckState s = Actions.Item(i)->GetEnabled();
    yes += s == hdcsYes;
    no += s == hdcsNo;
  }
  if (yes == n) return hdcsYes;
  if (no == n) return hdcsNo;
  return hdcsChilds;
}

void TVscHdMenu::SetEnabled(EHDCheckState value) {
  // The mixed state only results from the actions and cannot be imposed on them.
  if (value == hdcsChilds) return;
  for (int i = 0; i < Actions.Count(); ++i) Actions.Item(i)->SetEnabled(value);
}

void TVscHdMenu::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscHdMenu*>(&source)) {
    AssignFlags(*src);
    Actions.Assign(src->Actions);
    GUID = src->GUID;
    MenuName = src->MenuName;
    return;
  }
  TPersistent::Assign(source);
}

TVscHdMenu* TVscHdMenusCollection::FindByGUID(const TGuid& guid) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->GUID == guid) return Item(i);
  return nullptr;
}

// --- intro and top menu

TVscHdTopMenu_Intro::TVscHdTopMenu_Intro() {
  // The object needs a controller in FApa to find its title, so default construction is refused by
  // the assertion.
  ZEL_ASSERT(false, "That is not the way to build the top menu it");
}

void TVscHdTopMenu_Intro::SetGotoText(std::string value) {
  TGuid::FromString(value, gotoGUID);
}

// Unlike a menu action, this link can lead only to a title, never to a menu.
TVscHdPlaylist* TVscHdTopMenu_Intro::GotoItem() const {
  return FApa && !gotoGUID.IsNull() ? FApa->Playlists().FindByGUID(gotoGUID) : nullptr;
}

// Reads the stored state directly; going through GetEnabled, which calls this method, would
// recurse without end.
bool TVscHdTopMenu_Intro::isValid() const {
  return !gotoGUID.IsNull() && FEnabled != hdcsNo && GotoItem();
}

// As with menu actions, a missing or empty title switches the stored state off for good, and only
// SetEnabled can switch it on again.
EHDCheckState TVscHdTopMenu_Intro::GetEnabled() const {
  TVscHdPlaylist* t = GotoItem();
  if (!isValid() || !t || t->PlayItems.Count() == 0) FEnabled = hdcsNo;
  return FEnabled;
}

// Without a title that has play items the state becomes hdcsNo whatever is asked, so gotoGUID must
// be set first.
void TVscHdTopMenu_Intro::SetEnabled(EHDCheckState value) {
  TVscHdPlaylist* t = GotoItem();
  if (!t || t->PlayItems.Count() == 0) {
    FEnabled = hdcsNo;
    return;
  }
  FEnabled = value;
  if (value == hdcsYes && t->GetEnabled() == hdcsNo) t->SetEnabled(hdcsYes);
}

void TVscHdTopMenu_Intro::Reset() {
  gotoGUID = TGuid::Null();
  FEnabled = hdcsNo;
}

// FApa is not copied: the copy goes on looking up titles in its own controller.
void TVscHdTopMenu_Intro::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscHdTopMenu_Intro*>(&source)) {
    Expanded = src->Expanded;
    Focused = src->Focused;
    Selected = src->Selected;
    gotoGUID = src->gotoGUID;
    FEnabled = src->FEnabled;
    return;
  }
  TPersistent::Assign(source);
}

// --- controller base

TVideoStructureControlerBase::~TVideoStructureControlerBase() {
  // Done in the body, while the other members of this class still exist, whatever their order of
  // declaration.
  FPlaylists.Clear();
}

// Sums the sizes of the source files in use and keeps the result until MarkSizeChanged. Each path
// counts once: two play items on a 300-byte file and one on a 200-byte file give 500.
int64_t TVideoStructureControlerBase::ProjectSize() const {
  if (!FIsSizeChanged) return FProjectSize;
  std::set<std::string> seen;
  int64_t sum = 0;
  for (int t = 0; t < FPlaylists.Count(); ++t) {
    const TVscHdPlaylist* title = FPlaylists.Item(t);
    if (title->GetEnabled() == hdcsNo) continue;
    for (int i = 0; i < title->PlayItems.Count(); ++i) {
      const TVscHdPlayItem* item = title->PlayItems.Item(i);
      // The enabled test comes before the insert, so a disabled item does not mark its path as
      // seen and hide an enabled one. Partly enabled items count.
      if (item->GetEnabled() != hdcsNo && seen.insert(item->SourceLocationPath).second) sum += item->FileSize;
    }
  }
  FProjectSize = sum;
  FIsSizeChanged = false;
  return sum;
}

void TVideoStructureControlerBase::PostProgress(const std::string& text, uint32_t type, int32_t state,
                                                int32_t step, int32_t total) const {
  if (!SilentMode && FProgressSink) FProgressSink(type, text, state, step, total);
}

// --- controller

THdVsController::THdVsController() {
  // The order matters: AssignToController and TrimProject treat the menu at index 1 as the one
  // holding the title actions.
  for (const char* name : {"Main menu", "Chapters menu", "Settings", "Extras"})
    AddMenu(TranslateInCodeString(name), hdcsYes);
}

THdVsController::THdVsController(const std::string& vAVCHDName, uint8_t vAVCHDCharacterSet,
                                 uint16_t vAVCHDWriteProtectFlag, const std::string& vContentProviderUserData,
                                 uint16_t vMakerID, uint16_t vMakerModelCode,
                                 const std::string& vMakerPrivateArea, uint16_t vRefToMenuThumbNailIndex,
                                 uint8_t vTimeZone)
    : THdVsController() {
  AVCHDName = vAVCHDName;
  AVCHDCharacterSet = vAVCHDCharacterSet;
  AVCHDWriteProtectFlag = vAVCHDWriteProtectFlag;
  ContentProviderUserData = vContentProviderUserData;
  MakerID = vMakerID;
  MakerModelCode = vMakerModelCode;
  MakerPrivateArea = vMakerPrivateArea;
  RefToMenuThumbnailIndex = vRefToMenuThumbNailIndex;
  TimeZone = vTimeZone;
  RecordTimeAndDate = Now();
}

// The titles go first: they take their menu actions with them.
THdVsController::~THdVsController() {
  FPlaylists.Clear();
}

std::string THdVsController::NextPlaylistName() const {
  return "Playlist " + std::to_string(FPlaylists.Count() + 1);
}

TVscHdPlaylist* THdVsController::AddPlayList(
    int index, const std::string& vName, EHDCheckState vEnabled, bool vIsChapterForEachPlayItem,
    uint32_t vChapterFrequency, uint8_t vPlayBackType, uint16_t vPlaybackCount, uint8_t vLosslessByPassFlag,
    uint8_t vRandomAccesFlag, uint8_t vAudioMixFlag, uint8_t vDayLigthSavingTimeFlag, uint8_t vHalfHourFlag,
    uint16_t vMakerID, uint16_t vMakerModelCode, uint8_t vPlaylistCharacterSet,
    const std::string& vPlayListName, uint16_t vRefToMenuThumbNailIndex, uint8_t vTimeZoneSign,
    uint8_t vTimeZoneValue) {
  TVscHdPlaylist* t = FPlaylists.AddPlayList(
      vName, vEnabled, vIsChapterForEachPlayItem, vChapterFrequency, vPlayBackType, vPlaybackCount,
      vLosslessByPassFlag, vRandomAccesFlag, vAudioMixFlag, vDayLigthSavingTimeFlag, vHalfHourFlag, vMakerID,
      vMakerModelCode, vPlaylistCharacterSet, vPlayListName, vRefToMenuThumbNailIndex, vTimeZoneSign,
      vTimeZoneValue);
  t->SetEnabled(vEnabled);
  // An index outside the list, such as -1, leaves the title where the collection put it.
  if (index >= 0 && index < FPlaylists.Count()) t->SetIndex(index);
  return t;
}

// Returns 20 without a loader or when either clip file is missing, 80 for a wrong extension, and
// otherwise the new item's own ErrorStatus. In the last case the item stays in the title even if
// the status is not 0. A titleIndex out of range creates a title for it.
uint16_t THdVsController::AddPlayItem(int titleIndex, int position, const std::string& clipInfPath,
                                      uint32_t vInTime, uint32_t vOutTime, uint8_t vConnectionCondition,
                                      uint8_t vStillMode, uint16_t vStillTime) {
  IHdClipInfoLoader* loader = ClipInfoLoader();
  if (!loader || !loader->ClipFilesExist(clipInfPath)) return 20;
  const size_t dot = clipInfPath.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : clipInfPath.substr(dot);
  // The comparison ignores case, so ".clpi" passes as ".CLPI". The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (ext != ".CLPI" && ext != ".CPI") return 80;

  TVscHdPlaylist* title;
  if (titleIndex >= 0 && titleIndex < FPlaylists.Count()) {
    title = FPlaylists.Item(titleIndex);
  } else {
    title = AddPlayList(FPlaylists.Count() - 1, "", hdcsYes, false, 0, 1, 0, 0, 0, 0, 0, 0, MakerID,
                        MakerModelCode, 1, "", 0, 0, 0);
  }
  TVscHdPlayItem* item = title->PlayItems.AddPlayItem(clipInfPath, vInTime, vOutTime, vConnectionCondition,
                                                      vStillMode, vStillTime);
  // With this option every play item opens with a chapter at its in time.
  if (title->isChapterForEachPlayItem) item->Chapters.AddChapter(item->Index(), item->inTime, 0, 1, 0xFFFF);
  if (position >= 0 && position < title->PlayItems.Count()) item->SetIndex(position);
  return item->ErrorStatus;
}

// Both indexes must name existing entries; unlike AddPlayItem, this creates no title for one out
// of range.
TVscChapter* THdVsController::AddChapter(int titleIndex, int playItemIndex, int64_t vMarkTimeStamp,
                                         int64_t vDuration, uint8_t vMarkType, uint16_t vEntryESPID) {
  TVscHdPlayItem* item = FPlaylists.Item(titleIndex)->PlayItems.Item(playItemIndex);
  return item->Chapters.AddChapter(playItemIndex, vMarkTimeStamp, vDuration, vMarkType, vEntryESPID);
}

TVscHdMenu* THdVsController::AddMenu(const std::string& vName, EHDCheckState vCheckState) {
  TVscHdMenu* m = Menus.Add();
  m->MenuName = vName.empty() ? "Menu " + std::to_string(Menus.Count() + 1) : vName;
  m->SetEnabled(vCheckState);
  return m;
}

// The returned action may be disabled although hdcsYes was passed, since its title can refuse it.
// A position outside the list leaves it at the end.
TVscHdAction* THdVsController::AddMenuAction(const TGuid& guid, int menuIndex, EHDCheckState enabled,
                                             int position) {
  TVscHdMenu* menu = Menus.Item(menuIndex);
  TVscHdAction* a = menu->AddAction(guid, enabled);
  if (position >= 0 && position < menu->Actions.Count()) a->SetIndex(position);
  return a;
}

// The title must already be in the model with at least one play item, or the intro stays off. A
// disabled title is switched on along the way.
void THdVsController::AssignIntro(const TGuid& guid) {
  Intro.gotoGUID = guid;
  Intro.SetEnabled(hdcsYes);
}

void THdVsController::AssignTopMenu(const TGuid& guid) {
  TopMenu.gotoGUID = guid;
  TopMenu.SetEnabled(hdcsYes);
}

bool THdVsController::IsEmpty() const {
  for (int t = 0; t < FPlaylists.Count(); ++t)
    if (FPlaylists.Item(t)->PlayItems.Count() > 0) return false;
  return true;
}

// True if at least one title has no play items. A project without titles gives false here but true
// in IsEmpty.
bool THdVsController::IsEmptyPlaylist() const {
  for (int t = 0; t < FPlaylists.Count(); ++t)
    if (FPlaylists.Item(t)->PlayItems.Count() == 0) return true;
  return false;
}

// Titles are trimmed first because the links below are judged by the titles that remain. A result
// of 81 means none is left, yet the remaining clean-up still runs.
uint16_t THdVsController::TrimProject() {
  FPlaylists.Trim();
  const uint16_t result = FPlaylists.Count() == 0 ? 81 : 0;
  if (Menus.Count() > 1) {
    TVscHdActionCollection& actions = Menus.Item(1)->Actions;
    // Runs backwards so that a deletion does not shift the actions still to be visited.
    for (int a = actions.Count() - 1; a >= 0; --a)
      if (actions.Item(a)->GetEnabled() == hdcsNo) actions.Delete(a);
  }
  // Reset also clears the GUID, so no link to a removed title stays behind.
  if (!Intro.isValid() || Intro.GetEnabled() == hdcsNo) Intro.Reset();
  if (!TopMenu.isValid() || TopMenu.GetEnabled() == hdcsNo) TopMenu.Reset();
  MarkSizeChanged();
  return result;
}

// Makes dest a copy of this controller. It must be a different object, since its titles are
// cleared before anything is read from here.
void THdVsController::AssignController(THdVsController& dest) const {
  // The destination's titles go before its clip files are replaced: they hold references.
  dest.FPlaylists.Clear();
  dest.FClipFilesCollection.Assign(FClipFilesCollection);
  dest.FPlaylists.Assign(FPlaylists);
  dest.Menus.Assign(Menus);
  dest.Intro.Assign(Intro);
  dest.TopMenu.Assign(TopMenu);
  dest.HdInfo.Assign(HdInfo);
  dest.AVCHDCharacterSet = AVCHDCharacterSet;
  dest.AVCHDName = AVCHDName;
  dest.AVCHDWriteProtectFlag = AVCHDWriteProtectFlag;
  dest.ContentProviderUserData = ContentProviderUserData;
  dest.Expanded = Expanded;
  dest.Focused = Focused;
  dest.IsAddIntro = IsAddIntro;
  dest.isDivergence = isDivergence;
  dest.MakerID = MakerID;
  dest.MakerModelCode = MakerModelCode;
  dest.MakerPrivateArea = MakerPrivateArea;
  dest.OutputPath = OutputPath;
  dest.OutputType = OutputType;
  dest.RecordTimeAndDate = RecordTimeAndDate;
  dest.RefToMenuThumbnailIndex = RefToMenuThumbnailIndex;
  dest.Selected = Selected;
  dest.SilentMode = SilentMode;
  dest.sourceMediaType = sourceMediaType;
  dest.TimeZone = TimeZone;
  // Both controllers report to the same sink afterwards.
  dest.SetProgressSink(ProgressSink());
  // The cached size of dest belongs to its former titles and has to be worked out again.
  dest.MarkSizeChanged();
}

void THdVsController::AssignTo(TPersistent& dest) const {
  if (auto* d = dynamic_cast<THdVsController*>(&dest)) {
    AssignController(*d);
    return;
  }
  TPersistent::AssignTo(dest);
}

}  // namespace zel
