/*
 * Lists the driver's devices, chooses one by speed, free memory, load or revision, and opens video
 * decoders on it. The decoders of a card share one context and one context lock: the first
 * open_decoder creates them, a count follows the open decoders, and the close that brings it to
 * zero releases them. Two locks nest in a fixed order, the card's FLock outside and the driver's
 * context lock inside. The entry points must be bound before the list is first built, since it
 * reads the devices once; cuda_decoding_probe keeps that order and stores its answer in an atomic
 * flag.
 */
#include "media/cuda_gpus.h"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

constexpr int64_t kDecoderBaseMemory = 50'000'000;  // bytes every decoder needs besides its pictures

std::unique_ptr<TCudaGpus>& GlobalList() {
  static std::unique_ptr<TCudaGpus> list;
  return list;
}

// Gpus() and Reset() call this before GlobalList(), so the mutex is constructed first and
// therefore destroyed after the list at process end.
std::mutex& GlobalListLock() {
  static std::mutex m;
  return m;
}

std::atomic<bool> g_decoding_available{false};

}  // namespace

TCudaContextLock::TCudaContextLock(CUvideoctxlock lock) : FLock(lock) {
  // The outcome is remembered so that the destructor unlocks only what was really locked; callers
  // must test locked() before they use the context.
  FLocked = cuda_api().cuvid.cuvidCtxLock(FLock, 0) == CUDA_SUCCESS;
}

TCudaContextLock::~TCudaContextLock() {
  if (FLocked) cuda_api().cuvid.cuvidCtxUnlock(FLock, 0);
}

// ---- TCuda_card -------------------------------------------------------------------------------

TCuda_card::TCuda_card(int aIndex) : findex(aIndex) {
  refresh();
}

TCuda_card::~TCuda_card() {
  std::lock_guard<std::mutex> guard(FLock);
  if (fc_lock || fc || context) release_context();
}

bool TCuda_card::refresh() {
  const TCudaDriverApi& cu = cuda_api().cu;
  // Cleared first, so that a device that stops answering ends up absent with revision 0 and fails
  // has_decoding().
  fpresent = false;
  fmajor = fminor = 0;
  if (!cu.loaded) return false;
  if (cu.cuDeviceGet(&fdevice, findex) != CUDA_SUCCESS ||
      cu.cuDeviceComputeCapability(&fmajor, &fminor, fdevice) != CUDA_SUCCESS) {
    fmajor = fminor = 0;
    return false;
  }
  fpresent = true;
  // An emulated device answers 9999.9999.
  if (fmajor == 9999 && fminor == 9999) fmajor = fminor = 0;
  std::string name(2048, '\0');
  if (cu.cuDeviceGetName(name.data(), static_cast<int>(name.size()), fdevice) == CUDA_SUCCESS)
    fname = name.substr(0, name.find('\0'));
  else
    fname.clear();
  size_t total = 0;
  fmem_size = cu.cuDeviceTotalMem(&total, fdevice) == CUDA_SUCCESS ? static_cast<int64_t>(total) : 0;
  // An attribute the driver refuses reads as 0, so a card without a clock rate or processor count
  // gets perf() 0 and loses to a card that reports both.
  auto attribute = [&](int which) {
    int value = 0;
    return cu.cuDeviceGetAttribute(&value, which, fdevice) == CUDA_SUCCESS ? value : 0;
  };
  fproc_count = attribute(CU_ATTR_MULTIPROCESSOR_COUNT);
  fclock_rate = attribute(CU_ATTR_CLOCK_RATE);
  falignment = attribute(CU_ATTR_SURFACE_ALIGNMENT);
  fcan_map_host_memory = attribute(CU_ATTR_CAN_MAP_HOST_MEMORY) != 0;
  return true;
}

int TCuda_card::core_per_proc() const {
  if (!fpresent) return 0;
  if (fmajor == 0) return 1;
  if (fmajor == 1) return 8;
  return 32;
}

