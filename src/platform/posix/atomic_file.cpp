/*
 * Writes the new text to name plus ".tmp", syncs it and renames it over name, removing the
 * temporary file if a step after its creation fails. The optional hook is called halfway through
 * the text and again just before the rename.
 */
#include "platform/posix/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

// A write may take fewer bytes than asked, so p and n move on by what was taken until nothing is
// left.
bool WriteAllToFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ReplaceFileAtomically(const std::string& name, std::string_view text, const char** failedStep,
                          const std::function<void(TCommitStage)>& hook, TFileAccess access) {
  // A zero err becomes EIO, so a failure can never be returned as 0, which means success.
  auto fail = [&](const char* step, int err) {
    if (failedStep) *failedStep = step;
    return err ? err : EIO;
  };
  const std::string tmp = name + ".tmp";
  ::unlink(tmp.c_str());
  const mode_t mode = access == faDocument ? 0666 : 0600;  // less what the umask takes away
  // O_EXCL refuses any file or link that appears at this path after the unlink.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot create the temporary file", errno);
  struct stat old {};
  if (access == faDocument && ::stat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd, old.st_mode & 07777);
  size_t half = text.size() / 2;
  bool ok = WriteAllToFd(fd, text.data(), half);
  if (ok && hook) hook(csTempPartlyWritten);
  // The sync comes before the rename; otherwise a crash could leave the name on a file whose data
  // never reached the disk.
  ok = ok && WriteAllToFd(fd, text.data() + half, text.size() - half) && ::fsync(fd) == 0;
  // Saved now because close and unlink can overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("cannot write the temporary file", err);
  }
  if (hook) hook(csTempWritten);
  if (::rename(tmp.c_str(), name.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace it", err);
  }
  size_t slash = name.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace zel
