/*
 * Turns a DVD folder, an information file or an ISO image into a list of playable titles. The
 * video manager's title table names the title sets to load; without a usable one, set numbers 1 to
 * 99 are probed instead. Each set found is read from its IFO, or from its BUP when that fails, and
 * AddTitleSet then adds one title per program chain with its streams, cells and chapters. Sets
 * that could not be loaded are noted in SkippedTitleSets, and the rest still load. The ISO and
 * folder branches differ in how they find and open files but share the same helpers for listing
 * and adding sets.
 */
#include "dvd/dvd_vs_controller.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "dvd/ifo.h"
#include "dvd/pgc_table.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/image_tree.h"

namespace zel {

namespace {

// Only ASCII letters are raised, which is enough to match ".iso" in whatever case.
std::string UpperExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return ext;
}

// A video manager that reads and lists titles; one without its title table lists nothing.
bool GoodVmg(const TIfo& vmg) {
  return vmg.GoodIFO() && !vmg.VTS() && !vmg.VMG_PTT_SRPT().Empty();
}

// The stream identifier of an audio coding mode with sub-stream s; 0xFFFF for codings that
// have no stream of their own here.
uint16_t AudioPid(uint8_t codingMode, int s) {
  // The sub-stream number is added to a base for each coding: mode 0 with s = 2 gives 0x82, mode 6
  // with s = 2 gives 0x8A. Modes 2 and 3 would share 0xC0, so mode 3 is set apart by 0x100.
  switch (codingMode) {
    case 0:
      return uint16_t(0x80 + s);
    case 2:
      return uint16_t(0xC0 + s);
    case 3:
      return uint16_t(0x1C0 + s);
    case 4:
      return uint16_t(0xA0 + s);
    case 6:
      return uint16_t(0x88 + s);
    default:
      return 0xFFFF;
  }
}

}  // namespace

// The number is padded to two digits, so set 3 gives VTS_03_0.IFO. The ISO reader below takes the
// set number back from those two digits.
std::string DvdTitleSetIfoName(int titleSet) {
  return Format("VTS_%.2d_0.IFO", {titleSet});
}

// Swaps the last three characters and follows the case of the last one: "VTS_01_0.ifo" becomes
// "VTS_01_0.bup". It works on full paths as well as plain names.
std::string DvdBackupName(const std::string& ifoName) {
  if (ifoName.size() < 3) return ifoName;
  const bool lower = ifoName.back() == 'o';
  return ifoName.substr(0, ifoName.size() - 3) + (lower ? "bup" : "BUP");
}

TDvdVsController::TDvdVsController() = default;

TDvdVsController::TDvdVsController(const std::string& iSourcePath) {
  ErrorStatus = LoadFromFile(iSourcePath) < 1 ? ERROR_NO_TITLE_SET : 0;
}

TDvdVsController::~TDvdVsController() {
  Playlists.Clear();  // titles may ask for the tree while they go
}

void TDvdVsController::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TDvdVsController*>(&source)) {
    Expanded = src->Expanded;
    Focused = src->Focused;
    Selected = src->Selected;
    Playlists.Assign(src->Playlists);
    SourcePath = src->SourcePath;
    IsIso = src->IsIso;
    ErrorStatus = src->ErrorStatus;
    SkippedTitleSets = src->SkippedTitleSets;
    return;
  }
  TPersistent::Assign(source);
}