int64_t TCuda_card::perf() const {
  // The first factor is widened before multiplying: 80 processors x 1,700,000 kHz x 32 cores is
  // 4,352,000,000, more than 32 bits hold.
  return int64_t(fproc_count) * fclock_rate * core_per_proc();
}

int TCuda_card::instance_count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return instance_count_;
}

int64_t TCuda_card::DecoderMemoryNeed(int width, int height) {
  // Multiplying before dividing keeps the fraction 125/36 exact until the end: 1920 x 1080 gives
  // 7,200,000 bytes for the pictures and 57,200,000 with the base.
  return kDecoderBaseMemory + int64_t(width) * height * 125 / 36;
}

int64_t TCuda_card::mem_free() {
  std::lock_guard<std::mutex> guard(FLock);
  return mem_free_locked();
}

// The caller holds FLock, which is not recursive; open_decoder therefore calls this and not
// mem_free(), which would lock it a second time.
int64_t TCuda_card::mem_free_locked() {
  const TCudaApi& api = cuda_api();
  if (!api.cu.loaded || !fpresent) return 0;
  size_t free_bytes = 0, total = 0;
  if (fc_lock) {
    TCudaContextLock ctx(fc_lock);
    if (!ctx.locked() || api.cu.cuMemGetInfo(&free_bytes, &total) != CUDA_SUCCESS) return 0;
    return static_cast<int64_t>(free_bytes);
  }
  // The memory query works on the thread's current context. With no shared context open, a new one
  // is made current just for the question and destroyed before returning, whether or not the query
  // succeeded.
  CUcontext temporary = nullptr;
  if (api.cu.cuCtxCreate(&temporary, 0, fdevice) != CUDA_SUCCESS) return 0;
  const bool ok = api.cu.cuMemGetInfo(&free_bytes, &total) == CUDA_SUCCESS;
  api.cu.cuCtxDestroy(temporary);
  return ok ? static_cast<int64_t>(free_bytes) : 0;
}

// Builds the shared state in three steps: create the context, pop it off this thread so that other
// threads can use it, and wrap it in a context lock. A failed step nulls its own handle first, so
// that release_context frees just what the earlier steps made.
bool TCuda_card::create_context() {
  const TCudaApi& api = cuda_api();
  if (api.cu.cuCtxCreate(&context, 0, fdevice) != CUDA_SUCCESS) {
    context = nullptr;
    return false;
  }
  if (api.cu.cuCtxPopCurrent(&fc) != CUDA_SUCCESS) {
    fc = nullptr;
    release_context();
    return false;
  }
  if (api.cuvid.cuvidCtxLockCreate(&fc_lock, fc) != CUDA_SUCCESS) {
    fc_lock = nullptr;
    release_context();
    return false;
  }
  return true;
}

void TCuda_card::release_context() {
  const TCudaApi& api = cuda_api();
  if (fc_lock && api.cuvid.cuvidCtxLockDestroy) api.cuvid.cuvidCtxLockDestroy(fc_lock);
  if (fc && api.cu.cuCtxDestroy) api.cu.cuCtxDestroy(fc);
  // After a successful pop both members hold the same handle, which must be destroyed once. Only
  // when the pop failed is fc null, and then the context is freed here.
  if (context && context != fc && api.cu.cuCtxDestroy) api.cu.cuCtxDestroy(context);
  fc_lock = nullptr;
  fc = nullptr;
  context = nullptr;
}

