#pragma once
// The plain text subtitle decoders: UTF-8 text (SubRip and the like, its simple HTML tags
// turned into override tags) and QuickTime/MP4 timed text (a 16-bit length, then the text:
// UTF-8 or UTF-16 with a byte-order mark for 3GPP 'tx3g', Mac OS Roman for QuickTime 'text';
// style boxes after the text are not read). Each packet gives one "Dialogue:" line timed by
// the packet; without a duration a line shows 80 ms a byte, at least 2 s.

#include <string>

#include "ffmpeg/components.h"

namespace zel {

class TTextSubtitleDecoder : public IZelDecoder {
 public:
  int init(AVCodecContext* avctx) override;
  int decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                      const AVPacket* pkt) override;
};

// The event text of a UTF-8 packet: tags and line breaks converted. visible ends at a "{" that
// opens no override block; the whole converted length still counts for the duration.
void ConvertUtf8Text(const uint8_t* p, int size, std::string& visible, size_t& converted_length);
// The event text of a timed-text packet's text bytes; mac_roman for QuickTime's 'text' tag.
std::string ConvertMovText(const uint8_t* p, int size, bool mac_roman);

// One record an identifier: plain text and SubRip ("UTF8Text"), timed text ("MOVText").
const TZelCodec& TextDecoderRecord();
const TZelCodec& SubripDecoderRecord();
const TZelCodec& MovTextDecoderRecord();

}  // namespace zel
