/*
 * Turns what is loaded into a command line for a sibling program and starts it, or opens a product
 * page when there is nothing to start. Both actions run the same way: choose a product row by the
 * kind of source, build the arguments, writing a list file first for a playlist, then start the
 * row's executable. The backup action chooses by PlayerMode and the convert action by BackupMode,
 * so the caller has to fill in both consistently. The rows belong to the shared product table and
 * are changed in place.
 */
#include "player/desktop/sibling_hand_off.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/product_info.h"
#include "foundation/rtl/atomic_file.h"

namespace zel {

namespace {

// Product names of the table, by role.
constexpr const char* kBurnEngine = "Zel Burn Engine";
constexpr const char* kDiscCopier = "Duplora";
constexpr const char* kCopyManager = "Duplora Manager";
constexpr const char* kConverterToDvd = "Transiq";
constexpr const char* kConverterForBluRay = "Transiq Blu-ray";
constexpr const char* kConverterForDvd = "Transiq DVD";
// The manager lies beside the copier, its file named after the copier's with this word changed.
constexpr const char* kCopierWord = "copy";
constexpr const char* kManagerWord = "Manager";
// The disc copier takes Blu-ray structures from this major version on.
constexpr int kFirstCopierForBluRay = 4;

constexpr const char* kBackupList = "QarFilesToBackup.txt";
constexpr const char* kConvertList = "QarFilesToConvert.txt";

// Merged files follow directly after the item they belong to, so an item with two merged files
// gives three lines.
void AppendEntries(const std::vector<const TqarSimplePlayItem*>& items, std::string& text) {
  for (const TqarSimplePlayItem* item : items) {
    text += item->FullPath() + "\r\n";
    for (const std::string& merged : item->MergedFiles) text += merged + "\r\n";
  }
}

// The folder part of a path, with its trailing separator.
std::string FolderOf(const std::string& path) {
  // "/a/b.iso" gives "/a/"; a bare "b.iso" gives an empty string, which callers take as no folder.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Adds a separator only where one is needed: "/data" and "/data/" give the same path, and an empty
// folder gives the bare name.
std::string JoinPath(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Replaces an existing list; false when it cannot be written (the hand-off then goes on, and
// the program finds no list, as it would find a stale one). The list names the user's files:
// it and its folders are the user's alone, and a link planted at its name is replaced.
bool WriteList(const std::string& path, const std::string& text) {
  int error = 0;
  // A path without a folder part has no folder to create, so it goes straight to the write.
  if (!FolderOf(path).empty() && !ForcePrivateFolders(FolderOf(path), error)) return false;
  return ReplaceFileAtomically(path, text) == 0;
}

// The manager's executable beside an installed copier, or empty.
std::string ManagerBesideCopier(const TZELProduct& copier) {
  const std::string folder = FolderOf(copier.FExePath);
  // Only the file name is searched, so a folder that happens to contain the word is left alone.
  std::string name = copier.FExePath.substr(folder.size());
  std::string lower = name;
  // Lowering byte by byte keeps the length, so a position found in the lowered copy is valid in
  // the name as spelled. "/opt/x/DiscCopy" becomes "/opt/x/DiscManager".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const size_t at = lower.find(kCopierWord);
  if (at == std::string::npos) return {};
  name.replace(at, std::char_traits<char>::length(kCopierWord), kManagerWord);
  // The name is only derived, so the file must exist before it is offered as a program.
  return LongFileExists(folder + name) ? folder + name : std::string();
}

void OpenProductPage(TZELProduct& product) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(TSiblingHandOff::ProductPageUrl(product))));
  InvalidateSoftwareInformation(product);
}

void Start(const TZELProduct& product, const std::vector<std::string>& args) {
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  QProcess::startDetached(QString::fromStdString(product.FExePath), list);
}

}  // namespace

int TSiblingHandOff::BackupModeFor(EVideoKind playerMode,
                                   const std::vector<const TqarSimplePlayItem*>& items) {
  switch (playerMode) {
    case vkHdStructure:
      return BACKUP_HD_STRUCTURE;
    case vkDvd:
      return BACKUP_DVD;
    case vkPlaylist: {
      // all_of is true for an empty range; without the first test an empty playlist would count as
      // all video and be offered for conversion.
      const bool allVideo = !items.empty() && std::all_of(items.begin(), items.end(), [](const auto* i) {
        return i->MediaKind == mkVideo;
      });
      return allVideo ? BACKUP_VIDEO_PLAYLIST : BACKUP_PLAYLIST;
    }
    default:
      return BACKUP_NONE;
  }
}

std::string TSiblingHandOff::BackupListText(const std::vector<const TqarSimplePlayItem*>& items) {
  // One item of another kind is enough for type 0: two songs give ";type=1", a song and a video
  // ";type=0". An empty list counts as all audio here.
  const bool allAudio =
      std::all_of(items.begin(), items.end(), [](const auto* i) { return i->MediaKind == mkAudio; });
  std::string text = allAudio ? ";type=1\r\n" : ";type=0\r\n";
  AppendEntries(items, text);
  return text;
}

// Has no type line, so the text starts with the first item's path and is empty for an empty
// playlist.
std::string TSiblingHandOff::ConvertListText(const std::vector<const TqarSimplePlayItem*>& items) {
  std::string text;
  AppendEntries(items, text);
  return text;
}

std::string TSiblingHandOff::ProductPageUrl(const TZELProduct& product) {
  return product.ProductPageLink() + "/?afs=app_QAR&adl=1";
}

void TSiblingHandOff::actExtraToolsBackupExecute(const THandOffSource& source,
                                                 const std::string& appDataPath) {
  TZELProduct* product = nullptr;
  std::vector<std::string> args;
  switch (source.PlayerMode) {
    case vkHdStructure:
    case vkDvd: {
      // The burn engine is preferred; the disc copier is looked up only when it is not found.
      product = FindInstalledSoftware(kBurnEngine);
      if (!product) product = FindInstalledSoftware(kDiscCopier);
      const bool hd = source.PlayerMode == vkHdStructure;
      // For ".../VIDEO_TS/VIDEO_TS.IFO" the argument is "/dvdvideo=.../VIDEO_TS/". A Blu-ray
      // structure with a program of major version 3 adds no argument, which leads to the product
      // page below.
      if (product && (!hd || product->MajorVersion >= kFirstCopierForBluRay))
        args.push_back((hd ? "/bdvideo=" : "/dvdvideo=") + FolderOf(source.SrcModelPath));
      break;
    }
    case vkPlaylist: {
      product = FindInstalledSoftware(kCopyManager);
      if (!product) {
        TZELProduct* copier = FindInstalledSoftware(kDiscCopier);
        const std::string manager = copier ? ManagerBesideCopier(*copier) : std::string();
        if (!manager.empty()) {
          copier->FExePath = manager;  // the copier's row runs the manager from now on
          product = copier;
        }
      }
      if (product) {
        const std::string list = JoinPath(appDataPath, kBackupList);
        // Written before the program is started, since its path is all the program receives.
        WriteList(list, BackupListText(source.Items));
        args.push_back(list);
      }
      break;
    }
    default:
      break;
  }
  // Empty arguments mean that no program can take the source. The row put in here therefore always
  // ends at its product page, as the next test also requires arguments.
  if (!product || args.empty()) product = &SoftwareInformationByIndex(BACKUP_PLAYLIST);
  if (!product->FExePath.empty() && !args.empty())
    Start(*product, args);
  else
    OpenProductPage(*product);
}

void TSiblingHandOff::actExtraToolsConvertExecute(const THandOffSource& source,
                                                  const std::string& appDataPath) {
  const char* name = nullptr;
  switch (source.BackupMode) {
    case BACKUP_VIDEO_PLAYLIST:
      name = kConverterToDvd;
      break;
    case BACKUP_HD_STRUCTURE:
      name = kConverterForBluRay;
      break;
    case BACKUP_DVD:
      name = kConverterForDvd;
      break;
    default:
      // This includes BACKUP_NONE, the default of THandOffSource: nothing is started and no page
      // opens.
      return;  // the action is disabled for anything else
  }
  TZELProduct* product = FindInstalledSoftware(name);
  // The mode doubles as the row number, so an all-video playlist falls back to row 20.
  if (!product) product = &SoftwareInformationByIndex(source.BackupMode);
  // Decided before the list is built, so no list file is written when only a page opens.
  if (product->FExePath.empty()) {
    OpenProductPage(*product);
    return;
  }
  std::vector<std::string> args;
  if (source.BackupMode == BACKUP_VIDEO_PLAYLIST) {
    const std::string list = JoinPath(appDataPath, kConvertList);
    WriteList(list, ConvertListText(source.Items));
    // The switch and the path are two separate arguments, while the backup list is passed as a
    // path alone.
    args = {"/fl", list};
  } else {
    // The converters get the model file itself, where the backup programs get its folder.
    args = {source.SrcModelPath};
  }
  Start(*product, args);
}

}  // namespace zel
