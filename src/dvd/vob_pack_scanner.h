#pragma once
// The VOB pack scanner: walks the program-stream packs of a stretch of a title set's VOB files,
// listing the elementary streams met (private-stream-1 sub-streams, MPEG audio 0x1C0-0x1C7,
// video 0xE0) and counting the navigation packs' DSI packets. Headers only: payloads of known
// packets are stepped over by their length, unknown bytes searched one by one for a start code.
//
// Threads: the caller's; the stream is used by one thread at a time.

#include <cstdint>

namespace zel {

class TStream;
class TStringList;

// Scans stream from the start of the sector holding its position, over at most sectorCount
// sectors, stopping after navLimit + 1 DSI packets (navLimit at least 1) or at a zero word. The
// result gets one "position=identifier" line per identifier, in order of first appearance.
// Answers the DSI packets met, or -1 when a read fell short: the list is then empty and a file
// cluster stream is marked corrupted (its untolerated-error notification fires once).
int scan_vob_packs(TStream& stream, TStringList& result, int navLimit, int sectorCount);

}  // namespace zel
