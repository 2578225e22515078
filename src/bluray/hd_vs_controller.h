#pragma once
// The title model's controller: it owns the titles, the clip files they use (one per clip,
// counted by the play items that use it), the disc menus with their actions, the intro and the
// top menu, the disc-library metadata and the disc-wide AVCHD values. The structure loader
// fills it, the discriminator classifies its titles, and the player trims a copy of it to one
// title to play. User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "bluray/hd_bdmt.h"
#include "bluray/hd_clip_info_loader.h"
#include "bluray/hd_guid.h"
#include "bluray/hd_project_persistent.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/rtl/date_time.h"

namespace zel {

class TVscGUID : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscGUID, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscGUID>& p) {
    p.Prop("GUID", &TVscGUID::GetGUIDText, &TVscGUID::SetGUIDText);
  }
  TVscGUID() = default;
  TGuid GUID;
  std::string GetGUIDText() const { return GUID.ToString(); }
  void SetGUIDText(std::string value);
  void Assign(const TPersistent& source) override;
};

class TVscGUIDCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscGUIDCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscGUIDCollection>& p) { p.template Items<TVscGUID>(); }
  explicit TVscGUIDCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscGUID::StaticClassInfo()) {}
  TVscGUID* Item(int index) const { return static_cast<TVscGUID*>(GetItem(index)); }
  TVscGUID* addInit(const TGuid& guid);
  // Removes the first entry with that GUID; false when there is none.
  bool Remove(const TGuid& guid);
};

// One clip used by the titles.
class TVscClipFile : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscClipFile, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscClipFile>& p) {
    using C = TVscClipFile;
    p.Prop("FileSize", &C::FileSize)
        .Prop("GUID", &C::GetGUIDText, &C::SetGUIDText)
        .Prop("LinkedPlayItems", &C::LinkedPlayItems)
        .Prop("OriginalStructurePath", &C::OriginalStructurePath)
        .Prop("RefCount", &C::RefCount)
        .Prop("SourceLocationPath", &C::SourceLocationPath)
        .Prop("sourceType", &C::sourceType);
  }
  TVscClipFile() : GUID(TGuid::NewGuid()) {}
  int64_t FileSize = 0;
  TGuid GUID;
  TVscGUIDCollection LinkedPlayItems{this};
  std::string OriginalStructurePath;
  int32_t RefCount = 0;
  std::string SourceLocationPath;
  EMovieType sourceType = m2tsClipInf;
  std::string GetGUIDText() const { return GUID.ToString(); }
  void SetGUIDText(std::string value);
  // Its index as five digits.
  std::string FileName() const;
  void Assign(const TPersistent& source) override;
};

class TVscClipFilesCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscClipFilesCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscClipFilesCollection>& p) { p.template Items<TVscClipFile>(); }
  explicit TVscClipFilesCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscClipFile::StaticClassInfo()) {}
  TVscClipFile* Item(int index) const { return static_cast<TVscClipFile*>(GetItem(index)); }
  TVscClipFile* FindByGUID(const TGuid& guid) const;
  TVscClipFile* FindBySourceLocationPath(const std::string& path) const;
  // The clip file of iSrcPath gains a reference and links iGUID; a new one is made for a new path.
  TVscClipFile* addInit(const std::string& iSrcPath, const std::string& iOriStrPath, EMovieType iSrcType,
                        int64_t iFileSize, const TGuid& iGUID);
  // Drops one reference of the clip file with that GUID for the play item; frees it at 0.
  void Release(const TGuid& clipGUID, const TGuid& playItemGUID);
};

class THdVsController;

// A menu entry that leads to a title (or to another menu).
class TVscHdAction : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscHdAction, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscHdAction>& p) {
    using C = TVscHdAction;
    p.Prop("Enabled", &C::GetEnabled, &C::SetEnabled).Prop("gotoGUID", &C::GetGotoText, &C::SetGotoText);
  }
  TVscHdAction() = default;
  TGuid gotoGUID;
  std::string GetGotoText() const { return gotoGUID.ToString(); }
  void SetGotoText(std::string value);
  THdVsController* Controller() const;
  // The title with gotoGUID, else the menu with it, else nullptr.
  TPersistent* GotoItem() const;
  bool isValid() const;
  // hdcsNo (and stored) when the target is a title without play items.
  EHDCheckState GetEnabled() const;
  // For a title target only: a title without play items forces hdcsNo; hdcsYes re-enables a
  // disabled title.
  void SetEnabled(EHDCheckState value);
  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return "TprjAction"; }

 private:
  friend class TVscHdPlaylist;
  mutable EHDCheckState FEnabled = hdcsYes;
};

class TVscHdActionCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscHdActionCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscHdActionCollection>& p) { p.template Items<TVscHdAction>(); }
  explicit TVscHdActionCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscHdAction::StaticClassInfo()) {}
  TVscHdAction* Item(int index) const { return static_cast<TVscHdAction*>(GetItem(index)); }
  TVscHdAction* Add() { return static_cast<TVscHdAction*>(TCollection::Add()); }
  std::string ToString() const override { return "Actions in " + OwnerText(); }
};

class TVscHdMenu : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscHdMenu, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscHdMenu>& p) {
    using C = TVscHdMenu;
    p.Prop("Actions", &C::Actions)
        .Prop("GUID", &C::GetGUIDText, &C::SetGUIDText)
        .Prop("MenuName", &C::MenuName);
  }
  TVscHdMenu() = default;
  TVscHdActionCollection Actions{this};
  TGuid GUID;  // null at creation
  std::string MenuName;
  std::string GetGUIDText() const { return GUID.ToString(); }
  void SetGUIDText(std::string value);
  TVscHdAction* AddAction(const TGuid& guid, EHDCheckState enabled);
  // No action: hdcsNo; all hdcsYes / all hdcsNo: that; else hdcsChilds.
  EHDCheckState GetEnabled() const;
  // hdcsChilds is ignored; any other value goes to every action.
  void SetEnabled(EHDCheckState value);
  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return MenuName; }
};

class TVscHdMenusCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscHdMenusCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscHdMenusCollection>& p) { p.template Items<TVscHdMenu>(); }
  explicit TVscHdMenusCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscHdMenu::StaticClassInfo()) {}
  TVscHdMenu* Item(int index) const { return static_cast<TVscHdMenu*>(GetItem(index)); }
  TVscHdMenu* Add() { return static_cast<TVscHdMenu*>(TCollection::Add()); }
  TVscHdMenu* FindByGUID(const TGuid& guid) const;
  std::string ToString() const override { return "TprjMenusCollection"; }
};

// The intro and the top menu: a title the disc starts with or returns to.
class TVscHdTopMenu_Intro : public THDProjectPersistent {
  ZEL_PERSISTENT(TVscHdTopMenu_Intro, THDProjectPersistent)
  static void Publish(TPublisher<TVscHdTopMenu_Intro>& p) {
    using C = TVscHdTopMenu_Intro;
    p.Prop("Enabled", &C::GetEnabled, &C::SetEnabled).Prop("gotoGUID", &C::GetGotoText, &C::SetGotoText);
  }
  // Only a controller builds them: without one the assertion "That is not the way to build the
  // top menu it" fails.
  TVscHdTopMenu_Intro();
  explicit TVscHdTopMenu_Intro(THdVsController* apa) : FApa(apa) {}

  TGuid gotoGUID;
  std::string GetGotoText() const { return gotoGUID.ToString(); }
  void SetGotoText(std::string value);
  TVscHdPlaylist* GotoItem() const;
  // A non-null GUID naming a title, and not hdcsNo.
  bool isValid() const;
  EHDCheckState GetEnabled() const;
  void SetEnabled(EHDCheckState value);
  void Reset();
  void Assign(const TPersistent& source) override;

 private:
  friend class TVscHdPlaylist;
  THdVsController* FApa = nullptr;  // borrowed: the controller owns this object
  mutable EHDCheckState FEnabled = hdcsNo;
};

class TVscHdIntro : public TVscHdTopMenu_Intro {
  ZEL_PERSISTENT(TVscHdIntro, TVscHdTopMenu_Intro)
  TVscHdIntro() = default;
  explicit TVscHdIntro(THdVsController* apa) : TVscHdTopMenu_Intro(apa) {}
};

class TVscHdTopMenu : public TVscHdTopMenu_Intro {
  ZEL_PERSISTENT(TVscHdTopMenu, TVscHdTopMenu_Intro)
  TVscHdTopMenu() = default;
  explicit TVscHdTopMenu(THdVsController* apa) : TVscHdTopMenu_Intro(apa) {}
  std::string ToString() const override { return "TprjTopMenu"; }
};

