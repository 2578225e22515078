#pragma once
// Media input and decoding: the system's own demultiplexers, parsers and decoders, written
// against the component records of the FFmpeg binding (ffmpeg/components.h), and the one
// start-up call that queues them in the component registry.
//
// Threads: register_own_components runs once on the main thread during start-up, after the
// FFmpeg libraries are loaded or not (lookups ask FFmpeg live, so the order does not matter).
// Each component instance serves one stream on the thread that reads or decodes it.

namespace zel {

// Queues every own component with its precedence, in the fixed registration order. Calling it
// again changes nothing (the registry keeps one entry a record).
void register_own_components();

}  // namespace zel
