/*
 * Loads the CUDA driver and the cuvid decoder library at run time and exposes their entry points
 * through one process-wide table. The load call opens each library, binds its functions by name
 * and marks that half of the table as loaded only when every name was found. Load and unload share
 * one mutex, and the outcome of the first attempt is kept until an unload resets it.
 */
#include "media/cuda_api.h"

#include <mutex>

#include "foundation/rtl/log_base.h"
#include "platform/posix/shared_library.h"

namespace zel {

namespace {

struct TCudaLibraries {
  TSharedLibrary driver;
  TSharedLibrary cuvid;
  // Set before the first attempt, so a failed load is not repeated, or logged again, until an
  // unload clears it.
  bool tried = false;
};

TCudaLibraries& Libraries() {
  static TCudaLibraries libraries;
  return libraries;
}

std::mutex& LoadLock() {
  static std::mutex m;
  return m;
}

// The 64-bit entry points carry a version suffix in the driver's export table.
bool BindDriver(TSharedLibrary& lib, TCudaDriverApi& t) {
  return lib.Bind("cuInit", t.cuInit) && lib.Bind("cuDeviceGet", t.cuDeviceGet) &&
         lib.Bind("cuDeviceGetCount", t.cuDeviceGetCount) &&
         lib.Bind("cuDeviceComputeCapability", t.cuDeviceComputeCapability) &&
         lib.Bind("cuDeviceGetAttribute", t.cuDeviceGetAttribute) &&
         lib.Bind("cuDeviceGetName", t.cuDeviceGetName) &&
         lib.Bind("cuDeviceTotalMem_v2", t.cuDeviceTotalMem) && lib.Bind("cuCtxCreate_v2", t.cuCtxCreate) &&
         lib.Bind("cuCtxPopCurrent_v2", t.cuCtxPopCurrent) && lib.Bind("cuCtxDestroy_v2", t.cuCtxDestroy) &&
         lib.Bind("cuMemAllocHost_v2", t.cuMemAllocHost) && lib.Bind("cuMemFreeHost", t.cuMemFreeHost) &&
         lib.Bind("cuMemcpyDtoH_v2", t.cuMemcpyDtoH) &&
         lib.Bind("cuMemcpyDtoHAsync_v2", t.cuMemcpyDtoHAsync) &&
         lib.Bind("cuMemGetInfo_v2", t.cuMemGetInfo) && lib.Bind("cuDriverGetVersion", t.cuDriverGetVersion);
}

bool BindCuvid(TSharedLibrary& lib, TCuvidApi& t) {
  // The chain stops at the first missing name, which leaves the table partly filled; LoadOne
  // clears it then.
  return lib.Bind("cuvidCreateVideoParser", t.cuvidCreateVideoParser) &&
         lib.Bind("cuvidParseVideoData", t.cuvidParseVideoData) &&
         lib.Bind("cuvidDestroyVideoParser", t.cuvidDestroyVideoParser) &&
         lib.Bind("cuvidCreateDecoder", t.cuvidCreateDecoder) &&
         lib.Bind("cuvidDestroyDecoder", t.cuvidDestroyDecoder) &&
         lib.Bind("cuvidDecodePicture", t.cuvidDecodePicture) &&
         lib.Bind("cuvidMapVideoFrame64", t.cuvidMapVideoFrame) &&
         lib.Bind("cuvidUnmapVideoFrame64", t.cuvidUnmapVideoFrame) &&
         lib.Bind("cuvidCtxLockCreate", t.cuvidCtxLockCreate) &&
         lib.Bind("cuvidCtxLockDestroy", t.cuvidCtxLockDestroy) && lib.Bind("cuvidCtxLock", t.cuvidCtxLock) &&
         lib.Bind("cuvidCtxUnlock", t.cuvidCtxUnlock);
}

// Opens one library and binds its table; on any failure the library is closed, the table
// cleared and the reason logged once.
template <typename Table>
bool LoadOne(TSharedLibrary& lib, const char* file, Table& t, bool (*bind)(TSharedLibrary&, Table&)) {
  if (t.loaded) return true;  // filled before (by a test's fakes)
  t = Table{};
  if (!lib.Open(file)) {
    AddLogFormatted(LK_INFO, "NVIDIA %s not loaded - %s", {file, lib.Error()});
    return false;
  }
  if (!bind(lib, t)) {
    AddLogFormatted(LK_WARNING, "NVIDIA %s not usable - %s", {file, lib.Error()});
    // Entries bound before the missing one would point into the library closed next.
    t = Table{};
    lib.Close();
    return false;
  }
  t.loaded = true;
  return true;
}

}  // namespace

// Neither loads nor locks, so call load_cuda_libraries first.
TCudaApi& cuda_api() {
  static TCudaApi table;
  return table;
}

bool load_cuda_libraries() {
  std::lock_guard<std::mutex> guard(LoadLock());
  TCudaLibraries& libs = Libraries();
  TCudaApi& t = cuda_api();
  // The result covers the driver only: with cuvid missing it is still true, so decoding code must
  // check cuvid.loaded too.
  if (libs.tried) return t.cu.loaded;
  libs.tried = true;
  LoadOne(libs.driver, "libcuda.so.1", t.cu, BindDriver);
  LoadOne(libs.cuvid, "libnvcuvid.so.1", t.cuvid, BindCuvid);
  return t.cu.loaded;
}

void unload_cuda_libraries() {
  std::lock_guard<std::mutex> guard(LoadLock());
  TCudaLibraries& libs = Libraries();
  // The table is emptied before the libraries close, so it holds no pointers into unmapped code;
  // preset fakes are wiped too.
  cuda_api() = TCudaApi{};
  libs.cuvid.Close();
  libs.driver.Close();
  libs.tried = false;
}

}  // namespace zel
