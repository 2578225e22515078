/*
 * Prepares a disc title for the demuxer: it makes a structure from the title's playlist, stores it
 * in the options under the key for its disc type, and returns the path to open and whether the
 * structure is free of errors.
 */
#include "player/discs/disc_title_media.h"

#include <memory>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/hd_struct_generation.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_structure_demuxer.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"
#include "dvd/dvd_demuxer.h"
#include "dvd/vsc_dvd_vtst.h"

namespace zel {

TDiscTitleMedia AddDiscTitleObject(const TDscrBasePlaylistWrapper* title, bool dvd,
                                   const std::string& fallbackPath, TFFOptions& options) {
  TDiscTitleMedia media;
  // Every early return hands back this default value with the options untouched.
  if (!title || title->isDummy()) return media;
  if (!dvd) {
    std::string origin;
    std::shared_ptr<THdStructure> structure = CreateHdStructForDemuxer(title, origin, hdcsUnknown);
    if (!structure) return media;
    // The status must be read before the structure is moved into the options.
    media.Sound = structure->ErrorStatus() == 0;
    media.Path = origin.empty() ? fallbackPath : origin;
    options.add(kHdObjectOption, std::make_shared<THdStructureObject>(std::move(structure)));
    return media;
  }
  const auto* wrapper = dynamic_cast<const TDscrDvdPlaylistWrapper*>(title);
  // A title that is not a DVD wrapper, or has no playlist, yields nothing.
  if (!wrapper || !wrapper->Playlist()) return media;
  std::shared_ptr<TVscDvdVtst> copy =
      TVscDvdVtst::CreateVtstForDemuxer(*wrapper->Playlist(), true, hdcsUnknown);
  if (!copy) return media;
  media.Sound = copy->ErrorStatus() == 0;
  media.Path = copy->DemuxerPath();
  options.add("dvd_playlist", std::make_shared<TDvdPlaylistOption>(std::move(copy)));
  return media;
}

}  // namespace zel
