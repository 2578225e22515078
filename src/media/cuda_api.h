#pragma once
// The graphics driver's compute interface and its video parser/decoder interface, as far as the
// hardware decoders use them. Both libraries are optional: they are opened at run time
// (libcuda.so.1, libnvcuvid.so.1) and every call goes through one table of bound entry points,
// so that a machine without the driver simply has no hardware decoding, and tests can fill the
// table with fakes. The declarations below are our own, written from the driver's documented
// binary interface (64-bit entry points); only the fields the decoders read or write are named,
// the rest of each record is reserved space that stays zero.
//
// Threads: the table is filled once at start-up (or by a test before use) and read from any
// thread afterwards.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// ---- Driver types -----------------------------------------------------------------------------

using CUresult = int;  // 0 = success
using CUdevice = int;
using CUcontext = struct TCuContextOpaque*;
using CUstream = struct TCuStreamOpaque*;
using CUdeviceptr = unsigned long long;
using CUvideoparser = void*;
using CUvideodecoder = void*;
using CUvideoctxlock = struct TCuVideoCtxLockOpaque*;

constexpr CUresult CUDA_SUCCESS = 0;

// Device attributes read by the card list.
enum ECudaDeviceAttribute : int {
  CU_ATTR_CLOCK_RATE = 13,  // kHz
  CU_ATTR_MULTIPROCESSOR_COUNT = 16,
  CU_ATTR_CAN_MAP_HOST_MEMORY = 19,
  CU_ATTR_SURFACE_ALIGNMENT = 30,  // bytes
};

// ---- Video types ------------------------------------------------------------------------------

// The parser's and decoder's codec types; the decoders map FFmpeg's ids onto these.
enum ECudaVideoCodec : int {
  CUDA_CODEC_MPEG1 = 0,
  CUDA_CODEC_MPEG2 = 1,
  CUDA_CODEC_MPEG4 = 2,
  CUDA_CODEC_VC1 = 3,
  CUDA_CODEC_H264 = 4,
  CUDA_CODEC_JPEG = 5,
};

constexpr int CUDA_CHROMA_420 = 1;
constexpr int CUDA_SURFACE_NV12 = 0;
constexpr int CUDA_DEINTERLACE_WEAVE = 0;
constexpr int CUDA_CREATE_DEFAULT = 0;

// Flags of a data packet given to the parser.
constexpr unsigned long CUVID_PKT_ENDOFSTREAM = 0x01;
constexpr unsigned long CUVID_PKT_TIMESTAMP = 0x02;

struct TCuRect32 {
  int left, top, right, bottom;
};
struct TCuRect16 {
  short left, top, right, bottom;
};

// The sequence format the parser reports (read only).
struct CUVIDEOFORMAT {
  int codec;  // ECudaVideoCodec
  struct {
    unsigned numerator, denominator;
  } frame_rate;
  unsigned char progressive_sequence;
  unsigned char bit_depth_luma_minus8;
  unsigned char bit_depth_chroma_minus8;
  unsigned char min_num_decode_surfaces;
  unsigned coded_width;
  unsigned coded_height;
  TCuRect32 display_area;
  int chroma_format;
  unsigned bitrate;  // bits per second, 0 = unknown
  struct {
    int x, y;
  } display_aspect_ratio;  // 0 = unknown
  unsigned char video_signal_description[4];
  unsigned seqhdr_data_length;
};

// The leading fields of the picture parameters the parser hands to the decode callback; the
// record continues with codec-specific data that only the driver reads.
struct CUVIDPICPARAMS {
  int PicWidthInMbs;
  int FrameHeightInMbs;
  int CurrPicIdx;
  int field_pic_flag;
  int bottom_field_flag;
  int second_field;
  unsigned nBitstreamDataLen;
  const unsigned char* pBitstreamData;
  unsigned nNumSlices;
  const unsigned* pSliceDataOffsets;
  int ref_pic_flag;
  int intra_pic_flag;
};

struct CUVIDPARSERDISPINFO {
  int picture_index;
  int progressive_frame;
  int top_field_first;
  int repeat_first_field;
  long long timestamp;  // the packet's timestamp, 10 MHz units unless the clock rate says else
};

using PFNVIDSEQUENCECALLBACK = int (*)(void* user, CUVIDEOFORMAT* format);
using PFNVIDDECODECALLBACK = int (*)(void* user, CUVIDPICPARAMS* params);
using PFNVIDDISPLAYCALLBACK = int (*)(void* user, CUVIDPARSERDISPINFO* info);

struct CUVIDPARSERPARAMS {
  int CodecType;  // ECudaVideoCodec
  unsigned ulMaxNumDecodeSurfaces;
  unsigned ulClockRate;  // 0 = default (10 MHz)
  unsigned ulErrorThreshold;
  unsigned ulMaxDisplayDelay;
  unsigned uReserved1[5];
  void* pUserData;
  PFNVIDSEQUENCECALLBACK pfnSequenceCallback;
  PFNVIDDECODECALLBACK pfnDecodePicture;
  PFNVIDDISPLAYCALLBACK pfnDisplayPicture;
  void* pvReserved2[7];
  void* pExtVideoInfo;
};

