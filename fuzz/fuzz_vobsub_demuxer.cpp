// Arbitrary bytes as a VobSub pair: a 2-byte length, that many bytes of ".idx" text, the rest the
// ".sub" body. Opens the pair with the own VobSub demultiplexer and reads every packet; each must
// be one whole sub-picture unit, as long as its own first two bytes say.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "media/vobsub_demuxer.h"
#include "temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    if (!zel::load_ffmpeg(true, true)) std::abort();
    zel::avutil().av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)loaded;
  if (size < 2) return 0;
  const size_t idx_size = std::min(size - 2, size_t(data[0] << 8 | data[1]));
  const TTempFolder& folder = FuzzFolder();
  folder.Empty();
  const std::string sub_file = folder.File("fuzz.sub");
  folder.Write(folder.File("fuzz.idx"), data + 2, idx_size);
  folder.Write(sub_file, data + 2 + idx_size, size - 2 - idx_size);
  AVFormatContext* ctx = nullptr;
  if (zel::avformat_open_input_stream(&ctx, zel::zelutf_name(sub_file),
                                      zel::TInputFormatRef{&zel::SubidxDemuxerRecord(), nullptr}, nullptr,
                                      nullptr, nullptr) < 0)
    return 0;
  AVPacket* pkt = zel::avcodec().av_packet_alloc();
  for (int n = 0; n < 100000 && zel::read_input_packet(ctx, pkt) >= 0; ++n) {
    if (!pkt->data || pkt->size < 2 || pkt->size != (pkt->data[0] << 8 | pkt->data[1])) std::abort();
    if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= ctx->nb_streams) std::abort();
    zel::avcodec().av_packet_unref(pkt);
  }
  zel::avcodec().av_packet_free(&pkt);
  zel::avformat_close_input_stream(&ctx);
  return 0;
}
