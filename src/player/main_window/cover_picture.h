#pragma once
// The picture shown for an audio file without a picture in its tags: one of the pictures in
// the file's folder. Names holding "COVER" are preferred, then among them those holding
// "FRONT", then the largest file. Any thread; the folder is read on each call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel {

// Picks among candidate paths (in the order they were found); sizeOf gives a file's size in
// bytes (-1 when unknown). Empty for no candidate.
std::string ChooseCoverPicture(std::vector<std::string> candidates,
                               const std::function<int64_t(const std::string&)>& sizeOf);

// The pictures of folder (not its sub-folders) by extension, ".bmp", ".jpg", ".jpeg" then
// ".png", letter case ignored, each group in name order; then the choice above. Empty when the
// folder holds none.
std::string FindCoverPicture(const std::string& folder);

// The file's size from the folder listing, -1 when it is not found.
int64_t GetFileSize64(const std::string& path);

}  // namespace zel
