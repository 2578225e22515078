#pragma once
// What the title model asks of the structure it was loaded from, as interfaces so that the
// model does not depend on the structure (the structure implements them and fills the model).

#include <cstdint>
#include <string>

namespace zel {

class THdClipInformationFile;

// Reads clip-information files for the title model (adding a play item by its clip path).
class IHdClipInfoLoader {
 public:
  virtual ~IHdClipInfoLoader() = default;
  // True when the clip-information file and its stream file both exist.
  virtual bool ClipFilesExist(const std::string& clipInfPath) = 0;
  // Loads the file into clip without its entry-point map; 0 or the clip file's load result.
  virtual uint16_t LoadClipInfo(const std::string& clipInfPath, THdClipInformationFile& clip) = 0;
  // Bytes of the clip's stream file, 0 when it is missing.
  virtual int64_t StreamFileSize(const std::string& clipInfPath) = 0;
};

// Whether a clip of the structure has a stereoscopic stream file (and the structure is 3-D).
class IHd3DQuery {
 public:
  virtual ~IHd3DQuery() = default;
  virtual bool IsClip3D(const std::string& clipInfPath) const = 0;
};

}  // namespace zel
