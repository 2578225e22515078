#pragma once
// Generation of a structure from a title model: clip information for every clip file, one
// playlist per enabled title, and the index and movie-object files with a small navigation
// program. The player reaches it for every Blu-ray or AVCHD title it plays: the structure for
// the demultiplexer is a silent copy of the model trimmed to that title, generated into a new
// TAVCHD. Authoring saves a generated structure (THdStructure::Save).
//
// No exception leaves these routines: a failure is the structure's error status (and a log
// entry), and CreateHdStructForDemuxer answers nullptr.
// Threads: the user-interface thread (the model belongs to it).

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/hd_project_persistent.h"

namespace zel {

class TAVCHD;
class TDscrBasePlaylistWrapper;
class THdStructure;
class THdVsController;
class TPersistent;

// Generation results beside the loaders' ones.
enum EHdGenerationResult : uint16_t {
  hdgOk = 0,
  hdgIntroMissing = 22,  // the intro's clip-information file is not installed
  hdgInProgress = 100,
};

// Generates S from the model (whose clip files are put in order of their source first); answers S's error
// status (0 success). Progress goes to the model's progress sink (type 0 texts, 4/5 per title, 8 per play
// item, 14 per chapter).
uint16_t GenerateHdStructure(THdVsController& model, THdStructure& S);

// The structure for the demultiplexer: hdItem is a title or a play item of a title model;
// only it is enabled in the copy that is generated. iOutputCheckState hdcsYes enables the
// title first, hdcsNo disables it, other values leave it. vOriStrPath receives the structure
// the first play item came from. nullptr when the item is of another kind, the trimmed copy
// is empty, or generation fails.
std::shared_ptr<THdStructure> CreateHdStructForDemuxer(const TPersistent* hdItem, std::string& vOriStrPath,
                                                       EHDCheckState iOutputCheckState = hdcsUnknown);
// The same for a candidate of the discriminator: nullptr for a holder.
std::shared_ptr<THdStructure> CreateHdStructForDemuxer(const TDscrBasePlaylistWrapper* hdWrapper,
                                                       std::string& vOriStrPath,
                                                       EHDCheckState iOutputCheckState = hdcsUnknown);

}  // namespace zel