struct CUVIDSOURCEDATAPACKET {
  unsigned long flags;
  unsigned long payload_size;  // bytes
  const unsigned char* payload;
  long long timestamp;
};

struct CUVIDDECODECREATEINFO {
  unsigned long ulWidth;
  unsigned long ulHeight;
  unsigned long ulNumDecodeSurfaces;
  int CodecType;
  int ChromaFormat;
  unsigned long ulCreationFlags;
  unsigned long Reserved1[5];
  TCuRect16 display_area;
  int OutputFormat;
  int DeinterlaceMode;
  unsigned long ulTargetWidth;
  unsigned long ulTargetHeight;
  unsigned long ulNumOutputSurfaces;
  CUvideoctxlock vidLock;
  TCuRect16 target_rect;
  unsigned long Reserved2[5];
};

struct CUVIDPROCPARAMS {
  int progressive_frame;
  int second_field;
  int top_field_first;
  int unpaired_field;
  unsigned reserved_flags;
  unsigned reserved_zero;
  unsigned long long raw_input_dptr;
  unsigned raw_input_pitch;
  unsigned raw_input_format;
  unsigned long long raw_output_dptr;
  unsigned raw_output_pitch;
  unsigned Reserved1;
  CUstream output_stream;
  unsigned Reserved[46];
  void* Reserved2[3];
};

// ---- The table of bound entry points ----------------------------------------------------------

// Driver (libcuda.so.1).
struct TCudaDriverApi {
  CUresult (*cuInit)(unsigned flags) = nullptr;
  CUresult (*cuDeviceGet)(CUdevice* device, int ordinal) = nullptr;
  CUresult (*cuDeviceGetCount)(int* count) = nullptr;
  CUresult (*cuDeviceComputeCapability)(int* major, int* minor, CUdevice device) = nullptr;
  CUresult (*cuDeviceGetAttribute)(int* value, int attribute, CUdevice device) = nullptr;
  CUresult (*cuDeviceGetName)(char* name, int length, CUdevice device) = nullptr;
  CUresult (*cuDeviceTotalMem)(size_t* bytes, CUdevice device) = nullptr;
  CUresult (*cuCtxCreate)(CUcontext* context, unsigned flags, CUdevice device) = nullptr;
  CUresult (*cuCtxPopCurrent)(CUcontext* context) = nullptr;
  CUresult (*cuCtxDestroy)(CUcontext context) = nullptr;
  CUresult (*cuMemAllocHost)(void** pointer, size_t bytes) = nullptr;
  CUresult (*cuMemFreeHost)(void* pointer) = nullptr;
  CUresult (*cuMemcpyDtoH)(void* dst, CUdeviceptr src, size_t bytes) = nullptr;
  CUresult (*cuMemcpyDtoHAsync)(void* dst, CUdeviceptr src, size_t bytes, CUstream stream) = nullptr;
  CUresult (*cuMemGetInfo)(size_t* free_bytes, size_t* total_bytes) = nullptr;
  CUresult (*cuDriverGetVersion)(int* version) = nullptr;

  bool loaded = false;  // every entry point is bound
};

// Video parser and decoder (libnvcuvid.so.1).
struct TCuvidApi {
  CUresult (*cuvidCreateVideoParser)(CUvideoparser* parser, CUVIDPARSERPARAMS* params) = nullptr;
  CUresult (*cuvidParseVideoData)(CUvideoparser parser, CUVIDSOURCEDATAPACKET* packet) = nullptr;
  CUresult (*cuvidDestroyVideoParser)(CUvideoparser parser) = nullptr;
  CUresult (*cuvidCreateDecoder)(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) = nullptr;
  CUresult (*cuvidDestroyDecoder)(CUvideodecoder decoder) = nullptr;
  CUresult (*cuvidDecodePicture)(CUvideodecoder decoder, CUVIDPICPARAMS* params) = nullptr;
  CUresult (*cuvidMapVideoFrame)(CUvideodecoder decoder, int picture_index, CUdeviceptr* frame,
                                 unsigned* pitch, CUVIDPROCPARAMS* params) = nullptr;
  CUresult (*cuvidUnmapVideoFrame)(CUvideodecoder decoder, CUdeviceptr frame) = nullptr;
  CUresult (*cuvidCtxLockCreate)(CUvideoctxlock* lock, CUcontext context) = nullptr;
  CUresult (*cuvidCtxLockDestroy)(CUvideoctxlock lock) = nullptr;
  CUresult (*cuvidCtxLock)(CUvideoctxlock lock, unsigned flags) = nullptr;
  CUresult (*cuvidCtxUnlock)(CUvideoctxlock lock, unsigned flags) = nullptr;

  bool loaded = false;  // every entry point is bound
};

struct TCudaApi {
  TCudaDriverApi cu;
  TCuvidApi cuvid;
};

// The process's table. Tests write fakes into it (and set the loaded flags) before building the
// card list.
TCudaApi& cuda_api();

// Opens both libraries and binds their entry points into the table, once per process. A missing
// library or entry point leaves that library absent (its entries cleared) with one log record;
// the answer is whether the driver is present.
bool load_cuda_libraries();
// Clears the table and closes the libraries (process end, tests).
void unload_cuda_libraries();

}  // namespace zel
