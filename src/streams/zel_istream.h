#pragma once
// Adapters between plain streams and IStream: TZelIStream wraps any TStream as a shared IStream
// with an optional hook that sees every byte read or written through it; THookedStream turns an
// IStream back into a plain stream, so code written for plain streams still goes through the hook.
//
// Ownership: a TZelIStream is made with std::make_shared and lives while someone holds it; it
// owns or borrows the wrapped stream as its handle says. The hooked stream it hands out belongs to
// it and lives until the next GetStreamObject call or the IStream's end.
// Threads: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rtl/owned_or_borrowed.h"
#include "streams/stream_interfaces.h"

namespace zel {

class THookedStream;

class TZelIStream : public IStream, public IFileName, public std::enable_shared_from_this<TZelIStream> {
 public:
  explicit TZelIStream(TOwnedOrBorrowed<TStream> aStream);
  ~TZelIStream() override;
  TZelIStream(const TZelIStream&) = delete;
  TZelIStream& operator=(const TZelIStream&) = delete;

  int32_t RegisterHook(std::shared_ptr<IStreamHook> Hook) override;
  int32_t read(void* buffer, int32_t Count) override;
  int32_t write(const void* buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // These go to the wrapped stream directly: the hook does not see their bytes.
  void ReadBuffer(void* buffer, int32_t Count) override;
  void WriteBuffer(const void* buffer, int32_t Count) override;
  // Not supported: raises EAssertionFailed.
  int64_t CopyFrom(IStream* Source, int64_t Count) override;
  int64_t GetPosition() override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() override;
  void SetSize64(int64_t Value) override;
  TStream* GetStreamObject() override;

  // The zone list when the wrapped stream is a zone stream, else nullptr. The list keeps this
  // object alive while it is held.
  std::shared_ptr<IZones> Zones();
  const std::shared_ptr<IStreamHook>& Hook() const { return FHook; }

  // The wrapped stream's IFileName, or empty texts.
  std::string GetPath() override;
  std::string GetFileName() override;

 private:
  TOwnedOrBorrowed<TStream> Fstream;             // the wrapped stream
  std::shared_ptr<IStreamHook> FHook;            // may be null
  std::unique_ptr<THookedStream> FHookedStream;  // handed out while a hook is registered
};

class THookedStream : public TStream {
 public:
  // Keeps Source alive while this stream exists.
  explicit THookedStream(std::shared_ptr<IStream> Source);
  // Borrows Source, which must outlive this stream (the form a TZelIStream hands out).
  explicit THookedStream(IStream& Source) : FSource(&Source) {}

  int32_t Read(void* buffer, int32_t count) override { return FSource->read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FSource->write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FSource->Seek(offset, origin); }
  int64_t GetSize() override { return FSource->GetSize(); }
  void SetSize(int64_t newSize) override { FSource->SetSize64(newSize); }

 private:
  std::shared_ptr<IStream> FKeep;  // set by the owning form
  IStream* FSource;
};

}  // namespace zel
