#pragma once
// FFmpeg's probe of the streams of an input it demultiplexes (avformat_find_stream_info) opens
// a decoder for every stream and decodes its first packets: a file of hundreds of tracks took
// hundreds of megabytes and seconds before its first picture. The probe here sees the first
// kMaxProbedStreams streams of each kind, which the player chooses from at the start; the rest
// are kept from it (no decoder opened for them) and stay discarded: the demultiplexer reads
// past their packets, which every packet read would otherwise be weighed against, until one
// is chosen (TMultimediaStream::Setselected); its decoder then tells what FFmpeg would have
// learnt. What such a stream held before it was chosen is not played.
//
// Threads: the thread that opens the input.

struct AVFormatContext;

namespace zel {

// Streams probed of each kind (video, audio, subtitle).
constexpr int kMaxProbedStreams = 8;

// avformat_find_stream_info over the streams probed; its result.
int probe_stream_info(AVFormatContext* ctx);

}  // namespace zel
