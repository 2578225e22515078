// Filling the title model from a loaded structure, and the clip look-ups it makes meanwhile.
#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "streams/file_system.h"

namespace zel {

// Finds a clip's stream or clip information by base name, so "CLIPINF/00001.clpi" is looked up as
// "00001" with the input structure's stream extension. The file system is opened on first use, and
// a failing result matters only if none was obtained.
std::shared_ptr<IFileEntry> THdStructure::ClipEntry(const std::string& clipInfPath, bool stream) {
  if (!FFileSystem && BuildImageTree() != 0 && !FFileSystem) return nullptr;
  const rExtension& ext = HdExtension(FInExtSize);
  const std::string name = RemoveExtension(ExtractFileNamePart(clipInfPath));
  return stream ? FindInFolder(FDeStream, name + "." + ext.Stream) : WholeClipInf(name);
}

bool THdStructure::ClipFilesExist(const std::string& clipInfPath) {
  return ClipEntry(clipInfPath, false) && ClipEntry(clipInfPath, true);
}

// Returns 6 when the clip information cannot be opened, 21 when reading it throws (the reason goes
// to the log), and otherwise the result of Load.
uint16_t THdStructure::LoadClipInfo(const std::string& clipInfPath, THdClipInformationFile& clip) {
  std::shared_ptr<IStream> s = GetStream(ClipEntry(clipInfPath, false));
  if (!s || !s->GetStreamObject()) return 6;
  try {
    return clip.Load(*s->GetStreamObject(), false);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s: %s", {clipInfPath, e.what()});
    return 21;
  }
}

// A missing stream counts as size 0, so the result does not tell it from an empty one.
int64_t THdStructure::StreamFileSize(const std::string& clipInfPath) {
  std::shared_ptr<IFileEntry> e = ClipEntry(clipInfPath, true);
  return e ? e->GetSize() : 0;
}

bool THdStructure::IsClip3D(const std::string& clipInfPath) const {
  return FIs3D == tdYes && F3DFilesArray.IndexOf(RemoveExtension(ExtractFileNamePart(clipInfPath))) >= 0;
}

// Adds one title per playlist to the controller. This structure acts as its clip loader and 3D
// query only during the call.
void THdStructure::AssignToController(THdVsController& c) {
  c.SetClipInfoLoader(this);
  c.Set3DQuery(this);
  THDblkIndexExtensionDataCollection& blocks = FIndexBDMV.FIndexExtensionData.blkindexExtensionData;
  if (blocks.Count() > 0) {
    const TblkUIAppInfoAVCHD& ui = blocks.Items(0)->blkUIAppInfoAVCHD;
    // A name the caller has already set wins over the one on the disc; the other fields are
    // overwritten.
    if (c.AVCHDName.empty()) c.AVCHDName = ui.AVCHDName;
    c.AVCHDCharacterSet = ui.AVCHDCharacterSet;
    c.AVCHDWriteProtectFlag = ui.AVCHDWriteProtectFlag;
    c.MakerID = ui.MakerID;
    c.MakerModelCode = ui.MakerModelCode;
    c.MakerPrivateArea = ui.MakerPrivateArea.ToString();
    c.RefToMenuThumbnailIndex = ui.RefToMenuThumbnailIndex;
    c.TimeZone = ui.TimeZone;
    try {
      c.RecordTimeAndDate = ui.RecordTimeAndDate.toDate();
    } catch (const std::exception&) {
      c.RecordTimeAndDate = Now();  // a date that does not convert is taken as recorded now
    }
  } else {
    if (c.AVCHDName.empty()) c.AVCHDName = "JOX_" + FormatDateTime("yyyyyMMddHHmmss", Now());
    c.AVCHDCharacterSet = 144;
    c.AVCHDWriteProtectFlag = 4;
    c.MakerID = 0;
    c.MakerModelCode = 0;
    c.MakerPrivateArea = "Maker private area";
    c.RefToMenuThumbnailIndex = 0;
    c.TimeZone = 30;
    c.RecordTimeAndDate = Now();
  }
  c.ContentProviderUserData = FIndexBDMV.FblkAppInfoBDMV.ContentProviderUserData.ToString();
  for (int i = 0; i < FPlayLists.Count(); ++i) {
    // An abort keeps the titles built so far, and the menu and clean-up steps below still run for
    // them.
    if (FisAborted) {
      c.ErrorStatus = 1;
      break;
    }
    TVscHdPlaylist* title = c.Playlists().Add();
    const THdPlayList& pl = *FPlayLists.Item(i);
    const auto time = FPlayListFileTimes.find(pl.PlaylistFileName());
    // A playlist without a recorded file time is passed on with 0.
    title->AssignFromPlayList(pl, time == FPlayListFileTimes.end() ? 0 : time->second);
    PostHDMessage(spTitleBuilt, FPlayLists.Count(), i + 1, 1, FPlayLists.Item(i)->PlaylistFileName());
  }
  c.HdInfo.Assign(FHdInfo);
  // Menu 1 is rebuilt with one action per title in title order; -1 leaves each action at the end.
  // Titles without play items end up with a disabled action, as SetEnabled refuses them.
  if (c.Menus.Count() > 1) {
    TVscHdActionCollection& actions = c.Menus.Item(1)->Actions;
    actions.Clear();
    for (int i = 0; i < c.Playlists().Count(); ++i)
      c.AddMenuAction(c.Playlists().Item(i)->GUID, 1, hdcsYes, -1);
  }
  // The controller may outlive this structure, so it must not keep the pointers. From here on its
  // AddPlayItem returns 20 until another loader is set.
  c.SetClipInfoLoader(nullptr);
  c.Set3DQuery(nullptr);
}

void TBDMV::AssignToController(THdVsController& c) {
  THdStructure::AssignToController(c);
  c.sourceMediaType = FSrcType;
}

// The media type is fixed here, whereas TBDMV passes on the type stored in FSrcType.
void TAVCHD::AssignToController(THdVsController& c) {
  THdStructure::AssignToController(c);
  c.sourceMediaType = pstAVCHD;
}

}  // namespace zel
