// The scaler provider over the maker's scaler library, loaded at run time: swscale's calling
// convention under its own names.

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

#include "foundation/rtl/exception_fwd.h"
#include "picture/scaler_provider.h"

namespace zel {

namespace {

using TZelsGetContext = void* (*)(int, int, int, int, int, int, int, void*, void*, const double*);
using TZelsScale = int (*)(void*, const uint8_t* const*, const int*, int, int, uint8_t* const*, const int*);
using TZelsFreeContext = void (*)(void*);

// The library's handle and its entry points, which are set and cleared together. The file name
// outlives Unload, so a later probe can load the library again.
struct TMakerLibrary {
  std::mutex lock;  // guards everything below
  std::string file = "libzelscaler.so.1";
  bool probed = false;
  void* handle = nullptr;
  TZelsGetContext getContext = nullptr;
  TZelsScale scale = nullptr;
  TZelsFreeContext freeContext = nullptr;
  void* resizeBitmap32omp = nullptr;  // resolved, never called

  void Unload() {
    // Clearing probed below makes the next MakerScalerAvailable call try the load again.
    if (handle) dlclose(handle);
    handle = nullptr;
    getContext = nullptr;
    scale = nullptr;
    freeContext = nullptr;
    resizeBitmap32omp = nullptr;
    probed = false;
  }
};

// A function-local static is built once, on first use, even when several threads arrive together.
TMakerLibrary& Maker() {
  static TMakerLibrary lib;
  return lib;
}

// Owns one library context for a fixed pair of rectangles and formats. The entry points must be
// bound before construction, which CreateMakerScalerProvider ensures by calling
// MakerScalerAvailable first.
class TMakerScalerProvider : public IScalerProvider {
 public:
  TMakerScalerProvider(const TScalerSetup& setup, int code)
      : FSrcRect(setup.src_rect), FDstRect(setup.dst_rect) {
    // A failed creation leaves FContext null, which Ready reports; the constructor itself does not
    // raise.
    FContext = Maker().getContext(FSrcRect.Width(), FSrcRect.Height(), setup.src_av, FDstRect.Width(),
                                  FDstRect.Height(), setup.dst_av, code, nullptr, nullptr, nullptr);
  }
  ~TMakerScalerProvider() override {
    if (FContext && Maker().freeContext) Maker().freeContext(FContext);
  }
  // A copy would free the same context twice.
  TMakerScalerProvider(const TMakerScalerProvider&) = delete;
  TMakerScalerProvider& operator=(const TMakerScalerProvider&) = delete;

  bool Ready() const { return FContext != nullptr; }
  EScalerProvider Kind() const override { return SCALER_PROVIDER_IPP; }

  bool Scale(const TZelPictureBase& src, const TZelPictureBase& dst) override {
    const TRectPlanes s(src, FSrcRect), d(dst, FDstRect);
    // The whole source rectangle goes in as one slice starting at row 0; a result of zero or less
    // counts as failure.
    return Maker().scale(FContext, s.cdata, s.linesize, 0, FSrcRect.Height(), d.data, d.linesize) > 0;
  }

 private:
  TRect FSrcRect, FDstRect;
  void* FContext = nullptr;  // the library's, freed by it
};

}  // namespace

// Only stores the name: a library already probed stays in effect until ReleaseMakerScaler.
void SetMakerScalerLibrary(const std::string& file) {
  TMakerLibrary& m = Maker();
  std::lock_guard g(m.lock);
  m.file = file;
}

std::string MakerScalerLibrary() {
  TMakerLibrary& m = Maker();
  std::lock_guard g(m.lock);
  return m.file;
}

// Loads and binds on the first call, then answers from the stored result.
bool MakerScalerAvailable() {
  TMakerLibrary& m = Maker();
  std::lock_guard g(m.lock);
  if (m.probed) return m.handle != nullptr;
  // Set before dlopen, so a missing file is also remembered and not searched for on each call.
  m.probed = true;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded afterwards.
  m.handle = dlopen(m.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) return false;
  auto bind = [&m](const char* name) {
    void* p = dlsym(m.handle, name);
    if (!p) {
      const std::string file = m.file;
      m.Unload();
      m.probed = true;  // a broken library is not tried again before a release
      RaiseAssertion(fmt::format("{} has no {}", file, name), __FILE__, __LINE__);
    }
    return p;
  };
  m.freeContext = reinterpret_cast<TZelsFreeContext>(bind("zels_freeContext"));
  m.getContext = reinterpret_cast<TZelsGetContext>(bind("zels_getContext"));
  m.scale = reinterpret_cast<TZelsScale>(bind("zels_scale"));
  // Required although it is not called: bind rejects the whole library if it is absent.
  m.resizeBitmap32omp = bind("ResizeBitmap32omp");
  return true;
}

void ReleaseMakerScaler() {
  TMakerLibrary& m = Maker();
  std::lock_guard g(m.lock);
  m.Unload();
}

std::unique_ptr<IScalerProvider> CreateMakerScalerProvider(const TScalerSetup& setup, int code) {
  // A negative format on either side returns before the library is loaded.
  if (setup.src_av < 0 || setup.dst_av < 0 || !MakerScalerAvailable()) return nullptr;
  auto p = std::make_unique<TMakerScalerProvider>(setup, code);
  if (!p->Ready()) return nullptr;
  return p;
}

}  // namespace zel
