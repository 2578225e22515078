// Opens arbitrary bytes with the own AVI demultiplexer and reads every packet. Each packet must be
// bytes of the input, whole, at the position it names, and the header walk logs a bounded number
// of lines however many chunks (or nested lists) the input holds.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/stream.h"
#include "media/avi_demuxer.h"

namespace {
int gLines = 0;  // lines logged for the current input
void CountLine(void*, int, const char*, va_list) {
  ++gLines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    if (!zel::load_ffmpeg(true, true)) std::abort();
    zel::avutil().av_log_set_callback(CountLine);
    zel::avutil().av_log_set_level(AV_LOG_INFO);
    return true;
  }();
  gLines = 0;
  (void)loaded;
  AVFormatContext* ctx = nullptr;
  auto stream = std::make_unique<zel::TMemoryStream>(std::vector<uint8_t>(data, data + size));
  const int opened = zel::avformat_open_input_stream(&ctx, "fuzz.avi",
                                                     zel::TInputFormatRef{&zel::AviDemuxerRecord(), nullptr},
                                                     nullptr, nullptr, std::move(stream));
  if (gLines > 300) std::abort();
  if (opened < 0) return 0;
  AVPacket* pkt = zel::avcodec().av_packet_alloc();
  for (int n = 0; n < 100000 && zel::read_input_packet(ctx, pkt) >= 0; ++n) {
    if (pkt->size > 0 && (pkt->pos < 0 || size_t(pkt->pos) + size_t(pkt->size) > size ||
                          std::memcmp(pkt->data, data + pkt->pos, size_t(pkt->size)) != 0))
      std::abort();
    zel::avcodec().av_packet_unref(pkt);
  }
  zel::avcodec().av_packet_free(&pkt);
  zel::avformat_close_input_stream(&ctx);
  return 0;
}
