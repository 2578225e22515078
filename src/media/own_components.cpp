#include "media/own_components.h"

#include "ffmpeg/component_registry.h"
#include "media/ac3_parser.h"
#include "media/avi_demuxer.h"
#include "media/dts_parser.h"
#include "media/dvd_subtitle_decoder.h"
#include "media/mlp_parser.h"
#include "media/mpa_parser.h"
#include "media/pgs_decoder.h"
#include "media/raw_video_decoder.h"
#include "media/ssa_subtitle_decoder.h"
#include "media/text_subtitle_decoder.h"
#include "media/vobsub_demuxer.h"

namespace zel {

void register_own_components(std::initializer_list<const TZelInputFormat*> disc_demuxers) {
  // The order is the registry's queue order; it decides among components of equal standing.
  // The disc structure demultiplexers come before the SSA decoder. One record an identifier:
  // SSA and ASS, text and SubRip.
  for (const TZelInputFormat* format : disc_demuxers) register_demuxer(format, true);
  register_decoder(&SsaDecoderRecord(), true);
  register_decoder(&AssDecoderRecord(), true);
  register_decoder(&DvdSubtitleDecoderRecord(), true);
  register_decoder(&RawVideoDecoderRecord(), true);
  register_demuxer(&SubidxDemuxerRecord(), true);
  register_decoder(&PgsDecoderRecord(), true);
  register_parser(&Ac3ParserRecord(), false);  // still found before FFmpeg's: own parsers lead
  register_parser(&DtsParserRecord(), true);
  register_parser(&MlpParserRecord(), true);
  register_parser(&MpaParserRecord(), true);
  register_demuxer(&AviDemuxerRecord(), true);
  register_decoder(&TextDecoderRecord(), true);
  register_decoder(&SubripDecoderRecord(), true);
  register_decoder(&MovTextDecoderRecord(), true);
}

}  // namespace zel
