/*
 * Asks the host file system about files and folders, opens and reads them, and cuts or joins path
 * texts. The queries go through stat, so a symbolic link is judged by what it leads to, and a
 * failed query gives 0 or false. The text helpers work on the characters alone, except that
 * WholeAbsolutePath asks the disk where a ".." leads. No state is kept between calls.
 */
#include "foundation/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "foundation/rtl/atomic_file.h"
#include "platform/posix/xdg_folders.h"

namespace zel {

namespace {
constexpr std::string_view kSeparators = "\\/:";
}

// bytes is emptied before anything can fail, so a refused file never leaves the caller with old
// content.
bool ReadBoundedFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the S_ISREG
  // test below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // read may deliver less than asked for, so the loop goes on from got; a call interrupted by a
  // signal is repeated.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank meanwhile gives what it still held.
  bytes.resize(got);
  return true;
}

int64_t FileSizeByName(const std::string& FileName) {
  struct stat st;
  if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return int64_t(st.st_size);
}

// The longest base folder that holds Folder wins, so with one base nested in another the inner one
// counts. With no match base stays empty.
bool ForcePrivateFolders(const std::string& Folder, int& Error) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  for (const std::string& b : {XdgDataHome(), XdgCacheHome(), XdgConfigHome(),
                               std::string(runtime && runtime[0] == '/' ? runtime : "")}) {
    if (b.empty() || b.size() <= base.size()) continue;
    // The closing "/" makes the comparison end at a whole folder name: "/u/.cache2/x" is not below
    // "/u/.cache".
    const std::string prefix = b.back() == '/' ? b : b + "/";
    if (Folder.compare(0, prefix.size(), prefix) == 0) base = b;
  }
  Error = MakeFoldersBelow(base, Folder, 0700);
  return Error == 0;
}

// Mode 0x42 is access 2 and sharing 4, which opens with O_RDWR; 0x50 is sharing 5 and gives -1.
// Refusing access 3 also keeps the index inside kAccess. Without O_CREAT a missing file is a
// failure.
int LongFileOpen(const std::string& FileName, uint32_t Mode) {
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  uint32_t access = Mode & 3, sharing = (Mode >> 4) & 15;
  if (FileName.empty() || access > 2 || sharing > 4) return -1;
  return ::open(FileName.c_str(), kAccess[access] | O_CLOEXEC);
}

int64_t LongFileSize(const std::string& FileName) {
  struct stat st;
  if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  if (S_ISREG(st.st_mode)) return int64_t(st.st_size);
  // stat reports no usable size for a block device, so its end is sought instead. On something
  // that cannot seek, such as a pipe, lseek gives -1 and the result is 0.
  int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end > 0 ? int64_t(end) : 0;
}

bool LongFileExists(const std::string& FileName) {
  struct stat st;
  return !FileName.empty() && ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st;
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AddTrailingBackslash(std::string_view Path) {
  std::string out(Path);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string ExtractFileNamePart(std::string_view Path) {
  size_t sep = Path.find_last_of(kSeparators);
  return std::string(sep == std::string_view::npos ? Path : Path.substr(sep + 1));
}

std::string ExtractDirPart(std::string_view Path, bool KeepDriveRoot) {
  size_t sep = Path.find_last_of(kSeparators);
  if (sep == std::string_view::npos) return {};
  // "C:\x" has its last separator at 2 and gives "C:\"; without KeepDriveRoot it gives "C:".
  if (KeepDriveRoot && sep == 2 && Path[1] == ':' && Path[2] == '\\') return std::string(Path.substr(0, 3));
  return std::string(Path.substr(0, sep));
}

// Searches backwards for the last "." of the name: "a.tar.gz" with ".srt" gives "a.tar.srt", while
// "/a.b/film" stops at "/" and gives "/a.b/film.srt".
std::string ReplaceExtension(std::string_view Path, std::string_view NewExt) {
  // Host folders are separated by "/", so the search stops there too.
  size_t i = Path.size();
  while (i > 0) {
    char c = Path[i - 1];
    if (c == ':' || c == '\\' || c == '/') break;
    if (c == '.') return std::string(Path.substr(0, i - 1)) + std::string(NewExt);
    --i;
  }
  return std::string(Path) + std::string(NewExt);
}

std::string WholeAbsolutePath(std::string_view Absolute) {
  std::string out;  // "" for the root
  for (size_t pos = 0; pos <= Absolute.size();) {
    size_t next = Absolute.find('/', pos);
    if (next == std::string_view::npos) next = Absolute.size();
    const std::string_view step = Absolute.substr(pos, next - pos);
    pos = next + 1;
    if (step.empty() || step == ".") continue;
    if (step != "..") {
      out += '/';
      out += step;
      continue;
    }
    // Links must be resolved before the last step is cut: if "/a" leads to "/x/y", "/a/../b"
    // becomes "/x/b", not "/b". When realpath fails, out stays as text.
    if (!out.empty()) {
      if (char* real = ::realpath(out.c_str(), nullptr)) {
        out = real;
        std::free(real);
      }
    }
    out.erase(std::min(out.size(), out.rfind('/')));  // the root is its own parent
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace zel
