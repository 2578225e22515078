// Saving a structure as a folder tree: the Blu-ray tree ("ROOT") and the AVCHD tree ("AVCHD").
#include <filesystem>
#include <system_error>
#include <vector>

#include "bluray/hd_structure.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "streams/file_system.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

// Upper limit for one read and write in CopyStreamData; a source smaller than this is copied in a
// single piece of its own size.
constexpr int32_t kCopyChunk = 61440;  // bytes

// Only the deepest folders are listed, because create_directories makes the parents too:
// "ROOT/BDMV/BACKUP/CLIPINF" also yields the BACKUP folder that takes the second index and movie
// object.
const char* const kBlurayFolders[] = {"ROOT/CERTIFICATE/BACKUP",
                                      "ROOT/BDMV/AUXDATA",
                                      "ROOT/BDMV/BACKUP/BDJO",
                                      "ROOT/BDMV/BACKUP/CLIPINF",
                                      "ROOT/BDMV/BACKUP/PLAYLIST",
                                      "ROOT/BDMV/BDJO",
                                      "ROOT/BDMV/CLIPINF",
                                      "ROOT/BDMV/JAR",
                                      "ROOT/BDMV/META",
                                      "ROOT/BDMV/STREAM",
                                      "ROOT/BDMV/PLAYLIST"};
const char* const kAvchdFolders[] = {"AVCHD/AVCHDTN",
                                     "AVCHD/IISVPL",
                                     "AVCHD/BDMV/STREAM",
                                     "AVCHD/BDMV/CLIPINF",
                                     "AVCHD/BDMV/PLAYLIST",
                                     "AVCHD/BDMV/BACKUP/CLIPINF",
                                     "AVCHD/BDMV/BACKUP/PLAYLIST"};

}  // namespace

// Empties the extension data of the loaded structure itself, not of a copy, so after TBDMV::Save
// it is gone from memory as well as from the written files.
void THdStructure::ClearExtensionData() {
  FIndexBDMV.FIndexExtensionData.Clear();
  FMovieObject.FMovieObjectExtensionData.Clear();
  FMovieObject.FTypeIndicator2 = "0200";
  for (int i = 0; i < FPlayLists.Count(); ++i) FPlayLists.Item(i)->PlayListExtensionData().Clear();
  for (int i = 0; i < FClipInf.Count(); ++i) FClipInf.GetItem(i)->ClipInfoExtensionData().Clear();
}

// Copies the whole source into a newly created file. An abort returns hdlAborted and leaves the
// partial file behind; CopyStreamFiles removes it.
uint16_t THdStructure::CopyStreamData(IStream& source, const std::string& destination) {
  // A longer file of the same name from an earlier save must not keep its tail.
  TZelFileStream out(destination, false, FILE_ACCESS_READ | FILE_ACCESS_WRITE,
                     TFileDisposition::fdCreateAlways);
  if (!out.Opened()) Raise<EZelException>("Cannot create " + destination);
  const int64_t count = source.GetSize();
  // The loop counts bytes against the full size, so reading has to begin at the start; from any
  // later position it would ask for more than is left.
  source.SetPosition(0);
  // A 1,000-byte source gets a chunk of 1,000 and one round. An empty source gets a chunk of 0,
  // which the next line must not divide by; the loop then never runs and an empty file remains.
  const int32_t chunk = count < kCopyChunk ? static_cast<int32_t>(count) : kCopyChunk;
  const int64_t chunks = chunk == 0 ? 0 : count / chunk;
  // Spaces out the progress messages. A source of 614,400,000 bytes has 10,000 chunks, so one
  // message goes out per 100 chunks; below 100 chunks the value is 0 and none is sent.
  const int64_t every = chunks / 100;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t done = 0;
  for (int64_t index = 0; done < count; ++index) {
    if (FisAborted) return hdlAborted;
    // The last round takes only the remainder: 130,000 bytes go as 61,440, 61,440 and 7,120.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, count - done));
    source.ReadBuffer(buffer.data(), n);
    out.WriteBuffer(buffer.data(), n);
    done += n;
    // The test for 0 comes first because the remainder by 0 is undefined.
    if (every != 0 && index % every == 0)
      PostHDMessage(spStreamCopyProgress, done, static_cast<int32_t>(every), static_cast<int32_t>(index), {},
                    WM_STRUCTURE_SAVE_PROGRESS);
  }
  return hdlOk;
}

