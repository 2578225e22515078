#pragma once
// Streams and disc file systems: the vocabulary with which the rest of the system passes byte
// sources around without caring what lies behind them. These are the system's own abstract
// classes; asking an object for another interface is a dynamic_cast.
//
// Ownership:
// - IStream, IStreamHook and IZones objects free themselves: they are held by std::shared_ptr
//   and live while any holder keeps one.
// - IFileName, IStreamClone and IFileAtom are borrowed views of objects owned elsewhere
//   (a TZelFileStream is freed by whoever made it; a TFileAtom belongs to its TFileCluster).
//   A view must not be used after its object is gone.
// Threads: one stream object is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rtl/stream.h"
#include "streams/range.h"

namespace zel {

class IStream;

// Sees every byte read from or written to an IStream; may change the bytes read before the
// caller sees them. No class of the system implements it: it is the seam for outside code.
class IStreamHook {
 public:
  virtual ~IStreamHook() = default;
  // After every read, with the position of the first byte read and the bytes actually read (0 too).
  virtual void AfterRead(IStream& Stream, int64_t Position, void* Buffer, int32_t Count) = 0;
  // Before every write, with the position the bytes go to and the count asked.
  virtual void BeforeWrite(IStream& Stream, int64_t Position, const void* Buffer, int32_t Count) = 0;
};

// A seekable byte stream handed around by shared_ptr.
class IStream {
 public:
  virtual ~IStream() = default;
  // Replaces the hook (nullptr removes it); always answers 0.
  virtual int32_t RegisterHook(std::shared_ptr<IStreamHook> Hook) = 0;
  // Reads up to Count bytes at the position, answers the number read (-1 on failure).
  virtual int32_t read(void* buffer, int32_t Count) = 0;
  virtual int32_t write(const void* buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // Exactly Count bytes or EReadError / EWriteError.
  virtual void ReadBuffer(void* buffer, int32_t Count) = 0;
  virtual void WriteBuffer(const void* buffer, int32_t Count) = 0;
  virtual int64_t CopyFrom(IStream* Source, int64_t Count) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize64(int64_t Value) = 0;
  // The plain stream through which the bytes can be read as an ordinary stream; with a hook
  // registered it still routes every read and write through the hook. Owned by this object.
  virtual TStream* GetStreamObject() = 0;
};

// Where a stream's bytes live on disk. Texts are UTF-8.
class IFileName {
 public:
  virtual ~IFileName() = default;
  // The folder of the file, ending with a path delimiter.
  virtual std::string GetPath() = 0;
  virtual std::string GetFileName() = 0;
};

// Opens a second, independently positioned reader of the same file.
class IStreamClone {
 public:
  virtual ~IStreamClone() = default;
  // The caller owns the result; nullptr when the file cannot be opened again.
  virtual std::unique_ptr<TStream> clone() = 0;
};

// One member file of a file cluster.
class IFileAtom {
 public:
  virtual ~IFileAtom() = default;
  virtual int64_t GetCluster_offset() = 0;  // bytes, position of the member's first byte
  virtual std::string GetFileName() = 0;    // full file name
  virtual int64_t GetFileSize() = 0;        // bytes
  virtual void SetCluster_offset(int64_t Value) = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  // The file still has the recorded size.
  virtual bool Check_file() = 0;
  virtual bool Delete_File() = 0;
};

// The zone list of a zone stream.
class IZones {
 public:
  virtual ~IZones() = default;
  virtual int32_t GetZone_Count() = 0;
  // False, and Range untouched, for an index outside 0 ... count - 1.
  virtual bool GetZone(int32_t Index, TRange& Range) = 0;
  // Copies zones FirstIndex ... min(FirstIndex + Count, count) - 1 into Ranges (resized to what
  // was copied); answers that end minus FirstIndex (zero or less when nothing was copied).
  virtual int32_t GetZones(int32_t FirstIndex, int32_t Count, TRange_Array& Ranges) = 0;
  virtual void AddZone(const TRange& Range) = 0;
  virtual void AddZones(const TRange* Ranges, int32_t Count) = 0;
  virtual int32_t GetMagnet_size() = 0;
  virtual void SetMagnet_size(int32_t Value) = 0;
};

// Outside code may put a hook on the streams it is asked about; answers nullptr by default and
// nothing in the system asks it. Any thread.
using TStreamHookProvider = std::shared_ptr<IStreamHook> (*)(IStream& Stream);
void SetStreamHookProvider(TStreamHookProvider Provider);
std::shared_ptr<IStreamHook> ProvideStreamHook(IStream& Stream);

}  // namespace zel
