#pragma once
// Streams over a file cluster: the read-only and read-write cluster streams present the members
// as one continuous stream, reading and writing across member boundaries; the void stream only
// counts. Include "streams/file_cluster.h" for the cluster itself.
//
// Ownership: a cluster stream owns or borrows its cluster as the handle given at creation says.
// It marks itself in the cluster's Stream while it exists and
// closes the member streams when it goes.
// Errors: a member read that fails is counted; once more failures happened than tolerated the
// stream becomes Corrupted (firing OnUntoleratedError). A read answers the bytes delivered before
// a failure, or -1 when the failure came first.
// Threads: one thread at a time.

#include <cstdint>
#include <functional>

#include "foundation/rtl/owned_or_borrowed.h"
#include "foundation/rtl/stream.h"

namespace zel {

class TFileCluster;
class TFileAtom;

// Error tolerance meaning "any number".
constexpr uint16_t TOLERATE_ALL_ERRORS = 65535;

class TFileClusterStream : public TStream {
 public:
  ~TFileClusterStream() override;
  TFileClusterStream(const TFileClusterStream&) = delete;
  TFileClusterStream& operator=(const TFileClusterStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  // Clamped to 0 ... size; a position on the boundary of two members belongs to the earlier.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // From the members' own streams; the unwritten room of a member holds no data.
  int64_t DataFrom(int64_t offset) override;
  // The first open member's.
  int64_t DeviceId() override;

  TFileCluster* FileCluster() const { return FFileCluster.get(); }
  int32_t CurrentFileIndex() const { return FCurrentFileIndex; }
  TFileAtom* CurrentFile() const;
  bool Owned() const { return FFileCluster.IsOwner(); }
  bool Corrupted() const { return FCorrupted; }
  // Setting true fires OnUntoleratedError.
  void SetCorrupted(bool Value);
  uint16_t ErrosTolerated() const { return FErrosTolerated; }
  void SetErrosTolerated(uint16_t Value) { FErrosTolerated = Value; }
  uint16_t ErrorsReported() const { return FErrorsReported; }
  std::function<void(TFileClusterStream& Sender)> OnUntoleratedError;

 protected:
  explicit TFileClusterStream(TOwnedOrBorrowed<TFileCluster> aFileCluster);
  // The member's stream to read from (the read-write stream opens it on demand).
  virtual TStream* ReadSource(TFileAtom& M) = 0;
  // Whether a seek may extend a member file to the position.
  virtual bool ExtendOnSeek() const = 0;
  void CloseMembers();
  void ReportReadError(TFileAtom& M, int64_t localPos);

  TOwnedOrBorrowed<TFileCluster> FFileCluster;
  int32_t FCurrentFileIndex = 0;
  int64_t FSize = 0;      // bytes
  int64_t FPosition = 0;  // bytes
  bool FCorrupted = false;
  uint16_t FErrorsReported = 0;  // failed member reads so far
  uint16_t FErrosTolerated = 0;  // failed reads tolerated; TOLERATE_ALL_ERRORS: any number
};

class TFileClusterReadOnlyStream : public TFileClusterStream {
 public:
  // Opens every member; a member that cannot be opened closes them all and raises EStreamError
  // "File \"name\" missing or modified".
  explicit TFileClusterReadOnlyStream(TOwnedOrBorrowed<TFileCluster> aFileCluster);
  // Writes nothing and answers 0; the size cannot be changed (does nothing).
  int32_t Write(const void* buffer, int32_t count) override { return 0; }
  void SetSize(int64_t newSize) override {}

 protected:
  TStream* ReadSource(TFileAtom& M) override;
  bool ExtendOnSeek() const override { return false; }
};

class TFileClusterRWStream : public TFileClusterStream {
 public:
  // Opens the first member for writing and places the position at the end: writing appends.
  // Raises EStreamError for a cluster without members or a first member that cannot be opened.
  explicit TFileClusterRWStream(TOwnedOrBorrowed<TFileCluster> aFileCluster);
  // Fills each member up to its room, then goes on in the next; only a last member without a
  // limit grows without bound. A member write that places fewer bytes than asked raises
  // EWriteError after the position has taken the bytes that were placed.
  int32_t Write(const void* buffer, int32_t count) override;
  // Gives each member its part of the new size (members beyond it are emptied); the size is
  // capped at what the members can hold. Raises EStreamError when a file cannot be resized.
  void SetSize(int64_t newSize) override;

 protected:
  TStream* ReadSource(TFileAtom& M) override;
  bool ExtendOnSeek() const override { return true; }
};

class TFileClusterVoidStream : public TStream {
 public:
  explicit TFileClusterVoidStream(TOwnedOrBorrowed<TFileCluster> aFileCluster);
  ~TFileClusterVoidStream() override;
  TFileClusterVoidStream(const TFileClusterVoidStream&) = delete;
  TFileClusterVoidStream& operator=(const TFileClusterVoidStream&) = delete;

  // Moves the position without touching a byte.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override { FSize = newSize < 0 ? 0 : newSize; }

  TFileCluster* FileCluster() const { return FFileCluster.get(); }
  bool Owned() const { return FFileCluster.IsOwner(); }

 private:
  TOwnedOrBorrowed<TFileCluster> FFileCluster;
  int64_t FSize = 0;      // bytes
  int64_t FPosition = 0;  // bytes
};

}  // namespace zel
