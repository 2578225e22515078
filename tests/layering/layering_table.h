#pragma once
// The table of which folder may include which (src/layering.txt) and the check of a set of
// source files against it. Kept apart from the test so that the test can feed it fixtures.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zel_test {

struct TSourceFile {
  std::string Path;  // relative to the repository: "src/foundation/crc.cpp", "app/main.cpp"
  std::string Text;
};

class TLayeringTable {
 public:
  // Reads the table; every fault of the table itself lands in Errors (and the table stays
  // usable for the lines that were right).
  static TLayeringTable Parse(const std::string& Text, std::vector<std::string>& Errors);

  // One line per include that the table does not allow, and per file whose folder the table
  // does not know: "src/x/y.cpp:12: ...". Empty when every include keeps to the table.
  std::vector<std::string> Check(const std::vector<TSourceFile>& Files) const;

  // The folder of the table that a repository path belongs to; empty when none.
  std::string LayerOf(const std::string& Path) const;
  // Whether From may include To (its own folder, or one that its line names).
  bool Allows(const std::string& From, const std::string& To) const;
  // Layers that can reach themselves through the allowed includes: the table has a cycle.
  std::vector<std::string> Cycles() const;

  const std::map<std::string, std::set<std::string>>& Layers() const { return Allowed_; }

 private:
  std::map<std::string, std::set<std::string>> Allowed_;  // layer -> layers it may include
};

}  // namespace zel_test
