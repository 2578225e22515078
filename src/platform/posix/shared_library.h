#pragma once
// A shared library opened at run time and its exports bound by name (dlopen/dlsym), for the
// libraries the system uses only when they are installed (FFmpeg, the graphics driver).
//
// Threads: open and bind on one thread; the bound pointers may then be called from any.

#include <string>

namespace zel {

class TSharedLibrary {
 public:
  TSharedLibrary() = default;
  ~TSharedLibrary() { Close(); }
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // Opens the library (by file name through the loader's search, or by path); false with the
  // loader's text in Error() when it cannot. keep_mapped leaves the code mapped after Close, for
  // libraries whose process-wide state does not survive being unmapped.
  bool Open(const std::string& file, bool keep_mapped = false);
  void Close();
  bool IsOpen() const { return FHandle != nullptr; }
  void* Handle() const { return FHandle; }
  const std::string& Error() const { return FError; }
  // The path of the file the loader mapped for the open library (the search's result, not the
  // name asked for); empty when it is not open.
  std::string Path() const;

  // The export's address; null (and Error() naming it) when the library lacks it.
  void* Symbol(const char* name);
  // Binds an export to a function-pointer slot; false when it is missing (the slot is cleared).
  template <typename F>
  bool Bind(const char* name, F& slot) {
    slot = reinterpret_cast<F>(Symbol(name));
    return slot != nullptr;
  }

 private:
  void* FHandle = nullptr;
  std::string FFile;
  std::string FError;
};

}  // namespace zel
