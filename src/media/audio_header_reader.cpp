/*
 * Learns the sample rate, channels and related fields of an audio stream by running its packets
 * through a parser and collecting the result in a private codec context. The constructor picks the
 * parser, feed pushes packets through it until they are used up, and apply copies what was found
 * into the caller's parameters. For AAC, feed also decodes the ADTS header of the frames handed
 * out.
 */
#include "media/audio_header_reader.h"

#include <bit>
#include <iterator>

#include "ffmpeg/component_registry.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/audio_frame_parser.h"

namespace zel {

namespace {

// The rate and channels an ADTS header (AAC in a transport stream) names, as AAC's decoder takes
// them; false when it is none or names neither. FFmpeg's AAC parser tells neither: with SBR the
// decoder doubles the rate the header names, which then holds only once the track is decoded.
bool ReadAdtsHeader(const uint8_t* p, int size, TAudioFrameHeader& h) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  // By channel configuration; 0 leaves them to a table in the frame.
  static constexpr uint64_t kLayouts[] = {0,
                                          AV_CH_LAYOUT_MONO,
                                          AV_CH_LAYOUT_STEREO,
                                          AV_CH_LAYOUT_SURROUND,
                                          AV_CH_LAYOUT_4POINT0,
                                          AV_CH_LAYOUT_5POINT0_BACK,
                                          AV_CH_LAYOUT_5POINT1_BACK,
                                          AV_CH_LAYOUT_7POINT1_WIDE_BACK};
  // Sync word and layer 0.
  if (!p || size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
  // The channel configuration straddles two bytes. With p[2] = 0x50 and p[3] = 0x80 the rate index
  // is 4 (44100 Hz) and the configuration is 2 (stereo).
  const unsigned rate = (p[2] >> 2) & 0x0F, config = ((p[2] & 0x01) << 2) | (p[3] >> 6);
  // The four-bit rate index can reach 15 but the table ends at 12, so this test must come before
  // the lookup.
  if (rate >= std::size(kRates) || config == 0) return false;
  h.sample_rate = kRates[rate];
  h.channel_layout = kLayouts[config];
  h.channels = std::popcount(h.channel_layout);
  return true;
}

}  // namespace

// An early return leaves FAvctx or both parsers null, which usable() reports. FFmpeg's parser is
// opened when no own one could be created, so at most one of the two exists.
TAudioHeaderReader::TAudioHeaderReader(AVCodecID id) {
  const TParserRef ref = find_parser(id);
  if (!ref) return;
  FOwn = ref.own && ref.own->create ? ref.own->create() : nullptr;
  FFF = !FOwn ? avcodec().av_parser_init(id) : nullptr;
  if (!FOwn && !FFF) return;
  FAvctx = avcodec().avcodec_alloc_context3(nullptr);
  if (!FAvctx) return;
  // The parser may change this id while it runs; feed compares it with AAC, and apply can hand it
  // on.
  FAvctx->codec_id = id;
  FAvctx->codec_type = AVMEDIA_TYPE_AUDIO;
}

TAudioHeaderReader::~TAudioHeaderReader() {
  if (FAvctx) avcodec().avcodec_free_context(&FAvctx);
  if (FFF) avcodec().av_parser_close(FFF);
}

bool TAudioHeaderReader::usable() const {
  return FAvctx && (FOwn || FFF);
}

bool TAudioHeaderReader::feed(const uint8_t* data, int size) {
  if (!usable() || !data) return known();
  // One packet may hold several frames, and a call may consume bytes without handing out a frame.
  // A call that consumes nothing ends the loop, which could not advance otherwise.
  for (int used = 0; used < size;) {
    const uint8_t* out = nullptr;
    int out_size = 0;
    const int n =
        FOwn ? FOwn->parse(FAvctx, &out, &out_size, data + used, size - used, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                           -1)
             : avcodec().av_parser_parse2(FFF, FAvctx, const_cast<uint8_t**>(&out), &out_size, data + used,
                                          size - used, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    if (n <= 0) break;
    used += n;
    TAudioFrameHeader h;
    // When no frame came out, out is null and ReadAdtsHeader refuses it. Once rate and channels
    // are known, later headers are not read.
    if (FAvctx->codec_id == AV_CODEC_ID_AAC && !known() && ReadAdtsHeader(out, out_size, h))
      ApplyAudioHeader(FAvctx, h);
  }
  return known();
}

bool TAudioHeaderReader::known() const {
  return FAvctx && FAvctx->sample_rate > 0 && FAvctx->ch_layout.nb_channels > 0;
}

void TAudioHeaderReader::apply(AVCodecParameters* par, bool whole) const {
  if (!FAvctx || !par) return;
  if (whole && FAvctx->codec_id != AV_CODEC_ID_NONE) par->codec_id = FAvctx->codec_id;
  if (FAvctx->sample_rate > 0) par->sample_rate = FAvctx->sample_rate;
  if (FAvctx->ch_layout.nb_channels > 0) {
    if (whole && FAvctx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
      avutil().av_channel_layout_copy(&par->ch_layout, &FAvctx->ch_layout);
    } else {
      // The old layout is released before it is overwritten, since a custom one owns a channel
      // map.
      avutil().av_channel_layout_uninit(&par->ch_layout);
      par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      par->ch_layout.nb_channels = FAvctx->ch_layout.nb_channels;
    }
  }
  if (FAvctx->frame_size > 0) par->frame_size = FAvctx->frame_size;
  // A bit rate already in par wins over the parsed one, unlike the rate and the channels above,
  // which are replaced.
  if (!par->bit_rate && FAvctx->bit_rate > 0) par->bit_rate = FAvctx->bit_rate;
}

}  // namespace zel
