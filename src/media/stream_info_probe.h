#pragma once
// FFmpeg's probe of the streams of an input it demultiplexes (avformat_find_stream_info) opens
// a decoder for every stream and decodes its first packets: a file of hundreds of tracks took
// hundreds of megabytes and seconds before its first picture. The probe here sees the first
// kMaxProbedStreams streams of each kind, which the player chooses from at the start; the rest
// are kept from it (none of their packets read while it runs, no decoder opened for them) and
// are told what FFmpeg would have learnt by their own decoder once chosen. Their packets read
// during the probe, at most its short stretch of the file, are not played.
//
// Threads: the thread that opens the input.

struct AVFormatContext;

namespace zel {

// Streams probed of each kind (video, audio, subtitle).
constexpr int kMaxProbedStreams = 8;

// avformat_find_stream_info over the streams probed; its result.
int probe_stream_info(AVFormatContext* ctx);

}  // namespace zel
