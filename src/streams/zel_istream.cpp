/*
 * Passes IStream calls on to a wrapped stream and shows the bytes of read and write to an optional
 * hook. Code that needs a plain stream gets the wrapped one directly, or, with a hook registered,
 * an adapter whose calls come back through this object. Hooks can also be obtained from a provider
 * function shared by the whole process.
 */
#include "streams/zel_istream.h"

#include <atomic>

#include "foundation/rtl/exception_fwd.h"
#include "streams/skipped_zones_stream.h"

namespace zel {

namespace {
// Being a local static, it is ready on first use, even from another file's static initialiser.
std::atomic<TStreamHookProvider>& HookProvider() {
  static std::atomic<TStreamHookProvider> provider{nullptr};
  return provider;
}
}  // namespace

void SetStreamHookProvider(TStreamHookProvider Provider) {
  HookProvider().store(Provider);
}

std::shared_ptr<IStreamHook> ProvideStreamHook(IStream& Stream) {
  // Loaded once, so the null test and the call use the same pointer even if another thread changes
  // the provider.
  const TStreamHookProvider p = HookProvider().load();
  return p ? p(Stream) : nullptr;
}

TZelIStream::TZelIStream(TOwnedOrBorrowed<TStream> aStream) : Fstream(std::move(aStream)) {
  ZEL_ASSERT(Fstream, "No stream to wrap");
}

TZelIStream::~TZelIStream() {
  // The hooked stream and the hook go before the stream they see.
  FHookedStream.reset();
  FHook.reset();
}

int32_t TZelIStream::RegisterHook(std::shared_ptr<IStreamHook> Hook) {
  // Replaces the earlier hook; null removes it. A plain stream pointer handed out before the first
  // hook keeps bypassing it.
  FHook = std::move(Hook);
  return 0;
}

int32_t TZelIStream::read(void* buffer, int32_t Count) {
  const int32_t got = Fstream->Read(buffer, Count);
  if (FHook) {
    const int32_t n = got > 0 ? got : 0;
    // The position has already moved, so the count is taken off: 50 bytes read at 100 leave 150,
    // and the hook is told 100. A failed read reports zero bytes.
    FHook->AfterRead(*this, Fstream->GetPosition() - n, buffer, n);
  }
  return got;
}

int32_t TZelIStream::write(const void* buffer, int32_t Count) {
  // Runs before the write, with the position not yet moved and the requested count, even if fewer
  // bytes get written.
  if (FHook) FHook->BeforeWrite(*this, Fstream->GetPosition(), buffer, Count);
  return Fstream->Write(buffer, Count);
}

int64_t TZelIStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return Fstream->Seek(Offset, Origin);
}
void TZelIStream::ReadBuffer(void* buffer, int32_t Count) {
  Fstream->ReadBuffer(buffer, Count);
}
void TZelIStream::WriteBuffer(const void* buffer, int32_t Count) {
  Fstream->WriteBuffer(buffer, Count);
}

int64_t TZelIStream::CopyFrom(IStream*, int64_t) {
  RaiseAssertion("Copying between stream interfaces is not supported", __FILE__, __LINE__);
}

int64_t TZelIStream::GetPosition() {
  return Fstream->GetPosition();
}
void TZelIStream::SetPosition(int64_t Value) {
  Fstream->SetPosition(Value);
}
int64_t TZelIStream::GetSize() {
  return Fstream->GetSize();
}
void TZelIStream::SetSize64(int64_t Value) {
  Fstream->SetSize(Value);
}

TStream* TZelIStream::GetStreamObject() {
  if (!FHook) return Fstream.get();
  // Borrows this object: a shared pointer back to it would form a cycle and keep both alive.
  FHookedStream = std::make_unique<THookedStream>(static_cast<IStream&>(*this));
  return FHookedStream.get();
}

std::shared_ptr<IZones> TZelIStream::Zones() {
  auto* zoned = dynamic_cast<TSkipped_zones_Stream*>(Fstream.get());
  if (!zoned) return nullptr;
  // lock() gives null instead of throwing when no shared_ptr owns this object.
  return std::make_shared<TZones>(*zoned, weak_from_this().lock());
}

std::string TZelIStream::GetPath() {
  auto* names = dynamic_cast<IFileName*>(Fstream.get());
  return names ? names->GetPath() : std::string();
}

std::string TZelIStream::GetFileName() {
  auto* names = dynamic_cast<IFileName*>(Fstream.get());
  return names ? names->GetFileName() : std::string();
}

// FSource is taken from FKeep, which is declared first and so is already set.
THookedStream::THookedStream(std::shared_ptr<IStream> Source)
    : FKeep(std::move(Source)), FSource(FKeep.get()) {
  ZEL_ASSERT(FSource != nullptr, "No stream to hook");
}

}  // namespace zel
