#pragma once
// Path helpers of the stream library. Host paths use "/"; paths inside a volume may use "\"
// too, so the "any" forms accept both delimiters.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::streams_internal {

// Folder part with its trailing delimiter ("" for a bare name).
std::string ExtractFilePath(std::string_view name);
std::string ExtractFileName(std::string_view name);
std::string ExtractFilePathAny(std::string_view name);
std::string ExtractFileNameAny(std::string_view name);
// Extension with its dot ("" when the name part has none).
std::string ExtractFileExt(std::string_view name);
std::string ChangeFileExt(std::string_view name, std::string_view ext);
bool EndsWithDelimiter(std::string_view path);
// Adds "/" unless the path already ends with "/" or "\".
std::string IncludeTrailingDelimiter(std::string_view path);
std::string ExcludeTrailingDelimiter(std::string_view path);

bool HostFolderExists(const std::string& path);
// Creates every missing folder of path; false when one cannot be made.
bool ForceDirectories(const std::string& path);
// "errno text" for messages.
std::string ErrnoText(int err);

}  // namespace zel::streams_internal
