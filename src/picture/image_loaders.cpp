#include "picture/image_loaders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace zel {

namespace {

struct TJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}  // warnings of damaged data are not logged one by one

// A progressive file is read scan by scan over the whole picture; real files have a few dozen
// scans at most, and a file of thousands of tiny scans would keep the decoder busy for minutes.
constexpr int kMaxScans = 500;

void OnJpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
  std::longjmp(err->jump, 1);
}

// Huffman coding spends at least one bit on every 8x8 block of every component, so a file
// holds at most 512 pixels per byte (arithmetic coding aside). A header claiming far more than
// its data can hold is damaged, or made to exhaust memory: pictures up to kFreePixels are
// always tried, larger ones only when the data could describe them.
constexpr uint64_t kFreePixels = uint64_t{4096} * 4096;
constexpr uint64_t kPixelsPerByte = 512;

bool PlausibleSize(uint64_t Width, uint64_t Height, size_t Size) {
  const uint64_t pixels = Width * Height;
  return pixels <= kFreePixels || pixels / kPixelsPerByte <= Size;
}

// The decode itself, free of objects with destructors so that a long jump out of libjpeg
// skips nothing. Fills Pixels (BGRA rows) through Rows.
bool Decode(const uint8_t* Data, size_t Size, int& W, int& H, uint8_t* (*Rows)(void*, int, int), void* Ctx,
            char* Message) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    std::snprintf(Message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, Data, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > MAX_PICTURE_SIDE ||
      cinfo.image_height > MAX_PICTURE_SIDE) {
    std::snprintf(Message, JMSG_LENGTH_MAX, "picture of %ux%u refused", cinfo.image_width,
                  cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (uint64_t{cinfo.image_width} * cinfo.image_height > MAX_JPEG_PIXELS) {
    std::snprintf(Message, JMSG_LENGTH_MAX,
                  "picture of %ux%u refused: more than the %llu pixels a picture may have", cinfo.image_width,
                  cinfo.image_height, static_cast<unsigned long long>(MAX_JPEG_PIXELS));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (!PlausibleSize(cinfo.image_width, cinfo.image_height, Size)) {
    std::snprintf(Message, JMSG_LENGTH_MAX, "picture of %ux%u refused: more than %zu bytes of data can hold",
                  cinfo.image_width, cinfo.image_height, Size);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  W = static_cast<int>(cinfo.output_width);
  H = static_cast<int>(cinfo.output_height);
  uint8_t* first = Rows(Ctx, W, H);
  if (!first) {
    std::snprintf(Message, JMSG_LENGTH_MAX, "no memory for a %dx%d picture", W, H);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = Rows(Ctx, -1, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool Encode(const TZelPictureBase& P, FILE* f, int Quality, char* Message) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    std::snprintf(Message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(P.width);
  cinfo.image_height = static_cast<JDIMENSION>(P.height);
  cinfo.input_components = P.pixel_format == PFMT_BGRA32 ? 4 : 3;
  cinfo.in_color_space = P.pixel_format == PFMT_BGRA32 ? JCS_EXT_BGRA : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = P.data[0] + static_cast<ptrdiff_t>(cinfo.next_scanline) * P.linesize[0];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool LoadJpegFromMemory(const uint8_t* Data, size_t Size, TZelPicture& Picture, std::string& Error) {
  Picture.unalloc();
  if (!Data || Size < 4 || Size > MAX_JPEG_FILE_SIZE) {
    Error = "not a JPEG file";
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  int w = 0, h = 0;
  auto rows = [](void* ctx, int a, int b) -> uint8_t* {
    auto* pic = static_cast<TZelPicture*>(ctx);
    if (a >= 0) return pic->alloc(a, b, PFMT_BGRA32, false, false) ? pic->FPicture.data[0] : nullptr;
    return pic->FPicture.data[0] + static_cast<ptrdiff_t>(b) * pic->FPicture.linesize[0];
  };
  if (!Decode(Data, Size, w, h, rows, &Picture, message)) {
    Picture.unalloc();
    Error = message;
    return false;
  }
  return true;
}

bool LoadJpegFromFile(const std::string& Path, TZelPicture& Picture, std::string& Error) {
  Picture.unalloc();
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) {
    Error = "cannot open " + Path;
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > MAX_JPEG_FILE_SIZE) {
    Error = Path + " is too large";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    Error = "cannot read " + Path;
    return false;
  }
  return LoadJpegFromMemory(bytes.data(), bytes.size(), Picture, Error);
}

bool SaveJpegToFile(const TZelPictureBase& Picture, const std::string& Path, int Quality,
                    std::string& Error) {
  if ((Picture.pixel_format != PFMT_BGRA32 && Picture.pixel_format != PFMT_RGB24) || Picture.is_empty()) {
    Error = "only 24-bit RGB and 32-bit BGRA pictures are written as JPEG";
    return false;
  }
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) {
    Error = "cannot create " + Path;
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  bool ok = Encode(Picture, f, std::clamp(Quality, 1, 100), message);
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    std::snprintf(message, sizeof message, "cannot write %s", Path.c_str());
  }
  if (!ok) {
    std::remove(Path.c_str());
    Error = message;
  }
  return ok;
}

}  // namespace zel
