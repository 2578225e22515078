#pragma once
// What a disc title opens with: the object its demultiplexer plays from, carried in the open
// options as a shared pointer, and the path to open. A Blu-ray/AVCHD title: the structure
// generated for that title alone ("hd_object"); a DVD title: a stand-alone copy of the title
// ("dvd_playlist"). UI thread (the title models belong to it).

#include <string>

#include "ffmpeg/options.h"

namespace zel {

class TDscrBasePlaylistWrapper;

struct TDiscTitleMedia {
  std::string Path;    // what to open; empty when nothing could be made
  bool Sound = false;  // the object was made without error
};

// Adds the title's object to options. dvd chooses the kind; fallbackPath is opened when the
// structure does not name the one its first clip came from.
TDiscTitleMedia AddDiscTitleObject(const TDscrBasePlaylistWrapper* title, bool dvd,
                                   const std::string& fallbackPath, TFFOptions& options);

}  // namespace zel