bool TCuda_card::open_decoder(int codec_type, int width, CUvideoctxlock* lock, CUvideodecoder* decoder,
                              const TCuRect16& display, int height) {
  const TCudaApi& api = cuda_api();
  if (!api.cu.loaded || !api.cuvid.loaded || !fpresent || width <= 0 || height <= 0) return false;
  std::lock_guard<std::mutex> guard(FLock);
  if (!fc_lock && !create_context()) return false;
  // A failed open gives the context back only if no decoder is open; otherwise the other decoders
  // still need it.
  auto undo = [&] {
    if (instance_count_ == 0) release_context();
  };
  const int64_t free_bytes = mem_free_locked();
  // The free memory must exceed the sum, equality is refused. For 1920 x 1088 without a reserve,
  // more than 57,253,333 bytes must be free, measured with the shared context already created.
  if (free_bytes <= Freserved_mem + DecoderMemoryNeed(width, height)) {
    AddLogFormatted(LK_WARNING, "CUDA card %d: %d bytes free, a %dx%d decoder needs more than %d",
                    {findex, free_bytes, width, height, Freserved_mem + DecoderMemoryNeed(width, height)});
    undo();
    return false;
  }
  CUVIDDECODECREATEINFO info{};
  info.ulWidth = static_cast<unsigned long>(width);
  info.ulHeight = static_cast<unsigned long>(height);
  info.ulNumDecodeSurfaces = static_cast<unsigned long>(Fdecoder_surfaces);
  info.CodecType = codec_type;
  info.ChromaFormat = CUDA_CHROMA_420;
  info.ulCreationFlags = CUDA_CREATE_DEFAULT;
  info.display_area = display;
  info.OutputFormat = CUDA_SURFACE_NV12;
  info.DeinterlaceMode = CUDA_DEINTERLACE_WEAVE;
  // The target has the size of the display rectangle, so the output is cropped and not scaled:
  // coded 1920 x 1088 with a display area of 0, 0, 1920, 1080 comes out as 1920 x 1080.
  info.ulTargetWidth = static_cast<unsigned long>(display.right - display.left);
  info.ulTargetHeight = static_cast<unsigned long>(display.bottom - display.top);
  // With one output surface, a mapped picture has to be unmapped before the next one is mapped.
  info.ulNumOutputSurfaces = 1;
  info.vidLock = fc_lock;
  CUvideodecoder made = nullptr;
  {
    TCudaContextLock ctx(fc_lock);
    if (!ctx.locked()) {
      // The context lock was not obtained, so the guard's destructor will not touch the handle
      // that undo may destroy here.
      undo();
      return false;
    }
    if (api.cuvid.cuvidCreateDecoder(&made, &info) != CUDA_SUCCESS) made = nullptr;
  }
  if (!made) {
    undo();
    return false;
  }
  // Counted only once the decoder exists; the caller's two outputs are likewise left untouched on
  // the failing paths.
  ++instance_count_;
  *lock = fc_lock;
  *decoder = made;
  return true;
}

bool TCuda_card::close_decoder(CUvideodecoder decoder) {
  const TCudaApi& api = cuda_api();
  if (!decoder || !api.cuvid.loaded) return false;
  std::lock_guard<std::mutex> guard(FLock);
  if (!fc_lock) return false;
  bool destroyed = false;
  {
    TCudaContextLock ctx(fc_lock);
    destroyed = ctx.locked() && api.cuvid.cuvidDestroyDecoder(decoder) == CUDA_SUCCESS;
  }
  // A decoder the driver did not destroy stays counted, which keeps its context alive. The block
  // above has ended by now, so the context lock is released before release_context can destroy it.
  if (!destroyed) return false;
  if (--instance_count_ <= 0) {
    instance_count_ = 0;
    release_context();
  }
  return true;
}

bool TCuda_card::test_decoder(int codec_type, int width, int height) {
  // One zero side replaces both, so that the test never mixes a given width with a default height.
  if (width == 0 || height == 0) {
    width = 1920;
    height = 1080;
  }
  if (!has_decoding()) return false;
  try {
    CUvideoctxlock lock = nullptr;
    CUvideodecoder decoder = nullptr;
    const TCuRect16 display{0, 0, static_cast<short>(width), static_cast<short>(height)};
    if (!open_decoder(codec_type, width, &lock, &decoder, display, height)) return false;
    return close_decoder(decoder);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "CUDA decoder test on card %d failed: %s", {findex, e.what()});
    return false;
  }
}

// ---- TCudaGpus --------------------------------------------------------------------------------

