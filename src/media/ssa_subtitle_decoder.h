#pragma once
// The SSA/ASS subtitle decoder. A packet holds either whole "Dialogue:" lines (times inside
// them) or, as Matroska and FFmpeg's demultiplexers give them, one event chunk
// "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text" timed by the packet. Either
// way the subtitle carries one "Dialogue:" line a rectangle, ready for the subtitle engine.
// The script header (extradata) names the event fields of "Dialogue:" lines.
//
// Also the packet helpers the text decoders share; the SSA time text is subtitles/ssa_text.h.

#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/components.h"

namespace zel {

class TAVSubtitle;

// Seconds of the packet's time (pts, else dts) in the packet time base; false without one.
bool PacketSeconds(const AVCodecContext* avctx, const AVPacket* pkt, double& seconds);
// The packet's duration in milliseconds, rounded; 0 when not known.
int64_t PacketDurationMs(const AVCodecContext* avctx, const AVPacket* pkt);
// Adds one text rectangle holding line (kept with 16 zero bytes after it); false when memory
// runs out.
bool AddAssRect(TAVSubtitle& sub, std::string_view line);

class TSsaSubtitleDecoder : public IZelDecoder {
 public:
  int init(AVCodecContext* avctx) override;
  int decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                      const AVPacket* pkt) override;

  const std::vector<std::string>& format_list() const { return FFormat; }

 private:
  int decode_lines(TAVSubtitle* sub, int* got_subtitle, std::string_view text);
  int decode_chunk(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle, const AVPacket* pkt,
                   std::string_view text);

  std::vector<std::string> FFormat;  // event field names of "Dialogue:" lines
};

// One record an identifier: SSA and ASS.
const TZelCodec& SsaDecoderRecord();
const TZelCodec& AssDecoderRecord();

}  // namespace zel
