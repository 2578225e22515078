#pragma once
// Replacing a file so that readers and a crash never see a half-written one: the new text goes
// to a temporary file beside it, is synced, and takes the name by rename; the folder is synced
// after, so the rename itself is durable. The settings registry and the player's own files
// (resume points, last files, playlists) are written this way. Any thread; callers serialise
// writers of one name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// Writes all n bytes, retrying after signals; false with errno set on failure.
bool WriteAllToFd(int fd, const char* p, size_t n);

// Replaces name with text. Returns 0, or an errno value with failedStep saying what failed
// ("cannot create the temporary file", "cannot write the temporary file", "cannot replace
// it"); the old file is then untouched and the temporary file removed. The folder must exist.
// The temporary file is made anew, so a stale one's mode never carries over.
int ReplaceFileAtomically(const std::string& name, std::string_view text, const char** failedStep = nullptr,
                          const std::function<void(TCommitStage)>& hook = {}, TFileAccess access = faPrivate);

}  // namespace zel
