#include "media/audio_header_reader.h"

#include "ffmpeg/component_registry.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"

namespace zel {

TAudioHeaderReader::TAudioHeaderReader(AVCodecID id) {
  const TParserRef ref = find_parser(id);
  if (!ref) return;
  FOwn = ref.own && ref.own->create ? ref.own->create() : nullptr;
  FFF = !FOwn ? avcodec().av_parser_init(id) : nullptr;
  if (!FOwn && !FFF) return;
  FAvctx = avcodec().avcodec_alloc_context3(nullptr);
  if (!FAvctx) return;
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
      avutil().av_channel_layout_uninit(&par->ch_layout);
      par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      par->ch_layout.nb_channels = FAvctx->ch_layout.nb_channels;
    }
  }
  if (FAvctx->frame_size > 0) par->frame_size = FAvctx->frame_size;
  if (!par->bit_rate && FAvctx->bit_rate > 0) par->bit_rate = FAvctx->bit_rate;
}

}  // namespace zel
