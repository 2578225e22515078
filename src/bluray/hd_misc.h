#pragma once
// Path builders between the folders of a structure in its long (Blu-ray: "index.bdmv",
// ".mpls", ".clpi", ".m2ts") and short (AVCHD: "INDEX.BDM", ".MPL", ".CPI", ".MTS") naming,
// the clip-information probe and the size text.
//
// The builders work on texts: paths inside images keep "\", host paths "/", and a builder keeps
// the separator the path uses. Folder names are found without regard to case. A built host
// path names the entries as the builders spell them; ResolveHdPath finds the entries a copy
// really holds (a copy may hold "00001.M2TS" where a builder says ".m2ts").

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

class TStream;

// The path up to and including the separator after the first "BDMV", then "INDEX.BDM" when the
// path's extension (dot included) has four characters, else "index.bdmv".
std::string GetIndexFilePath(std::string_view path);
std::string ClipInfToStreamPath(std::string_view clipInfPath);
std::string StreamToClipInfPath(std::string_view streamPath);
std::string StreamToSsifPath(std::string_view streamPath);
std::string SsifToClipInfPath(std::string_view ssifPath);
std::string PlayListToClipInfPath(std::string_view playListPath, std::string_view clipName);
std::string IndexToPlayListPath(std::string_view indexPath, std::string_view name);
std::string IndexToClipInfPath(std::string_view indexPath, std::string_view name);
std::string IndexToStreamPath(std::string_view indexPath, std::string_view name);
std::string IndexToSsifPath(std::string_view indexPath, std::string_view name);
// A source ending in ".ISO" gives the path inside the image ("\BDMV\PLAYLIST\" name "."
// extension); any other source goes through the index-based builders.
std::string SourceToPlayListPath(std::string_view source, std::string_view name, std::string_view extension);
std::string SourceToClipInfPath(std::string_view source, std::string_view name, std::string_view extension);
std::string SourceToStreamPath(std::string_view source, std::string_view name, std::string_view extension);
std::string SourceToSsifPath(std::string_view source, std::string_view name, std::string_view extension);

// A host path with every folder and the file resolved without case below the first folder that
// exists as spelt; "" when some part is missing.
std::string ResolveHdPath(const std::string& hostPath);

// True when the file exists and begins with "HDMV" and four ASCII digits.
bool IsClipInfFile(const std::string& path);
// The same test on eight bytes read from the stream's position.
bool IsClipInfStream(TStream& stream);
bool IsClipInfHeader(std::string_view typeIndicator, std::string_view version);

// "0 bytes", "1024 bytes", "1 KB", "1.5 MB", "2.25 GB": at most two decimals, no trailing
// zeros, en-US numbers.
std::string BytesToSizeText(int64_t bytes);

}  // namespace zel
