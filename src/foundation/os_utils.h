#pragma once
// Facts about the system and the running program: the operating-system name for the log,
// the program's own file version and module file names. ELF files carry no version record,
// so only the running executable has a version: the one it was built with. Any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// "<os-release name> (<kernel> <release> <machine>)", read once.
const std::string& OperatingSystemName();
// The name of an os-release text: PRETTY_NAME, else NAME and VERSION; empty when neither.
std::string ParseOsReleaseName(std::string_view Text);

// The file version as four numbers.
struct TFixedFileInfo {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
};

// Whether FileName is the running executable (empty = yes); links are followed.
bool IsRunningExecutable(const std::string& FileName);
// True with the build's version for the running executable; false for any other file.
bool GetFixedFileInfo(const std::string& FileName, TFixedFileInfo& Info);
bool GetFileVersionString(const std::string& FileName, std::string& Version);
// The version with "," turned into "." and blanks removed; Default when there is none.
std::string GetNormalizedFileVersion(const std::string& FileName, const std::string& Default);
// The full file name of the loaded module that holds Address; nullptr = the executable.
// Empty when unknown.
std::string GetModuleFileNameStr(const void* Address);

}  // namespace zel
