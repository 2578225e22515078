#include "ffmpeg/loader.h"

#include <array>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/rescaler_cache.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "platform/posix/shared_library.h"

namespace zel {

namespace {

struct TLibraryDef {
  const char* name;       // "libavutil": the prefix of the log lines
  const char* soname;     // what dlopen opens
  unsigned header_major;  // the major version of the headers we were built with
};

constexpr std::array<TLibraryDef, 5> kLibraries = {{
    {"libavutil", "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), LIBAVUTIL_VERSION_MAJOR},
    {"libavcodec", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), LIBAVCODEC_VERSION_MAJOR},
    {"libavformat", "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), LIBAVFORMAT_VERSION_MAJOR},
    {"libswscale", "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), LIBSWSCALE_VERSION_MAJOR},
    {"libswresample", "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
     LIBSWRESAMPLE_VERSION_MAJOR},
}};

// The maker's own scaler library: same three routines under other names. It does not exist on
// Linux; it is tried after libswscale so that a build that ships it could use it.
constexpr const char* kZelScalerSoname = "libzelscaler.so.1";

// The libraries stay mapped after an unload: FFmpeg and the libraries it pulls in keep process-wide
// state (and exit handlers) that does not survive being unmapped. A reload finds them again.
constexpr bool kKeepMapped = true;

struct TLibrarySlot {
  TSharedLibrary library;
  TFFmpegLibraryState state;
};

std::array<TLibrarySlot, 5>& Slots() {
  static std::array<TLibrarySlot, 5> slots;
  return slots;
}

TAvutilApi& AvutilTable() {
  static TAvutilApi t;
  return t;
}
TAvcodecApi& AvcodecTable() {
  static TAvcodecApi t;
  return t;
}
TAvformatApi& AvformatTable() {
  static TAvformatApi t;
  return t;
}
TSwscaleApi& SwscaleTable() {
  static TSwscaleApi t;
  return t;
}
TSwresampleApi& SwresampleTable() {
  static TSwresampleApi t;
  return t;
}

bool gLoaded = false;

// A missing export is an error of the library we found, reported as the load error.
class EMissingExport : public EZelException {
 public:
  using EZelException::EZelException;
};

template <typename F>
void Bind(TSharedLibrary& library, const char* soname, const char* symbol, F& slot) {
  if (!library.Bind(symbol, slot))
    throw EMissingExport(fmt::format("Export {} missing from {}", symbol, soname));
}

std::string LibraryPath(const char* soname) {
  const char* dir = std::getenv(kFFmpegLibraryDirVariable);
  if (dir && *dir) return std::string(dir) + "/" + soname;
  return soname;
}

TLibrarySlot& Slot(TFFmpegLib lib) {
  return Slots()[static_cast<size_t>(lib)];
}
const TLibraryDef& Def(TFFmpegLib lib) {
  return kLibraries[static_cast<size_t>(lib)];
}

void ResetTable(TFFmpegLib lib) {
  switch (lib) {
    case TFFmpegLib::avutil:
      AvutilTable() = {};
      break;
    case TFFmpegLib::avcodec:
      AvcodecTable() = {};
      break;
    case TFFmpegLib::avformat:
      AvformatTable() = {};
      break;
    case TFFmpegLib::swscale:
      SwscaleTable() = {};
      break;
    case TFFmpegLib::swresample:
      SwresampleTable() = {};
      break;
  }
}

void UnloadOne(TFFmpegLib lib) {
  TLibrarySlot& s = Slot(lib);
  if (lib == TFFmpegLib::avutil && s.state.loaded) {
    av_log_hook(false);
    reset_allocation_slots();
  }
  if (lib == TFFmpegLib::swscale) free_rescaler_cache();
  ResetTable(lib);
  s.library.Close();
  s.state.loaded = false;
  s.state.version = 0;
  s.state.path.clear();
}

// Binds one table; the version routine is the first entry of each list.
void BindTable(TFFmpegLib lib, TSharedLibrary& h, const char* soname) {
#define ZEL_BIND(name) Bind(h, soname, #name, t.name);
  switch (lib) {
    case TFFmpegLib::avutil: {
      auto& t = AvutilTable();
      ZEL_AVUTIL_EXPORTS(ZEL_BIND)
      Slot(lib).state.version = t.avutil_version();
      break;
    }
    case TFFmpegLib::avcodec: {
      auto& t = AvcodecTable();
      ZEL_AVCODEC_EXPORTS(ZEL_BIND)
      Slot(lib).state.version = t.avcodec_version();
      break;
    }
    case TFFmpegLib::avformat: {
      auto& t = AvformatTable();
      ZEL_AVFORMAT_EXPORTS(ZEL_BIND)
      Slot(lib).state.version = t.avformat_version();
      break;
    }
    case TFFmpegLib::swscale: {
      auto& t = SwscaleTable();
      ZEL_SWSCALE_EXPORTS(ZEL_BIND)
      Slot(lib).state.version = t.swscale_version();
      break;
    }
    case TFFmpegLib::swresample: {
      auto& t = SwresampleTable();
      ZEL_SWRESAMPLE_EXPORTS(ZEL_BIND)
      Slot(lib).state.version = t.swresample_version();
      break;
    }
  }
#undef ZEL_BIND
}

// The scaler library of the maker: the same routines as libswscale under its own names.
void BindZelScaler(TSharedLibrary& h) {
  auto& t = SwscaleTable();
  Bind(h, kZelScalerSoname, "zels_getContext", t.sws_getContext);
  Bind(h, kZelScalerSoname, "zels_scale", t.sws_scale);
  Bind(h, kZelScalerSoname, "zels_freeContext", t.sws_freeContext);
}

// Opens and binds one library. False with the error text kept when the library is missing, an
// export is missing or its major version differs from the headers'. Other exceptions pass on.
bool LoadOne(TFFmpegLib lib) {
  TLibrarySlot& s = Slot(lib);
  if (s.state.loaded) return true;
  const TLibraryDef& def = Def(lib);
  s.state.error.clear();
  TSharedLibrary& h = s.library;
  if (!h.Open(LibraryPath(def.soname), kKeepMapped)) s.state.error = h.Error();
  bool zel_scaler = false;
  if (!h.IsOpen() && lib == TFFmpegLib::swscale) {
    // The standard library's failure stays the reported one: the maker's is only a fallback.
    zel_scaler = h.Open(LibraryPath(kZelScalerSoname), kKeepMapped);
  }
  if (!h.IsOpen()) return false;
  s.state.error.clear();
  try {
    if (zel_scaler) {
      BindZelScaler(h);
    } else {
      BindTable(lib, h, def.soname);
      unsigned major = s.state.version >> 16;
      if (major != def.header_major)
        throw EMissingExport(
            fmt::format("{} has major version {}, {} expected", def.soname, major, def.header_major));
    }
  } catch (const EMissingExport& e) {
    s.state.error = e.what();
    ResetTable(lib);
    h.Close();
    s.state.version = 0;
    return false;
  }
  s.state.loaded = true;
  s.state.path = h.Path();
  if (lib == TFFmpegLib::avutil) {
    bind_allocation_slots();
    // FFmpeg's messages go to the log, never to standard error.
    av_log_hook(true);
  }
  return true;
}

// One step of the load sequence in its own exception frame: "Exception (...) while loading" for
// an exception of ours, "<lib> failed to load - <error>" for a failed load.
bool LoadStep(TFFmpegLib lib, TLog_Kind failure_kind) {
  const TLibraryDef& def = Def(lib);
  try {
    if (!LoadOne(lib)) {
      AddLogFormatted(failure_kind, "%s failed to load - %s", {def.name, Slot(lib).state.error});
      return false;
    }
  } catch (const EZelException& e) {
    AddLogFormatted(LK_ERROR, "Exception (%s) while loading %s.", {e.what(), def.soname});
    return false;
  }
  // The file the search found, which is the one that runs.
  const std::string& path = Slot(lib).state.path;
  AddLogFormatted(LK_INFO, "FFmpeg %s %s loaded (%s)",
                  {def.name, ffmpeg_version_text(Slot(lib).state.version), path.empty() ? def.soname : path});
  return true;
}

}  // namespace

const TAvutilApi& avutil() {
  return AvutilTable();
}
const TAvcodecApi& avcodec() {
  return AvcodecTable();
}
const TAvformatApi& avformat() {
  return AvformatTable();
}
const TSwscaleApi& swscale() {
  return SwscaleTable();
}
const TSwresampleApi& swresample() {
  return SwresampleTable();
}

bool ffmpeg_lib_loaded(TFFmpegLib lib) {
  return Slot(lib).state.loaded;
}
const TFFmpegLibraryState& ffmpeg_lib_state(TFFmpegLib lib) {
  return Slot(lib).state;
}
std::string ffmpeg_lib_soname(TFFmpegLib lib) {
  return Def(lib).soname;
}

std::string ffmpeg_version_text(unsigned version) {
  return fmt::format("{}.{}.{}", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
}

bool load_ffmpeg_libraries(bool with_swscale) {
  if (!LoadStep(TFFmpegLib::avutil, LK_ERROR)) return false;
  if (!LoadStep(TFFmpegLib::avcodec, LK_ERROR)) return false;
  if (!LoadStep(TFFmpegLib::avformat, LK_ERROR)) return false;
  // The optional libraries never change the result.
  LoadStep(TFFmpegLib::swresample, LK_WARNING);
  if (with_swscale) LoadStep(TFFmpegLib::swscale, LK_WARNING);
  return true;
}

bool load_ffmpeg_swscale() {
  return ffmpeg_lib_loaded(TFFmpegLib::swscale) || LoadStep(TFFmpegLib::swscale, LK_WARNING);
}

namespace {

bool UnloadAll() {
  for (TFFmpegLib lib : {TFFmpegLib::avformat, TFFmpegLib::avcodec, TFFmpegLib::swscale,
                         TFFmpegLib::swresample, TFFmpegLib::avutil})
    UnloadOne(lib);
  for (const auto& s : Slots())
    if (s.state.loaded) return false;
  return true;
}

}  // namespace

bool unload_ffmpeg_libraries() {
  // The end of the libraries' life: a later load_ffmpeg(false, ...) no longer reloads.
  gLoaded = false;
  return UnloadAll();
}

bool load_ffmpeg(bool force, bool with_swscale) {
  // Without force only loaded libraries are reloaded (a change of the components' precedence);
  // nothing is loaded for the first time.
  if (!force && !gLoaded) return false;
  // Every load starts from fresh libraries. A failed reload keeps the flag, so a later
  // request retries.
  UnloadAll();
  if (!load_ffmpeg_libraries(with_swscale)) return false;
  gLoaded = true;
  return true;
}

bool ffmpeg_loaded() {
  return gLoaded;
}

}  // namespace zel
