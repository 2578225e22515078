/*
 * Answers questions about the host and the running program from the os-release files, uname,
 * /proc/self/exe and the dynamic loader. The system name comes from bounded file text, split into
 * name and value lines, unquoted, joined with the uname fields and kept for the life of the
 * process. The version functions all depend on IsRunningExecutable, which compares file identity,
 * before they hand out the build's constants. Failed lookups come back as empty strings, false or
 * the caller's default.
 */
#include "foundation/os_utils.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "build_info.h"
#include "foundation/rtl/text_utils.h"

namespace zel {

namespace {

constexpr size_t kMaxOsReleaseFile = 64 * 1024;

// One value of a shell-style assignment: quoted with " (escapes) or ' (none), or bare.
std::string Unquote(std::string_view v) {
  v = TrimRight(v, " \t\r");
  std::string out;
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    char q = v.front();
    for (size_t i = 1; i < v.size() && v[i] != q; ++i) {
      // Stepping over the backslash keeps an escaped quote from ending the value: "a\"b" gives
      // a"b. A backslash that is the last character stays.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::string ReadSmallFile(const char* name, size_t limit) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), std::streamsize(limit));
  // A file shorter than limit fails the read, yet gcount still holds the bytes got; a longer file
  // is cut at limit.
  text.resize(size_t(in.gcount()));
  return text;
}

std::string SelfExe() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete and is read again at twice the size, up to 1 MiB.
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

// Whether the address lies in a loaded segment of the main program (the first object that
// dl_iterate_phdr visits).
bool InMainProgram(const void* address) {
  struct TCtx {
    uintptr_t Addr;
    bool Inside = false;
  } ctx{reinterpret_cast<uintptr_t>(address)};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* c = static_cast<TCtx*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          // Testing Addr >= start first keeps the unsigned subtraction from wrapping. With start
          // 0x1000 and p_memsz 0x200, 0x11ff is inside and 0x1200 is not.
          if (ph.p_type == PT_LOAD && c->Addr >= start && c->Addr - start < ph.p_memsz) c->Inside = true;
        }
        return 1;  // only the first object
      },
      &ctx);
  return ctx.Inside;
}

}  // namespace

std::string ParseOsReleaseName(std::string_view Text) {
  std::string pretty, name, version;
  ForEachNameValueLine(Text, [&](std::string_view key, std::string_view value) {
    if (key == "PRETTY_NAME")
      pretty = Unquote(value);
    else if (key == "NAME")
      name = Unquote(value);
    else if (key == "VERSION")
      version = Unquote(value);
  });
  if (!pretty.empty()) return pretty;
  // VERSION alone yields an empty name, which sends OperatingSystemName on to its next source.
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

const std::string& OperatingSystemName() {
  static const std::string text = [] {
    std::string name = ParseOsReleaseName(ReadSmallFile("/etc/os-release", kMaxOsReleaseFile));
    if (name.empty()) name = ParseOsReleaseName(ReadSmallFile("/usr/lib/os-release", kMaxOsReleaseFile));
    if (name.empty()) name = "Linux";
    utsname u{};
    if (::uname(&u) == 0) name += fmt::format(" ({} {} {})", u.sysname, u.release, u.machine);
    return name;
  }();
  return text;
}

bool IsRunningExecutable(const std::string& FileName) {
  if (FileName.empty()) return true;
  struct stat a, b;
  // Device and inode together identify a file, so a hard link matches too, while a new file put at
  // the same path does not.
  return ::stat(FileName.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool GetFixedFileInfo(const std::string& FileName, TFixedFileInfo& Info) {
  // Cleared before the check, so a false return leaves zeros.
  Info = {};
  if (!IsRunningExecutable(FileName)) return false;
  Info = {ZEL_VERSION_MAJOR, ZEL_VERSION_MINOR, ZEL_VERSION_PATCH, 0};
  return true;
}

bool GetFileVersionString(const std::string& FileName, std::string& Version) {
  Version.clear();
  if (!IsRunningExecutable(FileName)) return false;
  Version = ZEL_VERSION_TEXT;
  return true;
}

std::string GetNormalizedFileVersion(const std::string& FileName, const std::string& Default) {
  std::string v;
  if (!GetFileVersionString(FileName, v) || v.empty()) return Default;
  std::string out;
  // "1, 2, 3" becomes "1.2.3".
  for (char c : v) {
    if (c == ',')
      out += '.';
    else if (c != ' ')
      out += c;
  }
  return out;
}

std::string GetModuleFileNameStr(const void* Address) {
  // The loader names the executable as it was started (argv[0]), so ask the kernel instead.
  if (!Address || InMainProgram(Address)) return SelfExe();
  Dl_info info{};
  if (::dladdr(Address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  char* real = ::realpath(info.dli_fname, nullptr);
  // When the path no longer resolves, the loader's own name is returned, which may be relative.
  if (!real) return info.dli_fname;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace zel
