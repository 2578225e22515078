#pragma once
// The user's base folders as the XDG base-directory rules give them: an absolute value of the
// variable, else the folder below the home folder. Relative values are ignored, as XDG says.
// Any thread may call these; they read the environment on every call.

#include <string>

namespace zel {

// $HOME, else the password database; empty when neither names an absolute folder.
std::string HomeFolder();
// The folder named by the variable, else home + fallbackBelowHome ("/.config"); empty when
// there is no home folder either.
std::string XdgBaseFolder(const char* variable, const char* fallbackBelowHome);

inline std::string XdgConfigHome() { return XdgBaseFolder("XDG_CONFIG_HOME", "/.config"); }
inline std::string XdgDataHome() { return XdgBaseFolder("XDG_DATA_HOME", "/.local/share"); }
inline std::string XdgCacheHome() { return XdgBaseFolder("XDG_CACHE_HOME", "/.cache"); }

}  // namespace zel
