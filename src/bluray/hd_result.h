#pragma once
// Blu-ray and AVCHD structures: readers and writers of the navigation files (index, movie
// objects, playlists, clip information) in their Blu-ray and AVCHD forms, the attributes and
// texts of their streams, and the path builders of a structure's folders. Each file object is
// used by one thread at a time; the free routines keep no state and any thread may call them.
//
// The results of the file loaders and savers. Callers compare them with these numbers, so the
// numbers never change; a value may mean different things for different files.

#include <cstdint>

namespace zel {

enum THdResult : uint16_t {
  hdrOk = 0,
  hdrIndexMissing = 3,        // index: no file, or not "INDX"
  hdrPlayListMissing = 3,     // playlist: no file
  hdrMovieObjectMissing = 4,  // movie objects: no file, or not "MOBJ"
  hdrPlayListWrongType = 5,   // playlist: not "MPLS"
  hdrClipInfMissing = 6,      // clip information: no file, or it cannot be opened
  hdrStreamFileMissing = 7,   // clip information: its stream file cannot be opened
  hdrMalformed = 21,          // an address, length or count points inside another block or past the data
  hdrIndexNoExtension = 31,   // index without extension data (a Blu-ray index)
  hdrIndexTitlesPastEnd = 32,
  hdrIndexOtherExtension = 33,
  hdrPlayListOtherExtension = 51,  // kept whole in the extension's Blob; the playlist is valid
  hdrClipInfWrongType = 60,        // clip information: not "HDMV"
  hdrClipInfUnknownCodingOnSave = 61,
  hdrClipInfUnknownCoding = 63,   // a stream's attributes were kept as raw bytes
  hdrClipInfOtherExtension = 64,  // kept whole in the extension's Blob
};

}  // namespace zel