TCudaGpus::TCudaGpus() {
  if (cuda_api().cu.loaded) init();
}

TCudaGpus::~TCudaGpus() = default;

void TCudaGpus::init() {
  const TCudaDriverApi& cu = cuda_api().cu;
  int n = 0;
  if (cu.cuInit(0) != CUDA_SUCCESS || cu.cuDeviceGetCount(&n) != CUDA_SUCCESS) return;
  if (cu.cuDriverGetVersion(&fversion) != CUDA_SUCCESS) fversion = 0;
  // A card whose device does not answer is still listed, as absent, so that list positions match
  // the driver's ordinals.
  for (int i = 0; i < n; ++i) FCards.push_back(std::make_unique<TCuda_card>(i));
}

TCudaGpus& TCudaGpus::Gpus() {
  std::lock_guard<std::mutex> guard(GlobalListLock());
  std::unique_ptr<TCudaGpus>& list = GlobalList();
  if (!list) list = std::make_unique<TCudaGpus>();
  return *list;
}

void TCudaGpus::Reset() {
  std::lock_guard<std::mutex> guard(GlobalListLock());
  GlobalList().reset();
}

TCuda_card* TCudaGpus::getfastest(int min_rev) const {
  TCuda_card* best = nullptr;
  for (const auto& c : FCards)
    if (c->revision() >= min_rev && (!best || c->perf() > best->perf())) best = c.get();
  return best;
}

TCuda_card* TCudaGpus::getfastest(int min_rev, int64_t min_mem) const {
  TCuda_card* best = nullptr;
  // The revision is checked first because mem_free() may have to create a temporary context just
  // to ask.
  for (const auto& c : FCards)
    if (c->revision() >= min_rev && c->mem_free() >= min_mem && (!best || c->perf() > best->perf()))
      best = c.get();
  return best;
}

TCuda_card* TCudaGpus::getless_used(int min_rev) const {
  TCuda_card* best = nullptr;
  int best_count = 0;
  for (const auto& c : FCards) {
    if (c->revision() < min_rev) continue;
    // Read once, since other threads may open or close decoders meanwhile. Load outweighs speed: a
    // slow card with one decoder beats a fast one with two, and perf() decides only between equal
    // counts.
    const int n = c->instance_count();
    if (!best || n < best_count || (n == best_count && c->perf() > best->perf())) {
      best = c.get();
      best_count = n;
    }
  }
  return best;
}

TCuda_card* TCudaGpus::getmax_rev() const {
  TCuda_card* best = nullptr;
  for (const auto& c : FCards)
    if (!best || c->revision() > best->revision() ||
        (c->revision() == best->revision() && c->perf() > best->perf()))
      best = c.get();
  return best;
}

bool TCudaGpus::reserve_encoder_memory(int width, int height) {
  // For 1920 x 1080 this is 89,391,104 bytes; open_decoder adds it to what a decoder needs.
  const int64_t bytes = int64_t(width) * height * 87296 / 2025;
  for (const auto& c : FCards) c->set_reserved_mem(bytes);
  return true;
}

// ---- Start-up probe ---------------------------------------------------------------------------

bool cuda_decoding_probe(int width, int height) {
  // Must come before Gpus(): a list built while the driver is not loaded stays empty until
  // Reset().
  load_cuda_libraries();
  TCudaGpus& gpus = TCudaGpus::Gpus();
  TCuda_card* card = gpus.getfastest(0);
  const bool available =
      cuda_api().cuvid.loaded && card && card->test_decoder(CUDA_CODEC_H264, width, height);
  g_decoding_available = available;
  if (available)
    AddLogFormatted(LK_INFO, "NVIDIA hardware decoding available on %s", {card->name()});
  else
    AddLogMessage(LK_INFO, "NVIDIA hardware decoding not available");
  return available;
}

bool CudaDecodingAvailable() {
  return g_decoding_available;
}

void reset_cuda_decoding_available() {
  g_decoding_available = false;
}

}  // namespace zel
