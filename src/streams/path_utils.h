#pragma once
// Path helpers of the stream library. Host paths use "/"; paths inside a volume may use "\"
// too, so the "Any" forms cut at either delimiter. Unlike the helpers of
// foundation/file_utils.h, which also cut at ":" for the drive letters of paths read from
// playlists, none of these ever treats ":" as a delimiter: it is a plain character of host
// and volume file names. The "Host" forms cut at "/" only, since "\" is a name character on
// the host.

#include <string>
#include <string_view>

namespace zel::streams_internal {

// Folder part with its trailing delimiter ("" for a bare name).
std::string ExtractHostFolder(std::string_view name);
std::string ExtractHostFileName(std::string_view name);
std::string ExtractFolderAny(std::string_view name);
std::string ExtractFileNameAny(std::string_view name);
// Extension with its dot ("" when the name part has none).
std::string ExtractFileExtAny(std::string_view name);
// Replaces the extension of the name part (a leading dot counts as one) or appends ext.
std::string ChangeFileExtAny(std::string_view name, std::string_view ext);
// Adds "/" unless the path already ends with "/" or "\"; "" gives "/".
std::string IncludeTrailingSlash(std::string_view path);
// Drops one trailing "/" or "\".
std::string ExcludeTrailingDelimiter(std::string_view path);

// Creates every missing folder of path; false when one cannot be made.
bool ForceDirectories(const std::string& path);

}  // namespace zel::streams_internal