// Copies the stream of every clip into the folder. Clips may come from different source
// structures, so the folder tree used for the look-up follows each clip's own path. A source that
// cannot be found or read raises an exception; hdlAborted is returned only for an abort.
uint16_t THdStructure::CopyStreamFiles(const std::string& folder) {
  std::string current;
  for (int i = 0; i < FClipInf.Count(); ++i) {
    if (FisAborted) return hdlAborted;
    THdClipInformationFile* clip = FClipInf.GetItem(i);
    PostHDMessage(spStreamCopyBegins, 0, i + 1, 1, clip->SourceM2TSLocation(), WM_STRUCTURE_SAVE_PROGRESS);
    // The tree is read again only when the source structure changes, so neighbouring clips from
    // one structure share it.
    if (!FFileSystem || clip->OriginalStructurePath() != current) {
      current = clip->OriginalStructurePath();
      const EHdOutputType out = FOutExtSize;  // the source's naming must not change the output's
      // A failing result is accepted as long as a file system was obtained; whether the stream is
      // really there is decided by the look-up below.
      if (BuildImageTree(current) != hdlOk && !FFileSystem) Raise<EZelException>("Cannot read " + current);
      FOutExtSize = out;
    }
    const std::string name = ExtractFileNamePart(clip->SourceM2TSLocation());
    // The second folder is searched only when the first does not hold the name.
    std::shared_ptr<IFileEntry> entry = FindInFolder(FDeStream, name);
    if (!entry && FDeSsif) entry = FindInFolder(FDeSsif, name);
    std::shared_ptr<IStream> source = GetStream(entry);
    if (!source) Raise<EZelException>("Cannot read " + clip->SourceM2TSLocation());
    const rExtension& ext = HdExtension(FOutExtSize);
    // The source's own name serves only to find it. The copy takes the clip's current name, the
    // same base name SaveTree gives the clip information, so the two files stay a pair.
    const std::string destination = folder + "/" + clip->ClipInfFileName() + "." + ext.Stream;
    if (CopyStreamData(*source, destination) != hdlOk) {
      // A stream cut short by an abort is no copy: it must not pass for one.
      std::error_code ignored;
      // The overload with an error code does not throw for a failed removal, so the caller still
      // gets hdlAborted.
      fs::remove(destination, ignored);
      return hdlAborted;
    }
    PostHDMessage(spStreamCopied, clip->FileSize(), i + 1, 1, clip->SourceM2TSLocation(),
                  WM_STRUCTURE_SAVE_PROGRESS);
  }
  return hdlOk;
}

