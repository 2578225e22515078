#pragma once
// File queries and path texts. Host paths use "/"; the text helpers also understand "\" and
// ":" because paths inside disc images and paths read from playlists keep them. Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Size of a file; 0 when it is missing or a folder.
int64_t FileSizeByName(const std::string& FileName);

// Opens an existing file for a mode in the class library's form: access (Mode & 3) 0 read,
// 1 write, 2 read and write; sharing ((Mode >> 4) & 15) 0 to 4. Sharing cannot be enforced
// here and is only checked for range. -1 for an empty name, a mode out of range, or failure.
int LongFileOpen(const std::string& FileName, uint32_t Mode);
// Size of a file, or of a block device (a disc drive) by seeking to its end; 0 otherwise.
int64_t LongFileSize(const std::string& FileName);
// The bytes of a regular file of at most max_size bytes: its kind and size are checked on the
// opened file before anything is read, and no more than that size is read should it grow.
// False for a larger file or anything but a regular file (a FIFO is never waited on).
bool ReadBoundedFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes);
// True for an existing name that is not a folder.
bool LongFileExists(const std::string& FileName);
// True for an existing folder (or a link to one).
bool DirectoryExists(const std::string& Path);
// Creates a folder and the missing folders above it, each new one readable by its user alone
// (0700; they hold logs, command lines and settings). Below the user's XDG base folders (data,
// cache, configuration, run time), which are the player's own, a symbolic link on the way is
// refused (ELOOP): a link planted there would carry the player's files elsewhere. False with
// errno's value in Error when it cannot be made or a name on the way is no folder.
bool ForcePrivateFolders(const std::string& Folder, int& Error);

// The text with "\" at its end; empty stays empty.
std::string AddTrailingBackslash(std::string_view Path);
// The text after the last "\", "/" or ":".
std::string ExtractFileNamePart(std::string_view Path);
// The text before the last "\", "/" or ":"; with KeepDriveRoot, "C:\x" gives "C:\".
std::string ExtractDirPart(std::string_view Path, bool KeepDriveRoot = false);
// Replaces the extension of the file-name part (NewExt holds its own dot) or appends NewExt.
std::string ReplaceExtension(std::string_view Path, std::string_view NewExt);
// An absolute host path as the file system means it: without "." and empty steps, and each
// ".." taken to the parent of the folder reached as the file system sees it (so it leaves the
// folder a linked folder leads to, as the shell and every other program take it); by the
// text where that folder does not exist. No "/" at the end but for the root. Only a ".." asks
// anything of the file system.
std::string WholeAbsolutePath(std::string_view Absolute);

}  // namespace zel
