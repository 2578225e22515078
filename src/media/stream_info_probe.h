#pragma once
// FFmpeg's probe of the streams of an input it demultiplexes (avformat_find_stream_info) opens
// a decoder for every stream and decodes its first packets: a file of hundreds of tracks took
// hundreds of megabytes and seconds before its first picture. The probe here sees the first
// kMaxProbedStreams streams of each kind, which the player chooses from at the start; the rest
// are kept from it (no decoder opened for them) and stay discarded: the demultiplexer reads
// past their packets, which every packet read would otherwise be weighed against, until one
// is chosen (TMultimediaStream::Setselected). What such a stream held before it was chosen is
// not played.
//
// A kept-out sound stream whose container names only its codec (a transport stream's tables)
// learns its rate and channels from the headers of its first frames, read by a parser in a
// second look at the file: no decoder is opened, and only those streams' packets are taken.
//
// Threads: the thread that opens the input.

#include <cstdint>

struct AVFormatContext;

namespace zel {

// Streams probed of each kind (video, audio, subtitle).
constexpr int kMaxProbedStreams = 8;
// The most of the file the second look reads.
constexpr int64_t kSecondLookBytes = 8 << 20;

// avformat_find_stream_info over the streams probed; its result.
int probe_stream_info(AVFormatContext* ctx);

// Whether a sound stream kept out of the probe has neither rate nor channels told.
bool kept_out_untold(const AVFormatContext* ctx);
// Fills in the rate and channels of those streams from look, a second input of the same file
// opened at its start, of which at most kSecondLookBytes are read; answers the streams filled.
int read_untold_headers(AVFormatContext* ctx, AVFormatContext* look);

}  // namespace zel
