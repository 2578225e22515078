/*
 * Opens a host file and hands its descriptor to the handle stream base. The constructor does all
 * the opening work, and both factories and, through them, clone go through it with different
 * flags. A failure leaves the handle at -1 and an errno in FOpenError, so callers test Opened()
 * before use.
 */
#include "streams/zel_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "streams/path_utils.h"

namespace zel {

using namespace streams_internal;

namespace {
// Read and write together give O_RDWR; with fdOpenAlways that becomes O_RDWR, O_CREAT and
// O_CLOEXEC.
int OpenFlags(uint32_t access, TFileDisposition disposition) {
  int flags = O_CLOEXEC;
  const bool r = (access & FILE_ACCESS_READ) != 0;
  const bool w = (access & FILE_ACCESS_WRITE) != 0;
  flags |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case TFileDisposition::fdCreateNew:
      // O_EXCL makes the existence test and the creation one step, so an existing file fails with
      // EEXIST.
      flags |= O_CREAT | O_EXCL;
      break;
    case TFileDisposition::fdCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case TFileDisposition::fdOpenExisting:
      break;
    case TFileDisposition::fdOpenAlways:
      flags |= O_CREAT;
      break;
    case TFileDisposition::fdTruncateExisting:
      flags |= O_TRUNC;
      break;
  }
  return flags;
}
}  // namespace

TZelFileStream::TZelFileStream(const std::string& FileName, bool DoForceDirectories, uint32_t DesiredAccess,
                               TFileDisposition Disposition)
    : THandleStream(-1), FPath(ExtractHostFolder(FileName)), FFileName(FileName) {
  if (DoForceDirectories && !FPath.empty()) ForceDirectories(ExcludeTrailingDelimiter(FPath));
  if (FileName.empty() || (DesiredAccess & (FILE_ACCESS_READ | FILE_ACCESS_WRITE)) == 0) {
    FOpenError = EINVAL;
    return;
  }
  // A read-only open of a FIFO waits for a writer: a pipe or socket planted under a media
  // file's name would hold the caller's thread for good. Opened without waiting, it is then
  // refused, as positional reads could not read it anyway.
  const bool readOnly = (DesiredAccess & FILE_ACCESS_WRITE) == 0;
  int fd;
  do {
    // A signal can interrupt the open, hence the retry. The mode counts only for a file being
    // created, and the umask narrows it: 0666 under 022 gives 0644.
    fd = ::open(FileName.c_str(), OpenFlags(DesiredAccess, Disposition) | (readOnly ? O_NONBLOCK : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FOpenError = errno;
    return;
  }
  // Asks the descriptor, not the name, so the type checked belongs to the file that was opened.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before the close, which may change errno.
    FOpenError = errno;
    ::close(fd);
    return;
  }
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    // A read-only open of a folder succeeds, so it has to be refused here.
    FOpenError = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    ::close(fd);
    return;
  }
  // Files and discs read as they always did.
  if (readOnly && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Set only after the last check: the early returns close the descriptor themselves.
  FHandle = fd;
  FDevice = static_cast<int64_t>(st.st_dev);
}

TZelFileStream::~TZelFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::unique_ptr<TZelFileStream> TZelFileStream::Create_to_read(const std::string& FileName) {
  return std::make_unique<TZelFileStream>(FileName, false, FILE_ACCESS_READ,
                                          TFileDisposition::fdOpenExisting);
}

std::unique_ptr<TZelFileStream> TZelFileStream::Create_to_write(const std::string& FileName) {
  return std::make_unique<TZelFileStream>(FileName, true, FILE_ACCESS_READ | FILE_ACCESS_WRITE,
                                          TFileDisposition::fdOpenAlways);
}

std::unique_ptr<TStream> TZelFileStream::clone() {
  // Opens by name again, so the clone shares no descriptor or offset; a file since renamed or
  // replaced is looked up afresh.
  auto copy = Create_to_read(FFileName);
  if (!copy->Opened()) return nullptr;
  return copy;
}

std::string TZelFileStream::GetPath() {
  return FPath.empty() ? std::string("./") : IncludeTrailingSlash(FPath);
}

}  // namespace zel
