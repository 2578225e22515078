// The main window loads disc structures: Blu-ray and AVCHD folders and images, DVD-Video.
#include "player/frm_main.h"

namespace zel {

// The disc loaders come with the disc structures; until then a disc source fails and is
// reported by its kind.
bool TfrmMain::LoadHdStructure(const std::vector<std::string>&) {
  return false;
}
bool TfrmMain::LoadDvd(const std::vector<std::string>&) {
  return false;
}

}  // namespace zel
