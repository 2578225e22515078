#pragma once
// Hands what is loaded to another program of the maker: "Backup 1:1" to the disc-copy
// programs, "Convert" to the converters. The program is found in the product table; a disc
// structure goes over as a command-line switch, a playlist as a list file in the player's data
// folder (UTF-8, lines ended by CR LF, no byte-order mark). Programs start detached with an
// argument vector, so paths with blanks or quotes arrive whole. A program that is not installed
// has its product page opened instead, and its row is read again at the next hand-off.
//
// Linux executables carry no version record, so the product table finds no sibling installed
// today and the product page opens; a row's executable hook (FExeProc) names one when needed.
// Nothing is reported: a program or page that fails to open leaves the player as it was.
//
// Threads: the UI thread.

#include <string>
#include <vector>

#include "player/playlist/qar_simple_play_item.h"
#include "player/playlist/source_classifier.h"

namespace zel {

struct TZELProduct;

// Rows of the product table a hand-off proposes, and at the same time the kind of source.
enum : int {
  BACKUP_NONE = 0,
  BACKUP_VIDEO_PLAYLIST = 20,  // every playlist item is a video: the converter to DVD
  BACKUP_HD_STRUCTURE = 25,    // a Blu-ray/AVCHD structure: its converter
  BACKUP_PLAYLIST = 32,        // any other playlist: the burn engine
  BACKUP_DVD = 41,             // a DVD structure: its converter
};

// What the main window has loaded.
struct THandOffSource {
  EVideoKind PlayerMode = vkNone;
  int BackupMode = BACKUP_NONE;
  // Disc structures: the structure's model file (".../BDMV/index.bdmv", ".../VIDEO_TS/VIDEO_TS.IFO").
  std::string SrcModelPath;
  std::vector<const TqarSimplePlayItem*> Items;  // playlist, in order; borrowed
};

class TSiblingHandOff {
 public:
  // The backup mode for what is loaded: structures by their kind, a playlist by its items.
  static int BackupModeFor(EVideoKind playerMode, const std::vector<const TqarSimplePlayItem*>& items);
  // The actions' update rules.
  static bool BackupEnabled(int backupMode) { return backupMode != BACKUP_NONE; }
  static bool ConvertEnabled(int backupMode) {
    return backupMode == BACKUP_VIDEO_PLAYLIST || backupMode == BACKUP_HD_STRUCTURE ||
           backupMode == BACKUP_DVD;
  }

  // The actions. appDataPath: the folder the list files go to.
  static void actExtraToolsBackupExecute(const THandOffSource& source, const std::string& appDataPath);
  static void actExtraToolsConvertExecute(const THandOffSource& source, const std::string& appDataPath);

  // The list files' full texts ("QarFilesToBackup.txt" carries the type line first).
  static std::string BackupListText(const std::vector<const TqarSimplePlayItem*>& items);
  static std::string ConvertListText(const std::vector<const TqarSimplePlayItem*>& items);
  // The product page a missing program opens.
  static std::string ProductPageUrl(const TZELProduct& product);
};

}  // namespace zel
