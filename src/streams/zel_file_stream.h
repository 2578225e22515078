#pragma once
// The file stream of the system: every media file, disc image and cluster member is read and
// written through it. Paths are UTF-8; reads and writes are positional, the descriptor is
// close-on-exec and files may be larger than 4 GiB.
//
// Ownership: whoever creates a TZelFileStream frees it (the factories answer unique_ptr); its
// IFileName and IStreamClone views are not counted and die with it.
// Threads: one thread at a time per object; clones are independent objects.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/handle_stream.h"
#include "streams/stream_interfaces.h"

namespace zel {

// Access flags for TZelFileStream.
constexpr uint32_t FILE_ACCESS_READ = 1;
constexpr uint32_t FILE_ACCESS_WRITE = 2;

// What to do when the file exists or is missing.
enum class TFileDisposition {
  fdCreateNew,        // create; fail when it exists
  fdCreateAlways,     // create or truncate
  fdOpenExisting,     // open; fail when missing
  fdOpenAlways,       // open, or create when missing; an existing file keeps its bytes
  fdTruncateExisting  // open and truncate; fail when missing
};

class TZelFileStream : public THandleStream, public IStreamClone, public IFileName {
 public:
  // Never raises on a failed open: the object then has Opened() false, reads and writes
  // answer -1, and OpenError() holds the errno. With DoForceDirectories the missing folders of
  // the file's folder are created first. Folders are never opened as files, nor are FIFOs and
  // sockets (EISDIR, ESPIPE); no open waits for another process.
  TZelFileStream(const std::string& FileName, bool DoForceDirectories, uint32_t DesiredAccess,
                 TFileDisposition Disposition);
  ~TZelFileStream() override;
  TZelFileStream(const TZelFileStream&) = delete;
  TZelFileStream& operator=(const TZelFileStream&) = delete;

  // Read access, an existing file only, no folder creation.
  static std::unique_ptr<TZelFileStream> Create_to_read(const std::string& FileName);
  // Read and write access, open or create (an existing file keeps its bytes and length until
  // written or resized), missing folders created.
  static std::unique_ptr<TZelFileStream> Create_to_write(const std::string& FileName);

  bool Opened() const { return FHandle >= 0; }
  int OpenError() const { return FOpenError; }
  // Folder part of the name as passed, with its trailing "/" ("" for a bare name).
  const std::string& Path() const { return FPath; }
  // The name exactly as passed.
  const std::string& FileName() const { return FFileName; }

  // A new reader of the same file, opened read-only on the existing file (never creating
  // one); nullptr when it cannot be opened.
  std::unique_ptr<TStream> clone() override;
  // The folder with a trailing "/"; "./" for a bare name, which lies in the working folder.
  std::string GetPath() override;
  std::string GetFileName() override { return FFileName; }
  int64_t DeviceId() override { return FDevice; }

 private:
  std::string FPath;
  std::string FFileName;
  int FOpenError = 0;    // errno of a failed open
  int64_t FDevice = -1;  // the file's st_dev, from the open
};

}  // namespace zel
