/*
 * Serves a fixed name and byte vector through the IFileEntry interface. GetMediaReadStream is
 * where the work is done: it builds a new TFaultStream over the bytes, passes the fault settings
 * on to it and wraps it in an IStream that owns it. The other getters answer from the name, the
 * size or a constant.
 */
#pragma once
// A file of a file system whose bytes live in memory, with the faults of TFaultStream: a cluster
// member whose reads can fail or stop short.

#include <memory>
#include <string>

#include "fault_stream.h"
#include "streams/file_system.h"
#include "streams/zel_istream.h"

namespace zel::testing_files {

// Describes a plain, contiguous, unencrypted file with no place on a disc. Setters ignore their
// argument, except SetJolietName, which changes what the four name and path getters return.
class TMemoryFileEntry : public IFileEntry {
 public:
  TMemoryFileEntry(std::string name, std::vector<uint8_t> bytes)
      : FName(std::move(name)), FBytes(std::move(bytes)) {}

  // Offset from which reads fail; the default is beyond the data, so no fault occurs. It is handed
  // over when a stream is opened, so set it before that; later changes do not reach a stream
  // already out.
  int64_t FailFrom = INT64_MAX;
  int64_t ShortFrom = INT64_MAX;
  // Makes opening itself fail with a null stream; LastStream then keeps its former value.
  bool Unreadable = false;
  // Null until the first successful open and replaced by each later one. It dangles once that
  // IStream is destroyed, so hold the returned pointer while using it.
  TFaultStream* LastStream = nullptr;  // the stream handed out last, owned by its IStream

  std::shared_ptr<IStream> GetMediaReadStream(const std::shared_ptr<IStream>&) override {
    if (Unreadable) return nullptr;
    auto s = std::make_unique<TFaultStream>(FBytes);
    s->FailFrom = FailFrom;
    s->ShortFrom = ShortFrom;
    // Taken before the move below, which leaves s empty.
    LastStream = s.get();
    return std::make_shared<TZelIStream>(Owning(std::move(s)));
  }
  std::string GetJolietName() override { return FName; }
  // Reports the full size even when a fault offset lies inside it, so a reader can be promised
  // more bytes than it gets.
  int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }

  TDateTime GetUTCAccessTime() override { return 0; }
  TDateTime GetUTCAttributesTime() override { return 0; }
  int32_t GetTimeBiais() override { return 0; }
  TDateTime GetUTCCreationTime() override { return 0; }
  bool GetIsDirectory() override { return false; }
  TDateTime GetUTCModificationTime() override { return 0; }
  int64_t GetUnique_ID() override { return 0; }
  void SetUnique_ID(int64_t) override {}
  std::string GetCompIsoName() override { return FName; }
  void SetJolietName(const std::string& Value) override { FName = Value; }
  TFileEntry* GetFileEntry() override { return nullptr; }
  uint32_t GetAttributes() override { return FILE_ATTRIBUTE_NORMAL; }
  bool GetContiguous() override { return true; }
  void SetSize(int64_t) override {}
  bool GetIsAvStream() override { return false; }
  std::string GetOriginalFilePath() override { return FName; }
  void SetOriginalFilePath(const std::string&) override {}
  // The name under a root backslash: "a.bin" gives "\a.bin".
  std::string GetMediaFilePath() override { return "\\" + FName; }
  int32_t GetFileIndex() override { return 0; }
  bool GetImported() override { return false; }
  // Start, end and allocation size stay 0 whatever the size of the data.
  uint32_t GetMediaStartLba() override { return 0; }
  uint32_t GetMediaEndLba() override { return 0; }
  uint32_t GetAllocationSize() override { return 0; }
  bool GetOutOfBound() override { return false; }
  bool GetOverlap() override { return false; }
  uint32_t GetOverlapCount() override { return 0; }
  bool GetFragmented() override { return false; }
  bool GetIsEncrypted() override { return false; }
  bool IsHugeFile() override { return false; }
  bool Remove() override { return false; }
  bool GetIsNameDuplicated() override { return false; }
  void SetMediaStartLba(uint32_t) override {}
  bool GetSelected() override { return false; }
  void SetSelected(bool) override {}
  std::shared_ptr<IFileList> GetOverlapList() override { return nullptr; }

 private:
  std::string FName;
  std::vector<uint8_t> FBytes;
};

}  // namespace zel::testing_files