// Base of the Blu-ray/AVCHD and the DVD title-model controllers.
class TVideoStructureControlerBase : public THDProjectPersistent {
  ZEL_PERSISTENT(TVideoStructureControlerBase, THDProjectPersistent)
  static void Publish(TPublisher<TVideoStructureControlerBase>& p) {
    using C = TVideoStructureControlerBase;
    p.Prop("ClipFilesCollection", &C::FClipFilesCollection)
        .Prop("isDivergence", &C::isDivergence)
        .Prop("OutputPath", &C::OutputPath)
        .Prop("SilentMode", &C::SilentMode)
        .Prop("sourceMediaType", &C::sourceMediaType);
  }
  // A progress report: type, text, state, step, total.
  using TProgressSink =
      std::function<void(uint32_t type, const std::string& text, int32_t state, int32_t step, int32_t total)>;

  TVideoStructureControlerBase() = default;
  // Frees the titles first, while the rest of the controller is whole.
  ~TVideoStructureControlerBase() override;

  TVscClipFilesCollection& ClipFilesCollection() { return FClipFilesCollection; }
  const TVscClipFilesCollection& ClipFilesCollection() const { return FClipFilesCollection; }
  TVscHdPlaylistsCollection& Playlists() { return FPlaylists; }
  const TVscHdPlaylistsCollection& Playlists() const { return FPlaylists; }

  uint16_t ErrorStatus = 0;
  bool isDivergence = false;
  std::string OutputPath;
  bool SilentMode = false;
  EVscSourceType sourceMediaType = pstUK;

  // Sum of the enabled titles' clips, each clip once (cached until marked changed).
  int64_t ProjectSize() const;
  void MarkSizeChanged() { FIsSizeChanged = true; }
  bool IsSizeChanged() const { return FIsSizeChanged; }

  // Where progress goes (in place of a window handle); none: silent.
  void SetProgressSink(TProgressSink sink) { FProgressSink = std::move(sink); }
  const TProgressSink& ProgressSink() const { return FProgressSink; }
  // Unless SilentMode, hands the report to the sink.
  void PostProgress(const std::string& text, uint32_t type, int32_t state, int32_t step, int32_t total) const;

  // Borrowed; set by the structure that fills the model, nullptr otherwise.
  void SetClipInfoLoader(IHdClipInfoLoader* loader) { FClipInfoLoader = loader; }
  IHdClipInfoLoader* ClipInfoLoader() const { return FClipInfoLoader; }
  void Set3DQuery(const IHd3DQuery* query) { F3DQuery = query; }
  const IHd3DQuery* Get3DQuery() const { return F3DQuery; }

  // Frees what is not to be played; 0, or 81 when nothing is left.
  virtual uint16_t TrimProject() = 0;

 protected:
  // Declared first: the clip files outlive the play items that hold references on them.
  TVscClipFilesCollection FClipFilesCollection{this};
  TVscHdPlaylistsCollection FPlaylists{this};

 private:
  mutable int64_t FProjectSize = 0;
  mutable bool FIsSizeChanged = true;
  TProgressSink FProgressSink;
  IHdClipInfoLoader* FClipInfoLoader = nullptr;  // borrowed
  const IHd3DQuery* F3DQuery = nullptr;          // borrowed
};

