/*
 * Wraps one dlopen handle: Open replaces the previous library, Symbol and Path work on the current
 * one, and failures leave their text in FError.
 */
#include "platform/posix/shared_library.h"

#include <dlfcn.h>
#include <link.h>

namespace zel {

bool TSharedLibrary::Open(const std::string& file, bool keep_mapped) {
  Close();
  FFile = file;
  FError.clear();
  // Drops any older loader error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  FHandle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_mapped ? RTLD_NODELETE : 0));
  if (!FHandle) {
    const char* e = dlerror();
    FError = e ? e : file + ": cannot be opened";
  }
  return FHandle != nullptr;
}

void TSharedLibrary::Close() {
  if (FHandle) dlclose(FHandle);
  FHandle = nullptr;
}

std::string TSharedLibrary::Path() const {
  if (!FHandle) return {};
  link_map* map = nullptr;
  // Falls back to the requested name when the loader gives no path.
  if (dlinfo(FHandle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return FFile;
  return map->l_name;
}

void* TSharedLibrary::Symbol(const char* name) {
  if (!FHandle) {
    FError = FFile + " is not open";
    return nullptr;
  }
  dlerror();
  void* p = dlsym(FHandle, name);
  if (!p) FError = "Export " + std::string(name) + " missing from " + FFile;
  return p;
}

}  // namespace zel
