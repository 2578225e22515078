/*
 * Describes each pixel format by one constant row and translates FFmpeg's format numbers into the
 * program's own. PixelFormatInfo reads kRows straight by the enum value; PixelFormatFromAv goes
 * the other way through a reverse array built from the same rows on its first call. Both rest on
 * kRows and EPixelFormat being in the same order: a new format needs its enum value and its row at
 * the same place, or later formats get a neighbour's row. The array bound stops an extra row at
 * compile time, but a forgotten one compiles and leaves a zeroed row at the end.
 */
#include "picture/pixel_format.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace zel {

namespace {

// One row per format, in the order of EPixelFormat. The unused top bits of 15- and 12-bit RGB
// are no alpha component.
// clang-format off
constexpr TPixelFormatInformation kRows[PIXEL_FORMAT_COUNT] = {
    {"NONE", "undefined pixel format", -1, 0, 0, 0, 0, {0,0,0,0}, 0, 0, CS_RGB, PT_PLANAR, false},  // 0
    {"YUV420P", "planar YUV[A] 4:2:0, 12bpp, 1 Cr & Cb sample per 2x2 Y samples", AV_PIX_FMT_YUV420P, 12, 3, 3, 8, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 1
    {"YUV422P", "planar YUV[A] 4:2:2, 16bpp, 1 Cr & Cb sample per 2x1 Y samples", AV_PIX_FMT_YUV422P, 16, 3, 3, 8, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, false},  // 2
    {"YUV444P", "planar YUV[A] 4:4:4, 24bpp, 1 Cr & Cb sample per 1x1 Y sample", AV_PIX_FMT_YUV444P, 24, 3, 3, 8, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, false},  // 3
    {"YUV410P", "planar YUV[A] 4:1:0, 9bpp, 1 Cr & Cb sample per 4x4 Y samples", AV_PIX_FMT_YUV410P, 9, 3, 3, 8, {0,1,2,3}, 2, 2, CS_YUV, PT_PLANAR, false},  // 4
    {"YUV411P", "planar YUV[A] 4:1:1, 12bpp, 1 Cr & Cb sample per 4x1 Y samples", AV_PIX_FMT_YUV411P, 12, 3, 3, 8, {0,1,2,3}, 2, 0, CS_YUV, PT_PLANAR, false},  // 5
    {"YUV440P", "planar YUV[A] 4:4:0, 16bpp, 1 Cr & Cb sample per 1x2 Y samples", AV_PIX_FMT_YUV440P, 16, 3, 3, 8, {0,1,2,3}, 0, 1, CS_YUV, PT_PLANAR, false},  // 6
    {"NV12P", "planar YUV[A] 4:2:0, 12bpp, 1 plane for Y and 1 for UV", AV_PIX_FMT_NV12, 12, 3, 2, 8, {0,1,1,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 7
    {"NV21P", "planar YUV[A] 4:2:0, 12bpp, 1 plane for Y and 1 for VU", AV_PIX_FMT_NV21, 12, 3, 2, 8, {0,1,1,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 8
    {"YUYV422", "packed YUV 4:2:2, 16bpp, Y0 Cb Y1 Cr", AV_PIX_FMT_YUYV422, 16, 3, 1, 8, {0,24,8,255}, 1, 0, CS_YUV, PT_PACKED, false},  // 9
    {"UYVY422", "packed YUV 4:2:2, 16bpp, Cb Y0 Cr Y1", AV_PIX_FMT_UYVY422, 16, 3, 1, 8, {8,16,0,255}, 1, 0, CS_YUV, PT_PACKED, false},  // 10
    {"UYYVYY411", "packed YUV 4:1:1, 12bpp, Cb Y0 Y1 Cr Y2 Y3,", AV_PIX_FMT_UYYVYY411, 12, 3, 1, 8, {8,24,0,255}, 2, 0, CS_YUV, PT_PACKED, false},  // 11
    {"AYUV", "packed AYUV 4:4:4,   32bpp, AA Y0 Cb Cr", -1, 32, 4, 1, 8, {8,24,16,0}, 0, 0, CS_YUV, PT_PACKED, false},  // 12
    {"YUV420P9BE", "planar YUV[A] 4:2:0, 13.5bpp, (1 Cr & Cb sample per 2x2 Y samples), Big-endian", AV_PIX_FMT_YUV420P9BE, 14, 3, 3, 9, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, true},  // 13
    {"YUV420P9LE", "planar YUV[A] 4:2:0, 13.5bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P9LE, 14, 3, 3, 9, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 14
    {"YUV420P10BE", "planar YUV[A] 4:2:0, 15bpp, (1 Cr & Cb sample per 2x2 Y samples), Big-endian", AV_PIX_FMT_YUV420P10BE, 15, 3, 3, 10, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, true},  // 15
    {"YUV420P10LE", "planar YUV[A] 4:2:0, 15bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P10LE, 15, 3, 3, 10, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 16
    {"YUV420P16BE", "planar YUV[A] 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), Big-endian", AV_PIX_FMT_YUV420P16BE, 24, 3, 3, 16, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, true},  // 17
    {"YUV420P16LE", "planar YUV[A] 4:2:0, 24bpp, (1 Cr & Cb sample per 2x2 Y samples), little-endian", AV_PIX_FMT_YUV420P16LE, 24, 3, 3, 16, {0,1,2,3}, 1, 1, CS_YUV, PT_PLANAR, false},  // 18
    {"YUV422P9BE", "planar YUV[A] 4:2:2, 18bpp, (1 Cr & Cb sample per 2x1 Y samples), Big-endian", AV_PIX_FMT_YUV422P9BE, 18, 3, 3, 9, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, true},  // 19
    {"YUV422P9LE", "planar YUV[A] 4:2:2, 18bpp, (1 Cr & Cb sample per 2x1 Y samples), little-endian", AV_PIX_FMT_YUV422P9LE, 18, 3, 3, 9, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, false},  // 20
    {"YUV422P10BE", "planar YUV[A] 4:2:2, 20bpp, (1 Cr & Cb sample per 2x1 Y samples), Big-endian", AV_PIX_FMT_YUV422P10BE, 20, 3, 3, 10, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, true},  // 21
    {"YUV422P10LE", "planar YUV[A] 4:2:2, 20bpp, (1 Cr & Cb sample per 2x1 Y samples), little-endian", AV_PIX_FMT_YUV422P10LE, 20, 3, 3, 10, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, false},  // 22
    {"YUV422P16BE", "planar YUV[A] 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), Big-endian", AV_PIX_FMT_YUV422P16BE, 32, 3, 3, 16, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, true},  // 23
    {"YUV422P16LE", "planar YUV[A] 4:2:2, 32bpp, (1 Cr & Cb sample per 2x1 Y samples), little-endian", AV_PIX_FMT_YUV422P16LE, 32, 3, 3, 16, {0,1,2,3}, 1, 0, CS_YUV, PT_PLANAR, false},  // 24
    {"YUV444P9BE", "planar YUV[A] 4:4:4, 27bpp, (1 Cr & Cb sample per 1x1 Y sample), Big-endian", AV_PIX_FMT_YUV444P9BE, 27, 3, 3, 9, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, true},  // 25
    {"YUV444P9LE", "planar YUV[A] 4:4:4, 27bpp, (1 Cr & Cb sample per 1x1 Y sample), little-endian", AV_PIX_FMT_YUV444P9LE, 27, 3, 3, 9, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, false},  // 26
    {"YUV444P10BE", "planar YUV[A] 4:4:4, 30bpp, (1 Cr & Cb sample per 1x1 Y sample), Big-endian", AV_PIX_FMT_YUV444P10BE, 30, 3, 3, 10, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, true},  // 27
    {"YUV444P10LE", "planar YUV[A] 4:4:4, 30bpp, (1 Cr & Cb sample per 1x1 Y sample), little-endian", AV_PIX_FMT_YUV444P10LE, 30, 3, 3, 10, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, false},  // 28
    {"YUV444P16BE", "planar YUV[A] 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), Big-endian", AV_PIX_FMT_YUV444P16BE, 48, 3, 3, 16, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, true},  // 29
    {"YUV444P16LE", "planar YUV[A] 4:4:4, 48bpp, (1 Cr & Cb sample per 1x1 Y samples), little-endian", AV_PIX_FMT_YUV444P16LE, 48, 3, 3, 16, {0,1,2,3}, 0, 0, CS_YUV, PT_PLANAR, false},  // 30
    {"YUVJ420P", "planar YUV[A] 4:2:0, 12bpp, full scale (JPEG), 1 U & V sample per 2x2 Y samples", AV_PIX_FMT_YUVJ420P, 12, 3, 3, 8, {0,1,2,3}, 1, 1, CS_YUVJ, PT_PLANAR, false},  // 31
    {"YUVJ422P", "planar YUV[A] 4:2:2, 16bpp, full scale (JPEG), 1 Cr & Cb sample per 2x1 Y samples", AV_PIX_FMT_YUVJ422P, 16, 3, 3, 8, {0,1,2,3}, 1, 0, CS_YUVJ, PT_PLANAR, false},  // 32
    {"YUVJ444P", "planar YUV[A] 4:4:4, 24bpp, full scale (JPEG), 1 Cr & Cb sample per 1x1 Y sample", AV_PIX_FMT_YUVJ444P, 24, 3, 3, 8, {0,1,2,3}, 0, 0, CS_YUVJ, PT_PLANAR, false},  // 33
    {"YUVJ411P", "planar YUV[A] 4:1:1, 12bpp, full scale (JPEG), 1 Cr & Cb sample per 4x1 Y samples", AV_PIX_FMT_YUVJ411P, 12, 3, 3, 8, {0,1,2,3}, 2, 0, CS_YUVJ, PT_PLANAR, false},  // 34
    {"YUVJ440P", "planar YUV[A] 4:4:0, 16bpp, full scale (JPEG), 1 Cr & Cb sample per 1x2 Y samples", AV_PIX_FMT_YUVJ440P, 16, 3, 3, 8, {0,1,2,3}, 0, 1, CS_YUVJ, PT_PLANAR, false},  // 35
    {"YUVJ422P16BE", "planar YUV[A] 4:2:2, 24bpp, full scale (JPEG), 1 Cr & Cb sample per 2x1 Y samples, Big-endian", -1, 24, 3, 3, 16, {0,1,2,3}, 1, 0, CS_YUVJ, PT_PLANAR, true},  // 36
    {"YUVJ422P16LE", "planar YUV[A] 4:2:2, 24bpp, full scale (JPEG), 1 Cr & Cb sample per 2x1 Y samples, Little-endian", -1, 24, 3, 3, 16, {0,1,2,3}, 1, 0, CS_YUVJ, PT_PLANAR, false},  // 37
    {"YUVJ411P16BE", "planar YUV[A] 4:1:1, 20bpp, full scale (JPEG), 1 Cr & Cb sample per 4x1 Y samples, Big-endian", -1, 20, 3, 3, 16, {0,1,2,3}, 2, 0, CS_YUVJ, PT_PLANAR, true},  // 38
    {"YUVJ411P16LE", "planar YUV[A] 4:1:1, 20bpp, full scale (JPEG), 1 Cr & Cb sample per 4x1 Y samples, Little-endian", -1, 20, 3, 3, 16, {0,1,2,3}, 2, 0, CS_YUVJ, PT_PLANAR, false},  // 39
    {"RGB4", "packed RGB 1:2:1,  4bpp, (msb)1R 2G 1B(lsb)", AV_PIX_FMT_RGB4, 4, 3, 1, 2, {0,1,3,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 40
    {"BGR4", "packed RGB 1:2:1,  4bpp, (msb)1B 2G 1R(lsb)", AV_PIX_FMT_BGR4, 4, 3, 1, 2, {3,1,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 41
    {"RGB4 BYTE", "packed RGB 1:2:1,  8bpp, (msb)1R 2G 1B(lsb)", AV_PIX_FMT_RGB4_BYTE, 8, 3, 1, 2, {0,1,3,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 42
    {"BGR4 BYTE", "packed RGB 1:2:1,  8bpp, (msb)1B 2G 1R(lsb)", AV_PIX_FMT_BGR4_BYTE, 8, 3, 1, 2, {3,1,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 43
    {"RGB8", "packed RGB 3:3:2,  8bpp, (msb)2R 3G 3B(lsb)", AV_PIX_FMT_RGB8, 8, 3, 1, 3, {0,2,5,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 44
    {"BGR8", "packed RGB 3:3:2,  8bpp, (msb)2B 3G 3R(lsb)", AV_PIX_FMT_BGR8, 8, 3, 1, 3, {5,2,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 45
    {"RGB555BE", "packed RGB 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), big-endian, most significant bit to 0", AV_PIX_FMT_RGB555BE, 16, 3, 1, 5, {10,14,3,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 46
    {"RGB555LE", "packed RGB 5:5:5, 16bpp, (msb)1A 5R 5G 5B(lsb), little-endian, most significant bit to 0", AV_PIX_FMT_RGB555LE, 16, 3, 1, 5, {1,6,11,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 47
    {"BGR555BE", "packed BGR 5:5:5, 16bpp, (msb)1A 5B 5G 5R(lsb), big-endian, most significant bit to 1", AV_PIX_FMT_BGR555BE, 16, 3, 1, 5, {3,14,10,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 48
    {"BGR555LE", "packed BGR 5:5:5, 16bpp, (msb)1A 5B 5G 5R(lsb), little-endian, most significant bit to 1", AV_PIX_FMT_BGR555LE, 16, 3, 1, 5, {11,6,1,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 49
    {"RGB565BE", "packed RGB 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), big-endian", AV_PIX_FMT_RGB565BE, 16, 3, 1, 6, {8,13,3,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 50
    {"RGB565LE", "packed RGB 5:6:5, 16bpp, (msb)   5R 6G 5B(lsb), little-endian", AV_PIX_FMT_RGB565LE, 16, 3, 1, 6, {0,5,11,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 51
    {"BGR565BE", "packed BGR 5:6:5, 16bpp, (msb)   5B 6G 5R(lsb), big-endian", AV_PIX_FMT_BGR565BE, 16, 3, 1, 6, {3,13,8,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 52
    {"BGR565LE", "packed BGR 5:6:5, 16bpp, (msb)   5B 6G 5R(lsb), little-endian", AV_PIX_FMT_BGR565LE, 16, 3, 1, 6, {11,5,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 53
    {"RGB444BE", "packed RGB 4:4:4, 16bpp, (msb)4A 4R 4G 4B(lsb), big-endian, most significant bits to 0", AV_PIX_FMT_RGB444BE, 16, 3, 1, 4, {12,0,4,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 54
    {"RGB444LE", "packed RGB 4:4:4, 16bpp, (msb)4A 4R 4G 4B(lsb), little-endian, most significant bits to 0", AV_PIX_FMT_RGB444LE, 16, 3, 1, 4, {4,8,12,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 55
    {"BGR444BE", "packed BGR 4:4:4, 16bpp, (msb)4A 4B 4G 4R(lsb), big-endian, most significant bits to 1", AV_PIX_FMT_BGR444BE, 16, 3, 1, 4, {4,0,12,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 56
    {"BGR444LE", "packed BGR 4:4:4, 16bpp, (msb)4A 4B 4G 4R(lsb), little-endian, most significant bits to 1", AV_PIX_FMT_BGR444LE, 16, 3, 1, 4, {12,8,4,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 57
    {"RGB24", "packed RGB 8:8:8, 24bpp, R G B  R G B ...", AV_PIX_FMT_RGB24, 24, 3, 1, 8, {0,8,16,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 58
    {"BGR24", "packed RGB 8:8:8, 24bpp, B G R  B G R ...", AV_PIX_FMT_BGR24, 24, 3, 1, 8, {16,8,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 59
    {"GBRP", "planar GBR[A] 8:8:8[:8], 24bpp, 8G 8B 8R [8A]", AV_PIX_FMT_GBRP, 24, 3, 3, 8, {2,0,1,3}, 0, 0, CS_RGB, PT_PLANAR, false},  // 60
    {"ARGB32", "packed ARGB 8:8:8:8, 32bpp, A R G B  ...", AV_PIX_FMT_ARGB, 32, 4, 1, 8, {8,16,24,0}, 0, 0, CS_RGB, PT_PACKED, false},  // 61
    {"ABGR32", "packed ABGR 8:8:8:8, 32bpp, A B G R  ...", AV_PIX_FMT_ABGR, 32, 4, 1, 8, {24,16,8,0}, 0, 0, CS_RGB, PT_PACKED, false},  // 62
    {"RGBA32", "packed RGBA 8:8:8:8, 32bpp, R G B A  ...", AV_PIX_FMT_RGBA, 32, 4, 1, 8, {0,8,16,24}, 0, 0, CS_RGB, PT_PACKED, false},  // 63
    {"BGRA32", "packed BGRA 8:8:8:8, 32bpp, B G R A  ...", AV_PIX_FMT_BGRA, 32, 4, 1, 8, {16,8,0,24}, 0, 0, CS_RGB, PT_PACKED, false},  // 64
    {"RGB48BE", "packed RGB 16:16:16, 48bpp, 16R, 16G, 16B big-endian", AV_PIX_FMT_RGB48BE, 48, 3, 1, 16, {0,16,32,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 65
    {"RGB48LE", "packed RGB 16:16:16, 48bpp, 16R, 16G, 16B little-endian", AV_PIX_FMT_RGB48LE, 48, 3, 1, 16, {0,16,32,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 66
    {"BGR48BE", "packed RGB 16:16:16, 48bpp, 16B, 16G, 16R, the 2-byte value for each R/G/B component is stored as big-endian", AV_PIX_FMT_BGR48BE, 48, 3, 1, 16, {32,16,0,255}, 0, 0, CS_RGB, PT_PACKED, true},  // 67
    {"BGR48LE", "packed RGB 16:16:16, 48bpp, 16B, 16G, 16R, the 2-byte value for each R/G/B component is stored as little-endian", AV_PIX_FMT_BGR48LE, 48, 3, 1, 16, {32,16,0,255}, 0, 0, CS_RGB, PT_PACKED, false},  // 68
    {"ARGB64BE", "packed RGBA 16:16:16:16, 64bpp, 16A, 16R, 16G, 16B big-endian", -1, 64, 4, 1, 16, {16,32,48,0}, 0, 0, CS_RGB, PT_PACKED, true},  // 69
    {"ARGB64LE", "packed RGBA 16:16:16:16, 64bpp, 16A, 16R, 16G, 16B little-endian", -1, 64, 4, 1, 16, {16,32,48,0}, 0, 0, CS_RGB, PT_PACKED, false},  // 70
    {"RGBA64BE", "packed RGBA 16:16:16:16, 64bpp, 16R, 16G, 16B, 16A big-endian", AV_PIX_FMT_RGBA64BE, 64, 4, 1, 16, {0,16,32,48}, 0, 0, CS_RGB, PT_PACKED, true},  // 71
    {"RGBA64LE", "packed RGBA 16:16:16:16, 64bpp, 16R, 16G, 16B, 16A little-endian", AV_PIX_FMT_RGBA64LE, 64, 4, 1, 16, {0,16,32,48}, 0, 0, CS_RGB, PT_PACKED, false},  // 72
    {"BGRA64BE", "packed BGRA 16:16:16:16, 64bpp, 16B, 16G, 16R, 16A big-endian", AV_PIX_FMT_BGRA64BE, 64, 4, 1, 16, {32,16,0,48}, 0, 0, CS_RGB, PT_PACKED, true},  // 73
    {"BGRA64LE", "packed BGRA 16:16:16:16, 64bpp, 16B, 16G, 16R, 16A little-endian", AV_PIX_FMT_BGRA64LE, 64, 4, 1, 16, {32,16,0,48}, 0, 0, CS_RGB, PT_PACKED, false},  // 74
    {"MONOWHITE", "Y,  1bpp, 0 is white, 1 is black", AV_PIX_FMT_MONOWHITE, 1, 1, 1, 1, {0,255,255,255}, 0, 0, CS_GRAY, PT_PACKED, false},  // 75
    {"MONOBLACK", "Y,  1bpp, 0 is black, 1 is white", AV_PIX_FMT_MONOBLACK, 1, 1, 1, 1, {0,255,255,255}, 0, 0, CS_GRAY, PT_PACKED, false},  // 76
    {"GRAY8", "Y, 8bpp", AV_PIX_FMT_GRAY8, 8, 1, 1, 8, {0,255,255,255}, 0, 0, CS_GRAY, PT_PACKED, false},  // 77
    {"GRAY8A", "Y, 8 bit gray, 8 bit Alpha", AV_PIX_FMT_YA8, 16, 2, 1, 8, {0,255,255,8}, 0, 0, CS_GRAY, PT_PACKED, false},  // 78
    {"GRAY16BE", "Y, 16bpp, big-endian", AV_PIX_FMT_GRAY16BE, 16, 1, 1, 16, {0,255,255,255}, 0, 0, CS_GRAY, PT_PACKED, true},  // 79
    {"GRAY16LE", "Y, 16bpp, little-endian", AV_PIX_FMT_GRAY16LE, 16, 1, 1, 16, {0,255,255,255}, 0, 0, CS_GRAY, PT_PACKED, false},  // 80
    {"RGBPAL2", "byte packed 2 bits pixels, with 4 * ARGB (4 bytes) palette", -1, 8, 4, 2, 2, {0,1,255,255}, 0, 0, CS_RGB, PT_PALETTE, false},  // 81
    {"RGBPAL4", "byte packed 2 bits pixels, with 16 * ARGB (4 bytes) palette", -1, 8, 4, 2, 4, {0,1,255,255}, 0, 0, CS_RGB, PT_PALETTE, false},  // 82
    {"RGBPAL8", "byte pixels with 256 * ARGB (4 bytes) palette", AV_PIX_FMT_PAL8, 8, 4, 2, 8, {0,1,255,255}, 0, 0, CS_RGB, PT_PALETTE, false},  // 83
    {"YUVPAL2", "byte packed 2 bits pixels with 4 * AVUY (4 bytes) palette", -1, 8, 4, 2, 2, {0,1,255,255}, 0, 0, CS_YUV, PT_PALETTE, false},  // 84
    {"YUVPAL4", "byte packed 4 bits pixels with 16 * AVUY (4 bytes) palette", -1, 8, 4, 2, 4, {0,1,255,255}, 0, 0, CS_YUV, PT_PALETTE, false},  // 85
    {"YUVPAL8", "byte pixels with 256 * AVUY (4 bytes) palette", -1, 8, 4, 2, 8, {0,1,255,255}, 0, 0, CS_YUV, PT_PALETTE, false},  // 86
    {"DXVA2 Surface", "HW decoding through DXVA2, contain Direct3D Surface 9", AV_PIX_FMT_DXVA2_VLD, 0, 0, 1, 0, {255,255,255,0}, 0, 0, CS_NONE, PT_HW, false},  // 87
    {"Hardware Surface", "HW decoding", -1, 0, 0, 1, 0, {255,255,255,0}, 0, 0, CS_NONE, PT_HW, false},  // 88
};
// clang-format on

}  // namespace

// The reference points into static constant storage, so it stays valid for the whole run and may
// be kept. Where a format's colours differ in width, cbits holds the widest: 6 for 5:6:5, 3 for
// 3:3:2 and 2 for 1:2:1. That is how IsPacked555LE tells RGB555LE from RGB565LE, though both have
// bpp 16. The rows of NV12 and NV21 differ only in name, description and FFmpeg number, so code
// that needs the order of the chroma bytes must look at the format itself.
const TPixelFormatInformation& PixelFormatInfo(EPixelFormat fmt) {
  // EPixelFormat has a fixed 32-bit base, so a cast can put any int32_t value into it, and a
  // negative one would read before the table. 88, PFMT_HW, is the last index that passes; 89 gives
  // the PFMT_NONE row. That row has no planes and no bits, so the family tests in the header
  // answer false for it, but its color_space is CS_RGB: a test of the colour space alone would
  // take it for RGB.
  if (fmt < 0 || fmt >= PIXEL_FORMAT_COUNT) return kRows[PFMT_NONE];
  // There is no search and no check of the name: the value is the index. PFMT_NV12 is 7 and reads
  // the row marked 7, whose own name is "NV12P", so the names can't serve to match rows with enum
  // values.
  return kRows[fmt];
}

// Some formats have a row but can't come out of here, because their row holds no FFmpeg number:
// PFMT_AYUV, PFMT_PAL2 and PFMT_PAL4 are examples. The way back isn't exact either.
// AV_PIX_FMT_YUVA420P gives PFMT_YUV420P, whose row holds AV_PIX_FMT_YUV420P, so a caller that
// needs to know about the alpha plane must note it before translating. Callers must also expect
// PFMT_NONE, which OwnScalerCanDo refuses.
EPixelFormat PixelFormatFromAv(int ff) {
  // Wraps the array in a type so that a constructor can fill it, which lets the one static object
  // below be const. Being local to the function, it can be reached only through this lookup.
  struct TReverse {
    // The empty braces zero the array, and zero is PFMT_NONE because that enumerator comes first.
    // An FFmpeg number that no row names keeps this value, so PFMT_NONE has to stay 0. The size is
    // AV_PIX_FMT_NB as the FFmpeg headers define it at compile time, not as a library loaded at
    // run time may count it.
    std::array<EPixelFormat, AV_PIX_FMT_NB> map{};
    // Fills the array in two steps, the later one winning. The rows come first, then the single
    // entry for AV_PIX_FMT_YUVA420P, which no row names; being last, it would also win over a row
    // added with that number.
    TReverse() {
      // Counting down makes the lowest row win if two rows name the same FFmpeg number: with rows
      // 5 and 40 sharing one, 40 is written first and 5 then replaces it. The table holds no such
      // pair, so the direction matters only when rows are added. The loop stops before row 0,
      // which stands for no format and has nothing to translate.
      for (int i = PIXEL_FORMAT_COUNT - 1; i > 0; --i) {
        // Rows without an FFmpeg counterpart hold -1 here, for example 12 (AYUV) and 88 (the
        // general hardware surface). Zero couldn't mark them, since it is the number of
        // AV_PIX_FMT_YUV420P.
        int f = kRows[i].ff_pixfmt;
        // Both bounds guard the write into map: -1 would land before its start. The cast works
        // because the row index is the enum value, so at row 58 the entry for AV_PIX_FMT_RGB24
        // becomes PFMT_RGB24.
        if (f >= 0 && f < AV_PIX_FMT_NB) map[f] = static_cast<EPixelFormat>(i);
      }
      // The alpha plane of YUVA 4:2:0 travels as the picture's separate alpha plane.
      map[AV_PIX_FMT_YUVA420P] = PFMT_YUV420P;
    }
  };
  // Built once, when control first gets here; C++ makes other threads that arrive meanwhile wait
  // until the constructor is done. After that the array is only read, so lookups need no lock of
  // their own. kRows is constexpr and thus ready before any code runs, so a call from another
  // file's static initialiser works too.
  static const TReverse reverse;
  // AV_PIX_FMT_NONE is -1 and ends here, as does a number at or above AV_PIX_FMT_NB, such as that
  // of a format added by a newer FFmpeg than the headers used. The test must let 0 through, or
  // plain 4:2:0 would be lost.
  if (ff < 0 || ff >= AV_PIX_FMT_NB) return PFMT_NONE;
  // Numbers within the range may still have no row; they read the PFMT_NONE left by the
  // initialiser. The result is therefore always a value that PixelFormatInfo has a row for.
  return reverse.map[ff];
}

}  // namespace zel
