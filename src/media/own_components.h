#pragma once
// Media input and decoding: the system's own demultiplexers, parsers and decoders, written
// against the component records of the FFmpeg binding (ffmpeg/components.h), and the one
// start-up call that queues them in the component registry.
//
// Threads: register_own_components runs once on the main thread during start-up, after the
// FFmpeg libraries are loaded or not (lookups ask FFmpeg live, so the order does not matter).
// Each component instance serves one stream on the thread that reads or decodes it.

#include <initializer_list>

namespace zel {

struct TZelInputFormat;

// Queues every own component with its precedence, in the fixed registration order. Calling it
// again changes nothing (the registry keeps one entry a record). disc_demuxers: the disc
// structure demultiplexers, which live in the subsystems above this one; they take the first
// slots, with precedence.
void register_own_components(std::initializer_list<const TZelInputFormat*> disc_demuxers = {});

}  // namespace zel
