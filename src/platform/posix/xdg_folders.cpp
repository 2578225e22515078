/*
 * Looks up base folders from the environment and accepts only values that start with a slash, so
 * unset, empty and relative ones take the fallback.
 */
#include "platform/posix/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zel {

namespace {
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}
}  // namespace

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (home.empty())
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      home = pw->pw_dir;
  return home;
}

std::string XdgBaseFolder(const char* variable, const char* fallbackBelowHome) {
  std::string dir = AbsoluteEnv(variable);
  if (!dir.empty()) return dir;
  std::string home = HomeFolder();
  // The fallback brings its own slash: "/home/u" and "/.config" give "/home/u/.config".
  return home.empty() ? std::string() : home + fallbackBelowHome;
}

}  // namespace zel
