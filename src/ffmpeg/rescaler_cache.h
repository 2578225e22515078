#pragma once
// The cache of swscale contexts, keyed by the whole parameter set (source and destination size
// and pixel format, flags). It exists while libswscale is loaded; at most kMaxRescalers contexts
// are kept, the least used one goes first. A context that cannot be made is never cached.
//
// Threads: the cache is meant for one thread at a time (the engine's post thread).

#include <map>
#include <memory>
#include <tuple>

#include "ffmpeg/ffmpeg_headers.h"
#include "foundation/rtl/exception.h"

namespace zel {

struct TRescaler_cache_record {
  int srcW = 0, srcH = 0;  // pixels
  AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
  int dstW = 0, dstH = 0;  // pixels
  AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
  int flags = 0;  // SWS_* flags

  auto key() const { return std::tie(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags); }
  bool operator<(const TRescaler_cache_record& o) const { return key() < o.key(); }
};

class ERescalerError : public EZelException {
 public:
  using EZelException::EZelException;
};

class TRescaler_Cache_Entry {
 public:
  explicit TRescaler_Cache_Entry(const TRescaler_cache_record& rc) : FRC(rc) {}
  ~TRescaler_Cache_Entry();
  TRescaler_Cache_Entry(const TRescaler_Cache_Entry&) = delete;
  TRescaler_Cache_Entry& operator=(const TRescaler_Cache_Entry&) = delete;

  // Creates the context; false when swscale is not loaded or refuses the parameters.
  bool Init();
  // The context; each read counts one use.
  SwsContext* sws_context() {
    ++FUsage_Count;
    return FContext;
  }
  const TRescaler_cache_record& record() const { return FRC; }
  int usage_count() const { return FUsage_Count; }

 private:
  TRescaler_cache_record FRC;
  SwsContext* FContext = nullptr;  // owned
  int FUsage_Count = 0;
};

class TRescaler_Cache {
 public:
  static constexpr size_t kMaxRescalers = 500;

  // The entry for the parameters, made on first use. Raises ERescalerError ("Impossible to init
  // rescaler for ...") when no context can be made; nothing is cached then.
  TRescaler_Cache_Entry* Get_Cached_rescaler(int srcH, int srcW, AVPixelFormat srcFormat, int dstH, int dstW,
                                             AVPixelFormat dstFormat, int flags);
  // Removes the least used entry (the first in key order on a tie); false when empty.
  bool remove_less_used();
  size_t size() const { return FEntries.size(); }
  // The cached entry of exactly these parameters, without making one.
  TRescaler_Cache_Entry* find(const TRescaler_cache_record& rc) const {
    auto it = FEntries.find(rc);
    return it == FEntries.end() ? nullptr : it->second.get();
  }
  void clear() { FEntries.clear(); }

 private:
  std::map<TRescaler_cache_record, std::unique_ptr<TRescaler_Cache_Entry>> FEntries;
};

// The process-wide cache: created on first use while libswscale is loaded, null otherwise.
TRescaler_Cache* rescaler_cache();
// Frees the cache and every context in it (the loader does so before unloading libswscale).
void free_rescaler_cache();

}  // namespace zel