class THdVsController : public TVideoStructureControlerBase {
  ZEL_PERSISTENT(THdVsController, TVideoStructureControlerBase)
  static void Publish(TPublisher<THdVsController>& p) {
    using C = THdVsController;
    p.Prop("AVCHDCharacterSet", &C::AVCHDCharacterSet)
        .Prop("AVCHDName", &C::AVCHDName)
        .Prop("AVCHDWriteProtectFlag", &C::AVCHDWriteProtectFlag)
        .Prop("ContentProviderUserData", &C::ContentProviderUserData)
        .Prop("HdInfo", &C::HdInfo)
        .Prop("Intro", &C::Intro)
        .Prop("IsAddIntro", &C::IsAddIntro)
        .Prop("MakerID", &C::MakerID)
        .Prop("MakerModelCode", &C::MakerModelCode)
        .Prop("MakerPrivateArea", &C::MakerPrivateArea)
        .Prop("Menus", &C::Menus)
        .Prop("OutputType", &C::OutputType)
        .Prop("Playlists", &C::FPlaylists)
        .Prop("RecordTimeAndDate", &C::RecordTimeAndDate)
        .Prop("RefToMenuThumbnailIndex", &C::RefToMenuThumbnailIndex)
        .Prop("TimeZone", &C::TimeZone)
        .Prop("TopMenu", &C::TopMenu);
  }
  // Empty, with the four enabled menus "Main menu", "Chapters menu", "Settings", "Extras"
  // (translated), the intro and top menu pointing nowhere.
  THdVsController();
  // The same with the disc-wide AVCHD values, recorded now.
  THdVsController(const std::string& vAVCHDName, uint8_t vAVCHDCharacterSet, uint16_t vAVCHDWriteProtectFlag,
                  const std::string& vContentProviderUserData, uint16_t vMakerID, uint16_t vMakerModelCode,
                  const std::string& vMakerPrivateArea, uint16_t vRefToMenuThumbNailIndex, uint8_t vTimeZone);
  ~THdVsController() override;

  uint8_t AVCHDCharacterSet = 0;
  std::string AVCHDName;
  uint16_t AVCHDWriteProtectFlag = 0;
  std::string ContentProviderUserData;
  THDBdmTCollection HdInfo{this};
  TVscHdIntro Intro{this};
  bool IsAddIntro = true;
  uint16_t MakerID = 0, MakerModelCode = 0;
  std::string MakerPrivateArea;
  TVscHdMenusCollection Menus{this};
  EHdOutputType OutputType = otBDMVCompliant;
  TDateTime RecordTimeAndDate = 0;
  uint16_t RefToMenuThumbnailIndex = 0;
  uint8_t TimeZone = 0;
  TVscHdTopMenu TopMenu{this};

  bool IsMetaData() const { return HdInfo.Count() > 0; }
  std::string NextPlaylistName() const;  // "Playlist " and the title count + 1

  TVscHdPlaylist* AddPlayList(int index, const std::string& vName, EHDCheckState vEnabled,
                              bool vIsChapterForEachPlayItem, uint32_t vChapterFrequency,
                              uint8_t vPlayBackType, uint16_t vPlaybackCount, uint8_t vLosslessByPassFlag,
                              uint8_t vRandomAccesFlag, uint8_t vAudioMixFlag,
                              uint8_t vDayLigthSavingTimeFlag, uint8_t vHalfHourFlag, uint16_t vMakerID,
                              uint16_t vMakerModelCode, uint8_t vPlaylistCharacterSet,
                              const std::string& vPlayListName, uint16_t vRefToMenuThumbNailIndex,
                              uint8_t vTimeZoneSign, uint8_t vTimeZoneValue);
  // 20: the clip information or its stream file is missing; 80: not ".CLPI" or ".CPI"; else the
  // new play item's error status. A title index past the last adds a title.
  uint16_t AddPlayItem(int titleIndex, int position, const std::string& clipInfPath, uint32_t vInTime,
                       uint32_t vOutTime, uint8_t vConnectionCondition, uint8_t vStillMode,
                       uint16_t vStillTime);
  TVscChapter* AddChapter(int titleIndex, int playItemIndex, int64_t vMarkTimeStamp, int64_t vDuration,
                          uint8_t vMarkType, uint16_t vEntryESPID);
  TVscHdMenu* AddMenu(const std::string& vName, EHDCheckState vCheckState);
  TVscHdAction* AddMenuAction(const TGuid& guid, int menuIndex, EHDCheckState enabled, int position);
  void AssignIntro(const TGuid& guid);
  void AssignTopMenu(const TGuid& guid);
  void ResetIntro() { Intro.Reset(); }
  void ResetTopMenu() { TopMenu.Reset(); }
  bool IsEmpty() const;
  bool IsEmptyPlaylist() const;

  uint16_t TrimProject() override;
  // Titles, clip files, menus, intro, top menu, metadata and the disc-wide values.
  virtual void AssignController(THdVsController& dest) const;
  std::string ToString() const override { return "AVCHD main node"; }

 protected:
  void AssignTo(TPersistent& dest) const override;
};

}  // namespace zel