// Creates the folders, then writes navigation files, playlists, clip information and streams as
// separate steps. Folders that cannot be created give hdlNoStructure and an abort gives
// hdlAborted, while a file that cannot be written raises an exception to the caller. Files already
// written stay in place in both of the latter cases.
uint16_t THdStructure::SaveTree(const std::string& path, bool avchd) {
  const fs::path root = fs::absolute(path);
  try {
    if (avchd) {
      for (const char* f : kAvchdFolders) fs::create_directories(root / f);
    } else {
      for (const char* f : kBlurayFolders) fs::create_directories(root / f);
    }
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "filesystem_error error raised, with message : %s while saving structure.",
                    {e.what()});
    return hdlNoStructure;
  }
  FisAborted = false;  // an abort ends the operation it came in, not the next one
  FCounter.Start();
  const rExtension& ext = HdExtension(FOutExtSize);
  // This naming needs base names of at most eight characters, hence INDEX and MOVIEOBJ; the
  // extensions come from the table entry for the same output type.
  const bool short83 = FOutExtSize == otLegacy83;
  const fs::path bdmv = root / (avchd ? "AVCHD/BDMV" : "ROOT/BDMV");
  // Turns any non-zero save result into an exception, so the first file that fails ends the whole
  // save.
  auto failed = [](uint16_t r, const fs::path& p) {
    if (r != 0) Raise<EZelException>("Cannot write " + p.string());
  };
  // Takes the folder as a parameter because the main tree and its BACKUP folder get the same
  // files, each written afresh from the model.
  auto navigation = [&](const fs::path& folder) {
    const fs::path index = folder / ((short83 ? "INDEX." : "index.") + ext.IndexBD);
    failed(FIndexBDMV.Save(index.string()), index);
    PostHDMessage(spFilesSaved, 0, 0, 0, index.string(), WM_STRUCTURE_SAVE_PROGRESS);
    const fs::path movie = folder / ((short83 ? "MOVIEOBJ." : "MovieObject.") + ext.MovieOBD);
    failed(FMovieObject.Save(movie.string()), movie);
    PostHDMessage(spFilesSaved, 0, 0, 1, movie.string(), WM_STRUCTURE_SAVE_PROGRESS);
  };
  auto playlists = [&](const fs::path& folder) {
    for (int i = 0; i < FPlayLists.Count(); ++i) {
      THdPlayList* pl = FPlayLists.Item(i);
      const fs::path file = folder / (pl->PlaylistFileName() + "." + ext.PlayList);
      failed(pl->Save(file.string()), file);
      PostHDMessage(spPlayListSaved, FPlayLists.Count(), i + 1, 1, pl->PlaylistFileName(),
                    WM_STRUCTURE_SAVE_PROGRESS);
    }
  };
  auto clipInfs = [&](const fs::path& folder) {
    for (int i = 0; i < FClipInf.Count(); ++i) {
      THdClipInformationFile* clip = FClipInf.GetItem(i);
      const fs::path file = folder / (clip->ClipInfFileName() + "." + ext.ClipInf);
      failed(clip->save(file.string()), file);
      PostHDMessage(spClipInfSaved, FClipInf.Count(), i + 1, 1, clip->SourceM2TSLocation(),
                    WM_STRUCTURE_SAVE_PROGRESS);
    }
  };
  // The work is cut into steps so that an abort is noticed between them. They capture locals by
  // reference and must run before this function returns.
  const std::function<void()> bluraySteps[] = {
      [&] { navigation(bdmv); }, [&] { playlists(bdmv / "PLAYLIST"); }, [&] { clipInfs(bdmv / "CLIPINF"); },
      [&] {
        // A step has no result, so a copy that did not finish is passed on through FisAborted.
        if (CopyStreamFiles((bdmv / "STREAM").string()) != hdlOk) FisAborted = true;
      }};
  const std::function<void()> avchdSteps[] = {[&] { navigation(bdmv); },
                                              [&] { playlists(bdmv / "PLAYLIST"); },
                                              [&] { clipInfs(bdmv / "CLIPINF"); },
                                              [&] { navigation(bdmv / "BACKUP"); },
                                              [&] { playlists(bdmv / "BACKUP/PLAYLIST"); },
                                              [&] { clipInfs(bdmv / "BACKUP/CLIPINF"); },
                                              [&] {
                                                if (CopyStreamFiles((bdmv / "STREAM").string()) != hdlOk)
                                                  FisAborted = true;
                                              }};
  if (avchd) {
    for (const auto& step : avchdSteps) {
      if (FisAborted) return hdlAborted;
      step();
    }
  } else {
    for (const auto& step : bluraySteps) {
      if (FisAborted) return hdlAborted;
      step();
    }
    // The loop tests for an abort only before a step, so one during the stream copy is caught here
    // and no backup is written. The three backup calls have no test between them; an abort there
    // shows only in the final result.
    if (FisAborted) return hdlAborted;
    navigation(bdmv / "BACKUP");
    clipInfs(bdmv / "BACKUP/CLIPINF");
    playlists(bdmv / "BACKUP/PLAYLIST");
  }
  return FisAborted ? hdlAborted : hdlOk;
}

// Extension data is dropped before anything is written, so neither the main files nor the backups
// carry it.
uint16_t TBDMV::Save(const std::string& path) {
  ClearExtensionData();
  return SaveTree(path, false);
}

// The choice rests on the order of the enumerators: values below otBDMVCompliant give the AVCHD
// tree, that value itself the Blu-ray tree, and higher ones write nothing. Extension data is kept
// in both trees.
uint16_t TAVCHD::Save(const std::string& path) {
  if (FOutExtSize < otBDMVCompliant) return SaveTree(path, true);
  if (FOutExtSize == otBDMVCompliant) return SaveTree(path, false);
  return hdlNoStructure;
}

}  // namespace zel