// Answers the number of title sets loaded, not of titles; the constructor turns 0 into
// ERROR_NO_TITLE_SET.
int TDvdVsController::LoadFromFile(const std::string& iSourcePath) {
  SourcePath = iSourcePath;
  SkippedTitleSets.clear();
  int result = 0;
  std::vector<std::string> names;
  auto list = [&names](const std::string& n) {
    // Several titles can lie in one set, so the title table may name it repeatedly. Titles in sets
    // 1, 1 and 2 must give two names, or the chains of set 1 would be added twice.
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  // A title set the video manager lists but whose information file is absent.
  auto absent = [this](const std::string& n) {
    const std::string entry = n + ": the video manager lists it but the file is missing";
    if (std::find(SkippedTitleSets.begin(), SkippedTitleSets.end(), entry) == SkippedTitleSets.end())
      SkippedTitleSets.push_back(entry);
  };
  // One title set from its information file, from the backup copy when that fails; read loads
  // a file into the IFO and answers the name it was found under (empty when it is absent).
  auto addSet = [&](const std::string& n, const std::function<std::string(const std::string&, TIfo&)>& read) {
    std::string why;
    for (const std::string& file : {n, DvdBackupName(n)}) {
      // A fresh object for each file, so nothing read from a failed IFO mixes with its backup.
      TIfo ifo;
      const std::string found = read(file, ifo);
      if (found.empty()) continue;
      if (!ifo.GoodIFO() || !ifo.VTS()) continue;
      // A failed call has removed its own titles again, so the backup can be tried without leaving
      // duplicates.
      if (AddTitleSet(ifo, found, &why)) {
        if (file != n) AddLogFormatted(LK_WARNING, "%s is damaged; its backup is used: %s", {n, found});
        ++result;
        return;
      }
    }
    SkippedTitleSets.push_back(why.empty() ? n : n + ": " + why);
  };

  if (UpperExtension(iSourcePath) == ".ISO") {
    IsIso = true;
    // The directory and file entries used below are plain pointers obtained through this tree, so
    // it must stay alive while they are in use.
    FImageTree = std::make_unique<TImageTree>();
    TFileEntry* vmgEntry =
        FImageTree->ReadIso(iSourcePath) ? FImageTree->FindAnyFileEntry("VIDEO_TS.IFO") : nullptr;
    // The directory that holds VIDEO_TS.IFO is where all title set files are looked up; an image
    // without that file ends in the assertion.
    TDirEntry* root = vmgEntry ? vmgEntry->ParentDir() : nullptr;
    if (!root) RaiseAssertion("Missing DVD root folder", __FILE__, __LINE__);
    auto readInRoot = [root](const std::string& n, TIfo& ifo) {
      TFileEntry* e = root->FindAnyFileEntry(n, true, false);
      std::unique_ptr<TStream> s = e ? e->GetMediaReadStream() : nullptr;
      if (!s) return std::string();
      ifo.LoadFromStream(*s);
      // A stream carries no file name, so the set number is taken from the name: "VTS_07_0.IFO"
      // gives 7, and the video manager's files give 0.
      const int32_t titleSet =
          n.size() >= 6 && n.compare(0, 4, "VTS_") == 0 ? std::atoi(n.substr(4, 2).c_str()) : 0;
      ifo.SetTsIndex(uint8_t(titleSet));
      return n;
    };
    TIfo vmg;
    readInRoot("VIDEO_TS.IFO", vmg);
    if (!GoodVmg(vmg)) {
      // The backup is judged in its own object and replaces the video manager only when it is
      // good.
      TIfo backup;
      if (!readInRoot("VIDEO_TS.BUP", backup).empty() && GoodVmg(backup)) {
        AddLogFormatted(LK_WARNING, "VIDEO_TS.IFO is damaged; its backup is used: %s", {"VIDEO_TS.BUP"});
        readInRoot("VIDEO_TS.BUP", vmg);
      }
    }
    // Either file makes the set present. The IFO name is listed even when only the BUP exists,
    // because addSet derives the backup name from it.
    auto inRoot = [root](const std::string& n) {
      return root->FindAnyFileEntry(n, true, false) != nullptr ||
             root->FindAnyFileEntry(DvdBackupName(n), true, false) != nullptr;
    };
    if (GoodVmg(vmg)) {
      const TVMG_PTT_SRPT_Table& t = vmg.VMG_PTT_SRPT();
      for (int i = 0; i < t.NumberOfTitles(); ++i) {
        const std::string n = DvdTitleSetIfoName(t.VideoTitleSetNumber(i));
        if (inRoot(n))
          list(n);
        else
          absent(n);
      }
    } else {
      for (int n = 1; n <= 99; ++n)
        if (inRoot(DvdTitleSetIfoName(n))) list(DvdTitleSetIfoName(n));
    }
    for (const std::string& n : names) addSet(n, readInRoot);
    return result;
  }

  // Drops what an earlier load of an image may have left.
  IsIso = false;
  FImageTree.reset();
  std::string folder = iSourcePath;
  std::string vmgPath;
  if (std::filesystem::is_directory(iSourcePath)) {
    const std::string sub = ResolveInFolder(iSourcePath, "VIDEO_TS", TResolveKind::rkFolder);
    if (!sub.empty()) folder = sub;
    vmgPath = ResolveInFolder(folder, "VIDEO_TS.IFO");
  } else {
    // A file is first taken as the video manager itself. If it is a title set's IFO instead,
    // GoodVmg refuses it and the folder is scanned for sets by number.
    folder = std::filesystem::path(iSourcePath).parent_path().string();
    vmgPath = iSourcePath;
  }
  // A file of the folder by name, whatever the case of its name.
  auto readInFolder = [&folder](const std::string& n, TIfo& ifo) {
    // Accepts a full path or a plain name: what exists as given is used, otherwise its last part
    // is looked up in the folder.
    std::string path = std::filesystem::exists(n) ? n : std::string();
    if (path.empty()) path = ResolveInFolder(folder, std::filesystem::path(n).filename().string());
    if (!path.empty()) ifo.LoadFromFile(path);
    return path;
  };
  TIfo vmg;
  if (!vmgPath.empty()) vmg.LoadFromFile(vmgPath);
  if (!GoodVmg(vmg)) {
    TIfo backup;
    const std::string bup = readInFolder(DvdBackupName(vmgPath.empty() ? "VIDEO_TS.IFO" : vmgPath), backup);
    if (!bup.empty() && GoodVmg(backup)) {
      AddLogFormatted(LK_WARNING, "VIDEO_TS.IFO is damaged; its backup is used: %s", {bup});
      vmg.LoadFromFile(bup);
    }
  }
  // The information file of a title set, or its backup copy when only that is there.
  auto inFolder = [&folder](const std::string& n) {
    std::string path = ResolveInFolder(folder, n);
    // With only the backup there, this builds the path the IFO would have. Reading it finds
    // nothing, and addSet moves on to the BUP.
    if (path.empty() && !ResolveInFolder(folder, DvdBackupName(n)).empty()) path = folder + "/" + n;
    return path;
  };
  if (GoodVmg(vmg)) {
    const TVMG_PTT_SRPT_Table& t = vmg.VMG_PTT_SRPT();
    DebugOutFmt("NumberOfTitles: %d", {int(t.NumberOfTitles())});
    for (int i = 0; i < t.NumberOfTitles(); ++i) {
      const std::string n = DvdTitleSetIfoName(t.VideoTitleSetNumber(i));
      const std::string path = inFolder(n);
      if (path.empty())
        absent(folder + "/" + n);
      else
        list(path);
    }
  } else {
    // Numbers without files give an empty path, which list drops.
    for (int n = 1; n <= 99; ++n) list(inFolder(DvdTitleSetIfoName(n)));
    DebugOutFmt("Failed to read ifo found %d titles manually", {int(names.size())});
  }
  for (const std::string& n : names) addSet(n, readInFolder);
  return result;
}

bool TDvdVsController::AddTitleSet(TIfo& ifo, const std::string& name, std::string* why) {
  // The titles from this index on belong to this call; the handler below deletes them from the
  // end. With 5 titles before and a failure in the third chain, indexes 7, 6 and 5 go.
  const int first = Playlists.Count();
  try {
    const TIFOVideoAttributes& a = ifo.VTS_VOBS_Attributes();
    TTitle_Program_Chain_Table& chains = ifo.VTS_PGCI_Table();
    const int audioEntries = std::min<int>(a.NumberOfAudioStreams(), TIFOVideoAttributes::MAX_AUDIO_STREAMS);
    for (int p = 0; p < chains.Count(); ++p) {
      TPGC_Table& pgc = *chains.VTS_PGC(p);
      TVscDvdVtst& t = *Playlists.Add();
      t.RootPath = SourcePath;
      t.BigIndex = ifo.TsIndex();
      t.LittleIndex = p + 1;
      t.Angle = 255;
      t.PhysicalSourcePath = name;
      t.Fps = pgc.Fps();
      t.ExpectedDuration = pgc.PlaybackTime();
      t.PgcCategory = chains.PGCCategory(p);
      t.VideoStream.AspectRatio = a.AspectRatio();
      t.VideoStream.CodingMode = a.CodingMode();
      t.VideoStream.Height = a.Height();
      t.VideoStream.Width = a.Width();
      t.VideoStream.Standard = a.Standard();

      // Audio stream i of the chain is attribute entry i; its packs carry sub-stream s.
      for (int i = 0; i < TIFOVideoAttributes::MAX_AUDIO_STREAMS; ++i) {
        // A stream needs both the chain's mark and an attribute entry. Skipped ones leave no gap,
        // so a position in AudioStreams need not equal i.
        if (!pgc.AscStreamAvailable(i) || i >= audioEntries) continue;
        const int s = pgc.AscSubStreamNumber(i);
        TVscDvdAudioStream& st = *t.AudioStreams.Add();
        st.ApplicationMode = a.AudioApplicationMode(i);
        st.CodingMode = a.AudioCodingMode(i);
        st.Language = a.AudioLanguage(i);
        st.Quantization = a.AudioQuantization(i);
        st.SampleRate = a.AudioSampleRate(i);
        st.ChannelCount = uint8_t(a.AudioChannelcount(i));
        st.AudioStreamControl = pgc.AudioStreamControl(i);
        // Built from the chain's sub-stream number s, not from i, and needs CodingMode to be set
        // already.
        st.PID = AudioPid(st.CodingMode, s);
        st.LogStream();
      }
      for (int i = 0; i < TIFOVideoAttributes::MAX_SUB_STREAMS; ++i) {
        if (!pgc.SscStreamAvailable(i)) continue;
        TVscDvdPgStream& st = *t.PGStreams.Add();
        st.ForThirdsStream = pgc.SscStreamNumberFor43(i);
        st.WideStream = pgc.SscStreamNumberForWide(i);
        st.LetterBoxStream = pgc.SscStreamNumberForLetterbox(i);
        st.PanScanStream = pgc.SscStreamNumberForPanScan(i);
        st.Language = a.SubLanguage(i);
        // Aspect ratio 0 picks the 4:3 stream number, any other the wide one: a wide title with
        // WideStream 1 gets 0x21. The video attributes must be filled in before this.
        st.PID = uint16_t(0x20 + (t.VideoStream.AspectRatio == 0 ? st.ForThirdsStream : st.WideStream));
      }
      for (int c = 0; c < pgc.NumberOfCells(); ++c) {
        TVscDvdCell& cell = *t.Cells.Add();
        cell.BlockType = pgc.CpiBlockType(c);
        // Counts from 1 by position in the chain, whereas CellId and VobId are the identifiers the
        // chain stores for that position.
        cell.CellNumber = c + 1;
        cell.CellId = pgc.CpoCellID(c);
        cell.CellType = pgc.CpiCellType(c);
        cell.CommandNumber = pgc.CpiCellCommandNumber(c);
        cell.EntryVobuSector = int32_t(pgc.CpiFirstVOBUStartSector(c));
        cell.FirstIlvuEnd = int32_t(pgc.CpiFirstILVUEndSector(c));
        cell.LastVobuEnd = int32_t(pgc.CpiLastVOBUEndSector(c));
        cell.LastVobuStart = int32_t(pgc.CpiLastVOBUStartSector(c));
        cell.PlayBackTime = int32_t(pgc.CpiCellPlaybackTime(c));
        cell.Restricted = pgc.CpiRestricted(c);
        cell.StillTime = pgc.CpiCellStillTime(c);
        cell.VobId = pgc.CpoVobID(c);
      }
      for (int k = 0; k < pgc.NumberOfPrograms(); ++k)
        t.ChaptersOverview.Add(k + 1, pgc.PmEntryCellNumber(k));
    }
  } catch (const EZelException& e) {
    // A chain whose tables do not fit its file: the title set goes whole.
    while (Playlists.Count() > first) Playlists.Delete(Playlists.Count() - 1);
    // The reason is optional for the caller; addSet appends it to the name in SkippedTitleSets if
    // the backup fails too.
    if (why) *why = e.what();
    return false;
  }
  // A set without chains also ends here: it counts as loaded but adds no titles.
  return true;
}

}  // namespace zel
