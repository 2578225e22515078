#pragma once
// Replacing a file so that readers and a crash never see a half-written one: the new text goes
// to a temporary file beside it, is synced, and takes the name by rename; the folder is synced
// after, so the rename itself is durable. Every file the player writes of its own accord (the
// settings registry, resume points, last files, sections files, caches, language files) and
// the playlists are written this way. A symbolic link planted at the name is replaced, never
// followed: the file it points to is left as it was. Any thread; writers of one name in one
// process take turns.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Points inside a replacement where a test hook may stop the writer.
enum TCommitStage : uint8_t {
  csTempPartlyWritten,  // half of the new text is in the temporary file
  csTempWritten,        // the temporary file is complete and synced, not yet renamed
};

// Who may read a replaced file: the player's private files (settings, logs, resume points) are
// the user's alone; documents the user saves (playlists) take the mode the umask gives a new
// file, and a replaced one keeps its mode.
enum TFileAccess : uint8_t { faPrivate, faDocument };

// A save of what the user keeps, under way on the calling thread while this lives (every
// replacement below holds one; a close holds one across all its saves, the building of their
// texts included). A close cut short judges a save by its progress: the bytes that reached its
// file and the files it replaced, which the savers report (NoteSaveProgress); a save that gets
// none to its file for a while is taken for stuck. Nests; any thread. A save that names the file
// it replaces is named so while it lives (the innermost named one), from before its text is
// built: a close cut in its middle says which file kept its old content.
class TSaveUnderWay {
 public:
  explicit TSaveUnderWay(std::string file = {});
  ~TSaveUnderWay();
  TSaveUnderWay(const TSaveUnderWay&) = delete;
  TSaveUnderWay& operator=(const TSaveUnderWay&) = delete;

 private:
  bool FNamed;
  std::string FOuterFile;  // the name of the save this one is a step of
};

// The calling thread's save under way got bytes to its file (bytes of them), or replaced one.
// Nothing without a save under way on the thread.
void NoteSaveProgress(size_t bytes = 0);

struct TSaver {
  pid_t Thread = 0;                                  // the kernel's id of the saving thread
  std::chrono::steady_clock::time_point Since;       // when its outermost save began
  std::chrono::steady_clock::time_point ProgressAt;  // its last progress, or its start
  uint64_t Bytes = 0;                                // that reached files since Since
  std::string Temporary;                             // the temporary file it writes now, if any
  std::string File;                                  // the file its innermost named save replaces
};
// The threads with a save under way now.
std::vector<TSaver> SavesUnderWay();
// Removes the temporary files of the replacements under way: the process ends in their middle,
// and the files they were to replace stay as they were. May wait on their disk.
void RemoveTemporariesOfSavesUnderWay();
// Cuts the saves under way now on every thread but except's: their replacements write no
// further piece, remove their temporary files and fail (ECANCELED), and so does every later
// replacement within them, so that the end of the process finds their disk free and nothing of
// theirs to remove. A save begun after is not cut.
void CutSavesUnderWay(pid_t except);

// Writes all n bytes, retrying after signals; false with errno set on failure.
bool WriteAllToFd(int fd, const char* p, size_t n);

// Replaces name with text. Returns 0, or an errno value with failedStep saying what failed
// ("cannot create the temporary file", "cannot write the temporary file", "cannot replace
// it"); the old file is then untouched and the temporary file removed. The folder must exist.
// The temporary file is made anew, never through a link, so a stale one's mode never carries
// over.
int ReplaceFileAtomically(const std::string& name, std::string_view text, const char** failedStep = nullptr,
                          const std::function<void(TCommitStage)>& hook = {}, TFileAccess access = faPrivate);

// Makes Folder and the missing folders above it, new ones with mode (less the umask). Below
// Base (a folder the user chose, such as an XDG base folder, which may itself be a link) every
// name on the way must be a real folder: a symbolic link there is refused with ELOOP, so that
// nothing the player writes lands where a planted link points. Above Base, and when Folder does
// not lie below Base (Base empty), links to folders are followed as usual. Returns 0 or an
// errno value (ENOTDIR when a name on the way is no folder).
int MakeFoldersBelow(const std::string& Base, const std::string& Folder, unsigned mode = 0700);

}  // namespace zel
