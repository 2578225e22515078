#pragma once
// The one place where names of disc and media files are matched without case: DVD and Blu-ray
// folders copied from discs or mounted images come in upper or lower case, and Linux file
// systems are case-sensitive. Any thread may call it.

#include <string>
#include <string_view>

namespace zel {

// Which entries of a folder a name may resolve to.
enum class TResolveKind { rkFile, rkFolder };

// folder + the name of folder's entry of the kind asked (a regular file by default, never a
// FIFO, socket or device; or a folder) that equals name
// without regard to ASCII case, preferring the exact name; "" when there is none or name holds
// a "/". An empty folder means the current one (and the result is then the bare name).
std::string ResolveInFolder(const std::string& folder, std::string_view name,
                            TResolveKind kind = TResolveKind::rkFile);

}  // namespace zel
