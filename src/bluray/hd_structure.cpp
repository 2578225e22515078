#include "bluray/hd_structure.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bluray/hd_misc.h"
#include "bluray/hd_result.h"
#include "foundation/file_utils.h"
#include "foundation/message_poster.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/file_system_wrapper.h"
#include "streams/host_file_system.h"
#include "streams/image_tree.h"

namespace zel {

namespace fs = std::filesystem;

const rExtension& HdExtension(EHdOutputType kind) {
  static const rExtension kShort{"BDM", "BDM", "MPL", "CPI", "MTS", ""};
  static const rExtension kLong{"bdmv", "bdmv", "mpls", "clpi", "m2ts", "ssif"};
  return kind == otLegacy83 ? kShort : kLong;
}

namespace {

bool Contains(const std::string& upperText, std::string_view what) {
  return upperText.find(what) != std::string::npos;
}

std::string UpperExt(const std::string& path) {
  const std::string name = ExtractFileNamePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiUpperCase(name.substr(dot));
}

// A copy left in a recycle bin or a desktop trash folder is never the structure.
bool InBin(const std::string& upperPath) {
  return Contains(upperPath, "RECYCLE.BIN") || Contains(upperPath, "/.TRASH-");
}

// Index files below folder (at most 99 folders entered), recycle bins left out; a copy in a
// BACKUP folder is taken only when nothing else is there.
std::string FindIndexBelow(const std::string& folder) {
  TStringList found;
  int counter = 0;
  FindFilesRecursive(found, folder, "Index.*", 100, true, 2, "/BDMV/", counter);
  std::vector<std::string> kept;
  for (int i = 0; i < found.Count(); ++i) {
    const std::string upper = AsciiUpperCase(found[i]);
    const std::string ext = UpperExt(found[i]);
    if ((ext == ".BDMV" || ext == ".BDM") && Contains(upper, "BDMV/INDEX.") && !InBin(upper))
      kept.push_back(found[i]);
  }
  if (kept.empty()) return {};
  auto inBackup = [](const std::string& p) { return Contains(AsciiUpperCase(p), "/BACKUP/"); };
  if (kept.size() > 1 && inBackup(kept[0]) && !inBackup(kept[1])) return kept[1];
  return kept[0];
}

std::string FindIsoBelow(const std::string& folder) {
  TStringList found;
  int counter = 0;
  FindFilesRecursive(found, folder, "*.iso", 100, true, 0, "", counter);
  for (int i = 0; i < found.Count(); ++i)
    if (UpperExt(found[i]) == ".ISO" && !InBin(AsciiUpperCase(found[i]))) return found[i];
  return {};
}

TStructureSource FindBelow(const std::string& folder) {
  if (std::string index = FindIndexBelow(folder); !index.empty()) return {index, sffNormal};
  if (std::string iso = FindIsoBelow(folder); !iso.empty()) return {iso, sffISO};
  return {};
}

}  // namespace

TStructureSource DetectStructureSource(const std::string& userPath, bool searchUp) {
  std::string path = userPath;
  std::string upper = AsciiUpperCase(path);
  if (size_t at = upper.find("BDMV/BACKUP"); at != std::string::npos) {
    path.resize(at + 4);
    upper.resize(at + 4);
  }
  const std::string ext = UpperExt(path);
  if (ext == ".ISO") return {path, sffISO};
  if ((ext == ".BDM" || ext == ".BDMV") && SameTextAscii(RemoveExtension(ExtractFileNamePart(path)), "INDEX"))
    return {path, sffNormal};
  const std::string folder = DirectoryExists(path) ? path : ExtractDirPart(path);
  if (TStructureSource found = FindBelow(folder); found.Format != sffError) return found;
  if (!searchUp) return {};
  const size_t bdmv = upper.find("BDMV");
  if (bdmv == std::string::npos) {
    std::string up = folder;
    for (size_t cut = up.rfind('/'); cut != std::string::npos && cut > 0; cut = up.rfind('/')) {
      up.resize(cut);
      if (!DirectoryExists(up)) continue;
      if (TStructureSource found = FindBelow(up); found.Format != sffError) return found;
    }
    return {};
  }
  const std::string bdmvFolder = path.substr(0, bdmv + 4);
  for (const char* name : {"index.bdm", "index.bdmv"})
    if (std::string index = ResolveInFolder(bdmvFolder + "/", name); !index.empty())
      return {index, sffNormal};
  return {};
}

THdStructure::THdStructure(std::string src, std::shared_ptr<TMessagePoster> poster, TPump pump)
    : FSource(std::move(src)), FPoster(std::move(poster)), FPump(std::move(pump)) {
  FCounter.Start();
}

THdStructure::THdStructure(std::shared_ptr<IStream> image, std::shared_ptr<TMessagePoster> poster, TPump pump)
    : FPoster(std::move(poster)), FPump(std::move(pump)) {
  FCounter.Start();
  FSourceFileFormat = sffStream;
  FFileSystem = WrapImageTree(nullptr);
  TImageTree* tree = ImageTreeOf(*FFileSystem);
  if (!tree || !tree->IntfReadFileSystem(image, 0)) {
    if (tree) AddLogFormatted(LK_ERROR, "No structure in the stream: %s", {tree->LastError()});
    FreeImageTree();
    FErrorStatus = hdlNoStructure;
    return;
  }
  FRawStream = tree->MediaStream();
  FErrorStatus = FindImageRoot();
  if (FErrorStatus == hdlOk) FErrorStatus = FindStructureFolders();
}

THdStructure::THdStructure(TImageTree& tree, std::shared_ptr<TMessagePoster> poster, TPump pump)
    : FPoster(std::move(poster)), FPump(std::move(pump)) {
  FCounter.Start();
  FSourceFileFormat = sffImageTree;
  FFileSystem = WrapImageTree(&tree);  // borrowed
  FRawStream = tree.MediaStream();
  FErrorStatus = FindImageRoot();
  if (FErrorStatus == hdlOk) FErrorStatus = FindStructureFolders();
}

THdStructure::~THdStructure() = default;

std::unique_ptr<THdStructure> THdStructure::CreateSpecializedStructureHD(
    const std::string& path, std::shared_ptr<TMessagePoster> poster, TPump pump) {
  const TStructureSource source = DetectStructureSource(path, true);
  bool avchd = false;
  if (source.Format == sffNormal) {
    avchd = UpperExt(source.Path).size() == 4;
  } else if (source.Format == sffISO) {
    TImageTree tree;
    if (!tree.ReadIso(source.Path)) return nullptr;
    if (tree.FindAnyFileEntry("index.bdm")) {
      avchd = true;
    } else if (!tree.FindAnyFileEntry("index.bdmv")) {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  std::unique_ptr<THdStructure> result;
  if (avchd) {
    result = std::make_unique<TAVCHD>(source.Path, std::move(poster), std::move(pump));
  } else {
    result = std::make_unique<TBDMV>(source.Path, std::move(poster), std::move(pump));
  }
  result->FSourceFileFormat = source.Format;
  return result;
}

void THdStructure::AssignTo(THdStructure& dest) const {
  if (&dest == this) return;
  dest.FIndexBDMV.Assign(FIndexBDMV);
  dest.FMovieObject.Assign(FMovieObject);
  dest.FClipInf.Assign(FClipInf);
  // The stream's size is measured, not published: the copy keeps the measure.
  for (int i = 0; i < FClipInf.Count(); ++i)
    dest.FClipInf.GetItem(i)->SetFileSize(FClipInf.GetItem(i)->FileSize());
  dest.FHdInfo.Assign(FHdInfo);
  dest.F3DFilesArray.Assign(F3DFilesArray);
  dest.FIs3D = FIs3D;
  dest.FPlayLists.Assign(FPlayLists);
  // The 3-D file list a playlist reads is its own structure's.
  for (int i = 0; i < dest.FPlayLists.Count(); ++i)
    dest.FPlayLists.Item(i)->Set3DFileList(&dest.F3DFilesArray, FPlayLists.Item(i)->Is3D());
  dest.FPlayListFileTimes = FPlayListFileTimes;
  dest.FMissingFilesList.Assign(FMissingFilesList);
  dest.FSource = FSource;
  dest.FSourceFileFormat = FSourceFileFormat;
  dest.FInExtSize = FInExtSize;
  dest.FOutExtSize = FOutExtSize;
  dest.FIsProtected = FIsProtected;
  dest.FErrorStatus = FErrorStatus;
  dest.IsFreeImageTreeOnLoadEnd = IsFreeImageTreeOnLoadEnd;
  dest.FPoster = FPoster;
  dest.FFileSystem = FFileSystem;
  dest.FRawStream = FRawStream;
  dest.FRootDir = FRootDir;
  dest.FDePlaylist = FDePlaylist;
  dest.FDeClipInf = FDeClipInf;
  dest.FDeStream = FDeStream;
  dest.FDeSsif = FDeSsif;
  dest.FDeMetaData = FDeMetaData;
  dest.FPlayItemsCount = -1;
}

void THdStructure::FreeImageTree() {
  FDePlaylist = FDeClipInf = FDeStream = FDeSsif = FDeMetaData = nullptr;
  FFileSystem = nullptr;
  FRawStream = nullptr;
}

std::shared_ptr<IFolderEntry> THdStructure::FindFolder(const std::string& relative) {
  return FFileSystem ? FFileSystem->FindMediaPath(FRootDir + relative) : nullptr;
}

std::shared_ptr<IFileEntry> THdStructure::FindInFolder(const std::shared_ptr<IFolderEntry>& folder,
                                                       const std::string& name) {
  return folder ? folder->FindFileInFolder(name) : nullptr;
}

std::string THdStructure::FullPath(const std::shared_ptr<IFileEntry>& entry) {
  std::string inside = entry->GetMediaFilePath();
  if (FSourceFileFormat != sffNormal) return inside;
  std::replace(inside.begin(), inside.end(), '\\', '/');
  auto* host = dynamic_cast<THostFileSystem*>(FFileSystem.get());
  std::string root = host ? host->RootFolder() : std::string();
  if (!root.empty() && root.back() == '/' && !inside.empty() && inside.front() == '/') root.pop_back();
  return root + inside;
}

uint16_t THdStructure::BuildImageTree(const std::string& src) {
  if (!src.empty()) FSource = src;
  FreeImageTree();
  FRootDir.clear();
  const TStructureSource source = DetectStructureSource(FSource, true);
  FSourceFileFormat = source.Format;
  if (source.Format == sffNormal) {
    FSource = source.Path;
    FInExtSize = UpperExt(source.Path) == ".BDM" ? otLegacy83 : otBDMVCompliant;
    const std::string bdmvFolder = ExtractDirPart(source.Path);
    auto host = THostFileSystem::Create();
    if (!host->ScanFolder(bdmvFolder)) return hdlNoStructure;
    FFileSystem = host;
    FIsProtected = !ResolveInFolder(ExtractDirPart(bdmvFolder) + "/", "AACS", TResolveKind::rkFolder).empty();
  } else if (source.Format == sffISO) {
    FSource = source.Path;
    FFileSystem = WrapImageTree(nullptr);
    TImageTree* tree = ImageTreeOf(*FFileSystem);
    if (!tree || !tree->ReadIso(source.Path)) {
      FreeImageTree();
      return hdlNoStructure;
    }
    FRawStream = tree->MediaStream();
    if (uint16_t r = FindImageRoot(); r != hdlOk) return r;
  } else if (source.Format == sffSingleFile) {
    return hdlOk;
  } else {
    return hdlNoStructure;
  }
  return FindStructureFolders();
}

uint16_t THdStructure::FindImageRoot() {
  std::shared_ptr<IFileEntry> index = FFileSystem->FindAnyFileEntry("index.bdm");
  FInExtSize = otLegacy83;
  if (!index) {
    index = FFileSystem->FindAnyFileEntry("index.bdmv");
    FInExtSize = otBDMVCompliant;
  }
  if (!index) return hdlNoStructure;
  std::string path = index->GetMediaFilePath();
  std::replace(path.begin(), path.end(), '/', '\\');
  FRootDir = ExtractDirPart(path) + "\\";
  // The main copy, never its backup.
  if (size_t at = AsciiUpperCase(FRootDir).find("\\BACKUP\\"); at != std::string::npos)
    FRootDir.resize(at + 1);
  const std::string discRoot = ExtractDirPart(FRootDir.substr(0, FRootDir.size() - 1));
  FIsProtected = FFileSystem->FindMediaPath(discRoot + "\\AACS") != nullptr;
  return hdlOk;
}

uint16_t THdStructure::FindStructureFolders() {
  FIs3D = Set3DState();
  FDePlaylist = FindFolder("PLAYLIST");
  FDeClipInf = FindFolder("CLIPINF");
  FDeStream = FindFolder("STREAM");
  FDeMetaData = FindFolder("META\\DL");
  if (!FDePlaylist || !FDeClipInf || !FDeStream || (FIs3D == tdYes && !FDeSsif)) return hdlNoStructure;
  if (FIsProtected) return hdlProtected;
  FOutExtSize = FInExtSize;
  return hdlOk;
}

E3dState THdStructure::Set3DState() {
  F3DFilesArray.Clear();
  if (!FFileSystem) return tdUK;
  FDeSsif = FindFolder("STREAM\\SSIF");
  if (!FDeSsif || FDeSsif->GetFileCount() == 0) {
    FDeSsif = nullptr;
    // A stereoscopic disc says so in its index; without its SSIF files it cannot be loaded.
    return IndexHasStereoscopicContent() ? tdYes : tdNo;
  }
  FDeSsif->EnumFiles(
      [&](const std::shared_ptr<IFileEntry>& e) { F3DFilesArray.Add(RemoveExtension(e->GetJolietName())); },
      false);
  return tdYes;
}

bool THdStructure::IndexHasStereoscopicContent() {
  constexpr uint16_t kStereoscopicContent = 0x2000;  // in the flags word after the length
  auto index = FindInFolder(FFileSystem->FindMediaPath(FRootDir), "index." + HdExtension(FInExtSize).IndexBD);
  std::shared_ptr<IStream> s = GetStream(index);
  if (!s || !s->GetStreamObject()) return false;
  THdIndex peek;
  try {
    peek.Load(*s->GetStreamObject());
  } catch (const std::exception&) {
    return false;  // the load reports a bad index
  }
  return (peek.FblkAppInfoBDMV.FUnKn & kStereoscopicContent) != 0;
}

std::shared_ptr<IStream> THdStructure::GetStream(const std::shared_ptr<IFileEntry>& entry) {
  if (!entry) return nullptr;
  if (FSourceFileFormat == sffUK || FSourceFileFormat == sffSingleFile || FSourceFileFormat == sffError)
    return nullptr;
  try {
    return entry->GetMediaReadStream(FRawStream);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Cannot read %s: %s", {entry->GetMediaFilePath(), e.what()});
    return nullptr;
  }
}

int THdStructure::PostHDMessage(uint8_t type, int64_t total, int32_t step, int32_t state,
                                const std::string& text, uint32_t message) {
  if (!FPoster) return 0;
  auto record = std::make_shared<rStructureProgressMessage>();
  record->type = type;
  record->text = text;
  record->textLength = static_cast<int32_t>(text.size()) + 1;
  record->state = state;
  record->step = step;
  record->total = total;
  FCounter.Stop();
  record->elapsed = FCounter.GetChronoResult(6);
  FCounter.Start();
  FPoster->Post(message, 0, 0, std::shared_ptr<const rStructureProgressMessage>(std::move(record)));
  if (FPump) FPump();
  return 0;
}

uint16_t THdStructure::Load(int, int) {
  FMissingFilesList.Clear();
  FPlayListFileTimes.clear();
  FisAborted = false;
  if (!FFileSystem) return BuildImageTree();
  return FErrorStatus;
}

void THdStructure::FreeImageTreeOnLoadEnd() {
  if (IsFreeImageTreeOnLoadEnd && (FSourceFileFormat == sffNormal || FSourceFileFormat == sffISO))
    FreeImageTree();
}

uint16_t THdStructure::LoadPlayListFile(const std::shared_ptr<IFileEntry>& entry, int32_t step,
                                        int64_t total) {
  const std::string path = FullPath(entry);
  THdPlayList* pl = nullptr;
  uint16_t result = hdrPlayListMissing;
  auto load = [&](const std::shared_ptr<IFileEntry>& file) {
    if (pl) FPlayLists.Delete(pl->Index());
    pl = FPlayLists.add();
    // The title is named after the main copy, whichever copy is read.
    pl->SetPlaylistPath(path);
    pl->SetPlaylistFileName(RemoveExtension(entry->GetJolietName()));
    pl->SetOriginalStructurePath(FSource);
    pl->Set3DFileList(&F3DFilesArray, FIs3D);
    result = hdrPlayListMissing;
    if (std::shared_ptr<IStream> stream = GetStream(file); stream && stream->GetStreamObject()) {
      try {
        result = pl->Load(*stream->GetStreamObject());
      } catch (const std::exception& e) {
        AddLogFormatted(LK_ERROR, "%s: %s", {FullPath(file), e.what()});
        result = hdrMalformed;
      }
    }
    if (result == hdrPlayListOtherExtension) result = hdrOk;
    return result == hdrOk;
  };
  if (!LoadWithBackup(entry, "PLAYLIST", entry->GetJolietName(), load)) {
    // A playlist read in part would become a wrong title: leave it out and name it.
    if (pl) FPlayLists.Delete(pl->Index());
    FMissingFilesList.Add(path);
    PostHDMessage(spPlayListLoaded, total, step, 0, path);
    return result;
  }
  FPlayListFileTimes[pl->PlaylistFileName()] = entry->GetUTCModificationTime();
  PostHDMessage(spPlayListLoaded, total, step, 1, {});
  return hdrOk;
}

std::shared_ptr<IFileEntry> THdStructure::LoadWithBackup(
    const std::shared_ptr<IFileEntry>& main, const std::string& folder, const std::string& name,
    const std::function<bool(const std::shared_ptr<IFileEntry>&)>& load) {
  if (main && load(main)) return main;
  std::shared_ptr<IFileEntry> backup =
      FindInFolder(FindFolder(folder.empty() ? std::string("BACKUP") : "BACKUP\\" + folder), name);
  if (!backup || !load(backup)) return nullptr;
  if (main)
    AddLogFormatted(LK_WARNING, "%s is damaged; its backup is used: %s", {FullPath(main), FullPath(backup)});
  else
    AddLogFormatted(LK_WARNING, "%s is missing; its backup is used: %s", {name, FullPath(backup)});
  return backup;
}

std::shared_ptr<IFileEntry> THdStructure::WholeClipInf(const std::string& name, bool* damaged) {
  if (damaged) *damaged = false;
  const std::string file = name + "." + HdExtension(FInExtSize).ClipInf;
  auto whole = [&](const std::shared_ptr<IFileEntry>& e) {
    if (damaged) *damaged = true;
    std::shared_ptr<IStream> s = GetStream(e);
    return s && s->GetStreamObject() && IsClipInfStream(*s->GetStreamObject());
  };
  return LoadWithBackup(FindInFolder(FDeClipInf, file), "CLIPINF", file, whole);
}

uint16_t THdStructure::LoadPlaylists() {
  if (!FDePlaylist || FDePlaylist->GetFileCount() == 0) return hdlNoPlayList;
  std::vector<std::shared_ptr<IFileEntry>> files;
  FDePlaylist->EnumFiles([&](const std::shared_ptr<IFileEntry>& e) { files.push_back(e); }, false);
  uint16_t failure = hdlOk;
  for (size_t i = 0; i < files.size(); ++i) {
    if (FisAborted) return hdlAborted;
    if (uint16_t r =
            LoadPlayListFile(files[i], static_cast<int32_t>(i + 1), static_cast<int64_t>(files.size()));
        r != hdlOk)
      failure = r;
  }
  if (FPlayLists.Count() == 0) return hdlNoPlayList;
  return failure;
}

void THdStructure::LoadMetaData() {
  if (FSourceFileFormat != sffNormal || !FDeMetaData) return;
  FHdInfo.Clear();
  std::vector<std::shared_ptr<IFileEntry>> files;
  FDeMetaData->EnumFiles([&](const std::shared_ptr<IFileEntry>& e) { files.push_back(e); }, false);
  for (const auto& e : files) {
    const std::string name = e->GetJolietName();
    if (AsciiUpperCase(name).rfind("BDMT", 0) != 0 || UpperExt(name) != ".XML") continue;
    std::shared_ptr<IStream> stream = GetStream(e);
    THdBdmT* item = FHdInfo.AddItem();
    item->Load(stream ? stream->GetStreamObject() : nullptr, FullPath(e));
    if (item->Corrupted()) FHdInfo.Delete(item->Index());
  }
}

uint16_t THdStructure::LoadCheckClipInf(TStringList& list, const std::string& name, bool is3D,
                                        std::shared_ptr<IFileEntry>& entry) {
  const rExtension& ext = HdExtension(FInExtSize);
  const std::string streamName = name + "." + (is3D ? ext.Ssif : ext.Stream);
  if (list.IndexOf(name) >= 0) {
    entry = FindInFolder(is3D ? FDeSsif : FDeStream, streamName);
    return hdlOk;
  }
  list.Add(name);
  auto clipInf = WholeClipInf(name);
  auto stream = FindInFolder(FDeStream, name + "." + ext.Stream);
  auto ssif = is3D ? FindInFolder(FDeSsif, name + "." + ext.Ssif) : nullptr;
  entry = is3D ? ssif : stream;
  if (!clipInf || !stream || (is3D && !ssif)) {
    PostHDMessage(spClipMissing, 0, 0, 0, name);
    return hdlClipFilesMissing;
  }
  auto* clip = FClipInf.add();
  clip->SetClipInfFileName(name);
  clip->SetSourceM2TSLocation(FullPath(entry));
  clip->SetOriginalStructurePath(FSource);
  clip->SetFileSize(entry->GetSize());
  std::shared_ptr<IStream> s = GetStream(clipInf);
  if (!s || !s->GetStreamObject()) return hdrClipInfMissing;
  try {
    return clip->Load(*s->GetStreamObject(), true);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s: %s", {FullPath(clipInf), e.what()});
    return hdrMalformed;
  }
}

uint16_t THdStructure::LoadAllClipInfos() {
  TStringList names;
  uint16_t result = hdlOk;
  auto one = [&](TPlayItemBase& item, bool is3D, TPlayItem* playItem) {
    std::shared_ptr<IFileEntry> entry;
    const uint16_t r = LoadCheckClipInf(names, item.ClipinformationFileName, is3D, entry);
    if ((r != hdrOk && r != hdrClipInfOtherExtension) || !entry) {
      result = hdlClipFilesMissing;
      return;
    }
    item.FileSize = entry->GetSize();
    item.OriginalStructurePath = FSource;
    if (playItem) playItem->SourceClipInfPath = StreamToClipInfPath(FullPath(entry));
  };
  for (int p = 0; p < FPlayLists.Count(); ++p) {
    if (FisAborted) return hdlAborted;
    TblkPlayList& blk = FPlayLists.Item(p)->blkPlayList();
    for (int i = 0; i < blk.PlayItems.Count(); ++i)
      one(*blk.PlayItems.Items(i), blk.PlayItems.Items(i)->Is3D, blk.PlayItems.Items(i));
    for (int s = 0; s < blk.SubPaths.Count(); ++s) {
      THDSubPlayItemCollection& subs = blk.SubPaths.Items(s)->SubPlayItems;
      for (int i = 0; i < subs.Count(); ++i) one(*subs.Items(i), false, nullptr);
    }
  }
  return result;
}

uint16_t THdStructure::CheckClips() {
  if (FPlayItemsCount < 0) {
    FPlayItemsCount = 0;
    for (int p = 0; p < FPlayLists.Count(); ++p) {
      TblkPlayList& blk = FPlayLists.Item(p)->blkPlayList();
      FPlayItemsCount += blk.PlayItems.Count();
      for (int s = 0; s < blk.SubPaths.Count(); ++s)
        FPlayItemsCount += blk.SubPaths.Items(s)->SubPlayItems.Count();
    }
  }
  const rExtension& ext = HdExtension(FInExtSize);
  TStringList seen;
  int32_t step = 0;
  uint16_t result = hdlOk;
  // True when the clip's files are there; a missing one is listed and reported.
  auto check = [&](TPlayItemBase& item, bool is3D) {
    ++step;
    const std::string& name = item.ClipinformationFileName;
    const std::string streamName = name + "." + ext.Stream;
    const std::string ssifName = name + "." + ext.Ssif;
    std::shared_ptr<IFileEntry> stream = FindInFolder(FDeStream, streamName);
    std::shared_ptr<IFileEntry> ssif = is3D ? FindInFolder(FDeSsif, ssifName) : nullptr;
    bool ok;
    if (seen.IndexOf(name) >= 0) {
      ok = stream && (!is3D || ssif);
    } else {
      seen.Add(name);
      bool damaged = false;
      std::shared_ptr<IFileEntry> clipInf = WholeClipInf(name, &damaged);
      ok = clipInf && stream && (!is3D || ssif);
      if (ok) PostHDMessage(spClipVerified, FPlayItemsCount, step, 1, name);
      const std::string clipInfPath = SourceToClipInfPath(FSource, name, ext.ClipInf);
      if (!clipInf && damaged) {
        // There but unreadable: its play items go, and the notice says why.
        const std::string lost = clipInfPath + ": its clip information is damaged";
        FMissingFilesList.Add(lost);
        PostHDMessage(spClipVerified, FPlayItemsCount, step, 0, lost);
      }
      const struct {
        bool missing;
        std::string path;
      } files[] = {{!clipInf && !damaged, clipInfPath},
                   {!stream, SourceToStreamPath(FSource, name, ext.Stream)},
                   {is3D && !ssif, SourceToSsifPath(FSource, name, ext.Ssif)}};
      for (const auto& f : files) {
        if (!f.missing) continue;
        FMissingFilesList.Add(f.path);
        PostHDMessage(spClipVerified, FPlayItemsCount, step, 0, f.path);
      }
    }
    if (ok) {
      std::shared_ptr<IFileEntry> file = is3D ? ssif : stream;
      item.FileSize = file->GetSize();
      item.OriginalStructurePath = FSource;
    }
    return ok;
  };
  for (int p = 0; p < FPlayLists.Count(); ++p) {
    TblkPlayList& blk = FPlayLists.Item(p)->blkPlayList();
    for (int i = 0; i < blk.PlayItems.Count();) {
      if (FisAborted) return hdlAborted;
      TPlayItem* item = blk.PlayItems.Items(i);
      if (check(*item, item->Is3D)) {
        item->SourceClipInfPath =
            SourceToClipInfPath(FSource, item->ClipinformationFileName, HdExtension(FInExtSize).ClipInf);
        ++i;
      } else {
        blk.PlayItems.Delete(i);
        result = hdlClipFilesMissing;
      }
    }
    for (int s = 0; s < blk.SubPaths.Count(); ++s) {
      THDSubPlayItemCollection& subs = blk.SubPaths.Items(s)->SubPlayItems;
      for (int i = 0; i < subs.Count();) {
        if (FisAborted) return hdlAborted;
        if (check(*subs.Items(i), false)) {
          ++i;
        } else {
          subs.Delete(i);
          result = hdlClipFilesMissing;
        }
      }
    }
  }
  return result;
}

int64_t THdStructure::FileSize() {
  int64_t total = 0;
  for (int i = 0; i < FClipInf.Count(); ++i) total += FClipInf.GetItem(i)->FileSize();
  return total;
}

// ---- Blu-ray

void TBDMV::AssignTo(THdStructure& dest) const {
  THdStructure::AssignTo(dest);
  if (auto* bdmv = dynamic_cast<TBDMV*>(&dest)) bdmv->FSrcType = FSrcType;
}

uint16_t TBDMV::Load(int mode, int option) {
  uint16_t result = THdStructure::Load(mode, option);
  if (result != hdlOk) return result;
  FInExtSize = FOutExtSize = otBDMVCompliant;
  const std::shared_ptr<IFolderEntry> root = FFileSystem->FindMediaPath(FRootDir);
  [&] {
    std::shared_ptr<IFileEntry> index = FindInFolder(root, "index.bdmv");
    uint16_t r = hdrIndexMissing;
    auto loadIndex = [&](THdIndex& into, const std::shared_ptr<IFileEntry>& file) {
      std::shared_ptr<IStream> s = GetStream(file);
      r = hdrIndexMissing;
      if (!s || !s->GetStreamObject()) return false;
      try {
        r = into.Load(*s->GetStreamObject());
      } catch (const std::exception& e) {
        AddLogFormatted(LK_ERROR, "%s: %s", {FullPath(file), e.what()});
        r = hdrIndexMissing;
      }
      return r == hdrIndexNoExtension || r == hdrIndexOtherExtension || r == hdrOk;
    };
    // A backup copy is read into a fresh object, so nothing of the failed main copy stays.
    const bool indexLoaded =
        LoadWithBackup(index, "", "index.bdmv", [&](const std::shared_ptr<IFileEntry>& file) {
          if (file == index) return loadIndex(FIndexBDMV, file);
          THdIndex copy;
          if (!loadIndex(copy, file)) return false;
          FIndexBDMV.Assign(copy);
          return true;
        }) != nullptr;
    if (!indexLoaded) {
      if (index) FMissingFilesList.Add(FullPath(index));
      result = hdlIndexBad;
      return;
    }
    FSrcType = r == hdrOk ? pstAVCHD : pstBDMV;
    std::shared_ptr<IFileEntry> movie = FindInFolder(root, "MovieObject.bdmv");
    auto loadMovie = [&](TMovieObjectBDMV& into, const std::shared_ptr<IFileEntry>& file) {
      std::shared_ptr<IStream> ms = GetStream(file);
      if (!ms || !ms->GetStreamObject()) return false;
      try {
        return into.Load(*ms->GetStreamObject()) == hdrOk;
      } catch (const std::exception& e) {
        AddLogFormatted(LK_ERROR, "%s: %s", {FullPath(file), e.what()});
        return false;
      }
    };
    const bool movieLoaded =
        LoadWithBackup(movie, "", "MovieObject.bdmv", [&](const std::shared_ptr<IFileEntry>& file) {
          if (file == movie) return loadMovie(FMovieObject, file);
          TMovieObjectBDMV copy;
          if (!loadMovie(copy, file)) return false;
          FMovieObject.Assign(copy);
          return true;
        }) != nullptr;
    if (!movieLoaded) {
      if (movie) FMissingFilesList.Add(FullPath(movie));
      result = hdlMovieObjectBad;
      return;
    }
    static const char* const kModeTexts[] = {
        "No normal mode implemented", "No smart mode implemented", nullptr,
        "Load Brute Force ClipInf not used, use add clipinf to MetaStructure "
        "instead."};
    if (mode >= 0 && mode <= 3 && kModeTexts[mode]) {
      AddLogMessage(LK_WARNING, kModeTexts[mode]);
      result = hdlModeNotImplemented;
      return;
    }
    if (mode != 2) {
      result = hdlUnknownMode;
      return;
    }
    result = LoadPlaylists();
    if (result == hdlAborted || result == hdlNoPlayList) return;
    LoadMetaData();
    uint16_t pass = hdlOk;
    if (option == 1) pass = CheckClips();
    if (option == 2) pass = LoadAllClipInfos();
    if (pass != hdlOk) result = pass;
  }();
  FreeImageTreeOnLoadEnd();
  return result;
}

// ---- AVCHD

uint16_t TAVCHD::LoadPlayListByName(const std::string& name, TStringList& loaded, int32_t& step,
                                    int64_t total) {
  if (loaded.IndexOf(name) >= 0) return hdlOk;
  loaded.Add(name);
  const std::string ext = HdExtension(FInExtSize).PlayList;
  std::shared_ptr<IFileEntry> entry = FindInFolder(FDePlaylist, name + "." + ext);
  if (!entry) {
    const std::string path = SourceToPlayListPath(FSource, name, ext);
    FMissingFilesList.Add(path);
    PostHDMessage(spPlayListLoaded, total, step++, 0, path);
    return hdlPlayListMissing;
  }
  return LoadPlayListFile(entry, step++, total);
}

uint16_t TAVCHD::Load(int mode, int option) {
  uint16_t result = THdStructure::Load(mode, 0);
  if (result != hdlOk) {
    FreeImageTree();
    return result;
  }
  const rExtension& ext = HdExtension(FInExtSize);
  const std::shared_ptr<IFolderEntry> root = FFileSystem->FindMediaPath(FRootDir);
  [&] {
    if (FisAborted) {
      result = hdlAborted;
      return;
    }
    std::shared_ptr<IFileEntry> index = FindInFolder(root, "index." + ext.IndexBD);
    std::shared_ptr<IStream> s = GetStream(index);
    if (!s || !s->GetStreamObject()) {
      FMissingFilesList.Add(FSource);
      result = hdlIndexBad;
      return;
    }
    try {
      result = FIndexBDMV.Load(*s->GetStreamObject());
    } catch (const std::exception& e) {
      AddLogFormatted(LK_ERROR, "%s: %s", {FullPath(index), e.what()});
      result = hdlIndexBad;
    }
    if (result != hdlOk) return;
    std::shared_ptr<IFileEntry> movie =
        FindInFolder(root, (FInExtSize == otLegacy83 ? "MOVIEOBJ." : "MovieObject.") + ext.MovieOBD);
    if (std::shared_ptr<IStream> ms = GetStream(movie); ms && ms->GetStreamObject())
      FMovieObject.Load(*ms->GetStreamObject());  // an AVCHD disc plays without its movie objects
    TStringList loaded;
    int32_t step = 1;
    uint16_t remembered = hdlOk;
    THDblkIndexExtensionDataCollection& blocks = FIndexBDMV.FIndexExtensionData.blkindexExtensionData;
    int64_t total = 0;
    if (blocks.Count() > 0) {
      TblkTableOfPlayLists& t = blocks.Items(0)->blkTableOfPlayLists;
      total = t.blkMovieTitlePlayListPair.Count() + t.blkMenuTitlePlayLists.PlayListsFileNames().Count() +
              t.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().Count();
    }
    auto load = [&](const std::string& name) {
      if (FisAborted) return;
      if (uint16_t r = LoadPlayListByName(name, loaded, step, total); r != hdlOk) remembered = r;
    };
    for (int b = 0; b < blocks.Count(); ++b) {
      TblkTableOfPlayLists& t = blocks.Items(b)->blkTableOfPlayLists;
      for (int i = 0; i < t.blkMovieTitlePlayListPair.Count(); ++i)
        load(t.blkMovieTitlePlayListPair.Items(i)->PlayListFileName);
      for (int i = 0; i < t.blkMenuTitlePlayLists.PlayListsFileNames().Count(); ++i)
        load(t.blkMenuTitlePlayLists.PlayListsFileNames()[i]);
      for (int i = 0; i < t.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().Count(); ++i)
        load(t.blkFirstPlayBackTitlePlayLists.PlayListsFileNames()[i]);
    }
    if (FisAborted) {
      result = hdlAborted;
      return;
    }
    if (!FDePlaylist || FPlayLists.Count() == 0) {
      result = hdlNoPlayList;
      return;
    }
    result = remembered;
    if (option == 1) result = CheckClips();
    if (option == 2) result = LoadAllClipInfos();
  }();
  FreeImageTreeOnLoadEnd();
  return result;
}

}  // namespace zel
