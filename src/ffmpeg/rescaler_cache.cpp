/*
 * Looks up a swscale context by its parameters and makes one on a miss. The new context is created
 * before anything is removed or stored, so a refusal leaves the cache as it was. Uses are counted
 * by sws_context() and not by the lookup, and that count decides which entry goes when the cache
 * is full.
 */
#include "ffmpeg/rescaler_cache.h"

#include <fmt/format.h>

#include "ffmpeg/loader.h"

namespace zel {

TRescaler_Cache_Entry::~TRescaler_Cache_Entry() {
  // Needs the library still loaded, or the context is not freed; hence the cache is emptied before
  // swscale goes.
  if (FContext && swscale().sws_freeContext) swscale().sws_freeContext(FContext);
}

bool TRescaler_Cache_Entry::Init() {
  if (FContext) return true;
  if (!swscale().sws_getContext) return false;
  FContext = swscale().sws_getContext(FRC.srcW, FRC.srcH, FRC.srcFormat, FRC.dstW, FRC.dstH, FRC.dstFormat,
                                      FRC.flags, nullptr, nullptr, nullptr);
  return FContext != nullptr;
}

TRescaler_Cache_Entry* TRescaler_Cache::Get_Cached_rescaler(int srcH, int srcW, AVPixelFormat srcFormat,
                                                            int dstH, int dstW, AVPixelFormat dstFormat,
                                                            int flags) {
  TRescaler_cache_record rc{srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags};
  auto it = FEntries.find(rc);
  if (it != FEntries.end()) return it->second.get();
  auto entry = std::make_unique<TRescaler_Cache_Entry>(rc);
  if (!entry->Init())
    Raise<ERescalerError>(fmt::format(
        "Impossible to init rescaler for SrcH={}, srcW={}, SrcF={}, DstH={}, DstW={}, DstF={}, Flags={:08x}",
        srcH, srcW, static_cast<int>(srcFormat), dstH, dstW, static_cast<int>(dstFormat),
        static_cast<uint32_t>(flags)));
  // The removed entry is destroyed with its context, so a pointer handed out earlier may end here:
  // do not keep one across a later lookup that can miss.
  if (FEntries.size() >= kMaxRescalers) remove_less_used();
  return FEntries.emplace(rc, std::move(entry)).first->second.get();
}

bool TRescaler_Cache::remove_less_used() {
  if (FEntries.empty()) return false;
  auto least = FEntries.begin();
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
    if (it->second->usage_count() < least->second->usage_count()) least = it;
  FEntries.erase(least);
  return true;
}

namespace {
std::unique_ptr<TRescaler_Cache>& CacheSlot() {
  static std::unique_ptr<TRescaler_Cache> cache;
  return cache;
}
}  // namespace

TRescaler_Cache* rescaler_cache() {
  if (!ffmpeg_lib_loaded(TFFmpegLib::swscale)) return nullptr;
  auto& c = CacheSlot();
  if (!c) c = std::make_unique<TRescaler_Cache>();
  return c.get();
}

void free_rescaler_cache() {
  CacheSlot().reset();
}

}  // namespace zel
