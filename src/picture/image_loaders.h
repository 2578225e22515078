#pragma once
// Image loaders: JPEG files and memory blocks read into BGRA pictures, and BGRA pictures written
// as JPEG files, through libjpeg-turbo. Sizes and offsets of the input are bounded: a damaged or
// oversized file gives false with the reason, never a crash. (The optional Intel JPEG library
// of other systems does not exist here; nothing needs it.)
//
// Threads: every routine works on its own objects; any thread may call.

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/zel_picture.h"

namespace zel {

// Largest JPEG file the loaders read, in bytes.
constexpr size_t MAX_JPEG_FILE_SIZE = size_t{256} << 20;
// Most pixels of a picture the loaders decode: what the player shows of a JPEG is a cover or a
// thumbnail, and 8192 x 8192 (256 MiB as BGRA) is far beyond any of them.
constexpr uint64_t MAX_JPEG_PIXELS = uint64_t{8192} * 8192;

// Decodes into Picture as PFMT_BGRA32 (alpha 255). False with Error set on failure; Picture is
// then left empty.
bool LoadJpegFromMemory(const uint8_t* Data, size_t Size, TZelPicture& Picture, std::string& Error);
bool LoadJpegFromFile(const std::string& Path, TZelPicture& Picture, std::string& Error);

// Writes a PFMT_BGRA32 or PFMT_RGB24 picture; Quality 1..100. False with Error set on failure
// (a partly written file is removed).
bool SaveJpegToFile(const TZelPictureBase& Picture, const std::string& Path, int Quality, std::string& Error);

}  // namespace zel
