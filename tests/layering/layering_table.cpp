/*
 * Reads a text table saying which source folder may include which others, and holds the #include
 * lines of a set of files against it. Parse builds the table and gathers its errors by line
 * number. Check maps both ends of an include to table folders through LayerOf, then asks Allows
 * about the pair. Cycles looks at the table alone. The work is done on strings handed in, so paths
 * are compared as text and no file is opened.
 */
#include "layering_table.h"

#include <filesystem>
#include <sstream>

namespace zel_test {

namespace {

// Stands for every <Q...> header. Rows may name it without it having a row of its own.
constexpr const char* kQt = "Qt";

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The path of an include as the compiler finds it: beside the including file first, then
// below src/ (the one include folder of the project besides the build's generated headers).
std::string ResolveQuoted(const std::string& from, const std::string& name,
                          const std::set<std::string>& paths) {
  const std::string folder = Folder(from);
  // Normalizing folds ".." away, so "../core/b.h" included from src/ui/a.cpp becomes src/core/b.h
  // and can match an entry of paths.
  const std::string beside =
      std::filesystem::path(folder.empty() ? name : folder + "/" + name).lexically_normal().generic_string();
  // A bare name that matches no file still resolves to the including folder; Check relies on this
  // to pass over generated headers.
  if (paths.count(beside) || name.find('/') == std::string::npos) return beside;
  return "src/" + name;
}

// The delimiter ('<' or '"') and the name of an #include line; false for any other line.
bool ParseInclude(const std::string& line, char& delimiter, std::string& name) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos || line[p] != '#') return false;
  p = line.find_first_not_of(" \t", p + 1);
  // Only the prefix is compared here; "include_next" drops out below because '_' is no delimiter.
  if (p == std::string::npos || line.compare(p, 7, "include") != 0) return false;
  p = line.find_first_not_of(" \t", p + 7);
  if (p == std::string::npos || (line[p] != '<' && line[p] != '"')) return false;
  delimiter = line[p];
  const size_t end = line.find(delimiter == '<' ? '>' : '"', p + 1);
  if (end == std::string::npos || end == p + 1) return false;
  name = line.substr(p + 1, end - p - 1);
  return true;
}

}  // namespace

TLayeringTable TLayeringTable::Parse(const std::string& Text, std::vector<std::string>& Errors) {
  TLayeringTable table;
  std::map<std::string, int> lineOf;
  std::vector<std::pair<int, std::string>> named;  // line and allowed name, checked at the end
  std::istringstream in(Text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Cuts a trailing comment. The line is counted before blank ones are skipped, so reported
    // numbers match the text.
    line = line.substr(0, line.find('#'));
    if (Words(line).empty()) continue;
    const size_t colon = line.find(':');
    const std::vector<std::string> head = Words(line.substr(0, colon));
    if (colon == std::string::npos || head.size() != 1) {
      Errors.push_back("line " + std::to_string(number) + ": expected \"folder: folders it may include\"");
      continue;
    }
    const std::string& layer = head[0];
    if (lineOf.count(layer)) {
      Errors.push_back("line " + std::to_string(number) + ": " + layer + " is listed already on line " +
                       std::to_string(lineOf[layer]));
      // The first row stands; the repeated one is dropped with its whole list.
      continue;
    }
    lineOf[layer] = number;
    // Creates the entry even when nothing follows the colon: such a folder is known but may
    // include only itself.
    std::set<std::string>& allowed = table.Allowed_[layer];
    for (const std::string& w : Words(line.substr(colon + 1))) {
      allowed.insert(w);
      named.emplace_back(number, w);
    }
  }
  // Runs after all rows are read, so a row may name a folder listed further down.
  for (const auto& [line, name] : named)
    if (name != kQt && !table.Allowed_.count(name))
      Errors.push_back("line " + std::to_string(line) + ": " + name + " is no folder of the table");
  return table;
}

// Finds the nearest listed folder above the file: src/ui/widgets/a.cpp tries "ui/widgets", then
// "ui". The result is empty if none is listed, as for a file directly in src/.
std::string TLayeringTable::LayerOf(const std::string& Path) const {
  // Includes name folders below src/; the executable's folder is "app".
  std::string rest = Path.rfind("src/", 0) == 0 ? Path.substr(4) : Path;
  for (std::string folder = Folder(rest); !folder.empty(); folder = Folder(folder))
    if (Allowed_.count(folder)) return folder;
  return {};
}

// Permission is not transitive: with "a: b" and "b: c", a still may not include c.
bool TLayeringTable::Allows(const std::string& From, const std::string& To) const {
  if (From == To) return true;
  auto it = Allowed_.find(From);
  return it != Allowed_.end() && it->second.count(To) > 0;
}

// Searches from each folder along the allowed names and returns those that lead back to
// themselves. Rows "a: b" and "b: a" yield both a and b; a row naming itself counts too.
std::vector<std::string> TLayeringTable::Cycles() const {
  std::vector<std::string> cyclic;
  for (const auto& [start, _] : Allowed_) {
    std::set<std::string> seen;
    std::vector<std::string> todo(Allowed_.at(start).begin(), Allowed_.at(start).end());
    bool back = false;
    while (!todo.empty() && !back) {
      const std::string next = todo.back();
      todo.pop_back();
      if (next == start) back = true;
      // Skipping seen names ends loops that bypass start; names without a row, such as Qt, would
      // make at() throw.
      if (!seen.insert(next).second || !Allowed_.count(next)) continue;
      todo.insert(todo.end(), Allowed_.at(next).begin(), Allowed_.at(next).end());
    }
    if (back) cyclic.push_back(start);
  }
  return cyclic;
}

std::vector<std::string> TLayeringTable::Check(const std::vector<TSourceFile>& Files) const {
  // Collected up front because a file may include one that comes later in Files.
  std::set<std::string> paths;
  for (const TSourceFile& f : Files) paths.insert(f.Path);
  std::vector<std::string> faults;
  for (const TSourceFile& f : Files) {
    const std::string from = LayerOf(f.Path);
    if (from.empty()) {
      faults.push_back(f.Path + ": its folder is not in the layering table");
      continue;
    }
    // Lines are read without preprocessing, so an include in an inactive #if branch is checked as
    // well.
    std::istringstream in(f.Text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      char delimiter = 0;
      std::string name;
      if (!ParseInclude(line, delimiter, name)) continue;
      std::string to;
      if (delimiter == '<') {
        if (name.empty() || name[0] != 'Q') continue;  // the system's and libraries' headers
        to = kQt;
      } else {
        const std::string path = ResolveQuoted(f.Path, name, paths);
        to = LayerOf(path);
        // Same-folder names that are no file of the set are the build's generated headers.
        if (Folder(path) == Folder(f.Path)) continue;
        if (to.empty()) {
          faults.push_back(f.Path + ":" + std::to_string(number) + ": \"" + name +
                           "\" lies in no folder of the layering table");
          continue;
        }
      }
      if (!Allows(from, to))
        faults.push_back(f.Path + ":" + std::to_string(number) + ": " + from + " may not include " + to +
                         " (" + (delimiter == '<' ? "<" + name + ">" : "\"" + name + "\"") + ")");
    }
  }
  return faults;
}

}  // namespace zel_test
