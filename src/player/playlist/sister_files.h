#pragma once
// The files that play with a playlist file: its sister parts ("Movie CD1.avi" is followed by
// "Movie CD2.avi", "Movie CD3.avi" ... in the same folder) and the subtitle files of the same
// base name. Names are matched without case, as copies from discs come in either case. Any
// thread; the folder is read on each call.

#include <string>
#include <vector>

namespace zel {

// The file name with its first "CD1" (any case) replaced by "CD" + n; empty when the name
// holds no "CD1".
std::string SisterPartName(const std::string& fileName, int n);

// The existing sister parts of path ("CD2", "CD3" ... until one is missing), in play order.
std::vector<std::string> FindSisterParts(const std::string& path);

// The item name without its part mark: the first "-CD1" when the file name holds one, else
// the first ".CD1", else the first "CD1" (any case); unchanged without a mark.
std::string NameWithoutPartMark(const std::string& name, const std::string& fileName);

// The subtitle files beside path with its base name: ".ass", ".ssa", ".srt", ".idx", and ".sub"
// only when no ".idx" was found (the ".sub" then belongs to it), in that order.
std::vector<std::string> FindSubtitleFiles(const std::string& path);

}  // namespace zel
