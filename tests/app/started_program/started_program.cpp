// A program the tests start as the player starts one (the desktop's opener, a browser, a helper):
// writes its process id into the file its one argument names (a path or a file URL), then waits
// until a signal ends it. It catches, blocks and ignores nothing itself, so its signals are the
// ones it was started with.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A file URL's path, its %XX escapes decoded; anything else as it stands.
std::string PathOf(std::string arg) {
  if (arg.rfind("file://", 0) != 0) return arg;
  std::string path;
  for (size_t i = 7; i < arg.size(); ++i) {
    if (arg[i] == '%' && i + 2 < arg.size()) {
      path += char(std::strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      path += arg[i];
    }
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string path = PathOf(argv[1]);
  {
    std::ofstream out(path + ".part");
    out << getpid() << '\n';
    if (!out.flush()) return 1;
  }
  // Whole when it appears.
  if (std::rename((path + ".part").c_str(), path.c_str()) != 0) return 1;
  for (;;) pause();
}
