#pragma once
// The process's arguments in a normalised form: each entry is one trimmed argument without its
// first switch character, or one half of an argument split at its first "=" (after the first
// character). So a switch is found by its bare name whatever prefix was typed, and a switch's
// parameter is the entry that follows it. Lookups ignore letter case. The list is not where
// media paths are taken from. User-interface thread.

#include <bitset>
#include <string>
#include <vector>

#include "foundation/rtl/string_list.h"

namespace zel {

// A set of 8-bit characters.
using TSysCharSet = std::bitset<256>;

class TCmdLine : public TStringList {
 public:
  // The process's own arguments (argument 0, the program, is not taken).
  TCmdLine();
  // The given arguments, for code that has its argument vector at hand, and for tests.
  explicit TCmdLine(std::vector<std::string> Arguments);

  bool FindSwitch(const std::string& aSwitch) const { return FindSwitchIndex(aSwitch) >= 0; }
  // Index of the first entry equal to aSwitch ignoring case, or -1.
  int FindSwitchIndex(const std::string& aSwitch) const;
  // The entry after the first one equal to Switch; empty when none or when it is the last.
  std::string GetSwitchParam(const std::string& Switch) const;

  const TSysCharSet& SwitchChars() const { return FSwitchChars; }
  // Parses the arguments again with the new set, dropping entries added since.
  void SetSwitchChars(const TSysCharSet& value);
  static TSysCharSet DefaultSwitchChars();  // '-', '/', '='

  // The process's arguments after argument 0, from /proc/self/cmdline.
  static std::vector<std::string> ProcessArguments();

 private:
  void ParseCommandLine();

  TSysCharSet FSwitchChars;
  std::vector<std::string> FArguments;
  bool FFromProcess;
};

// A switch of the command line or of a forwarded line: an entry beginning with "-". Anything
// else is a media entry.
bool IsSwitch(const std::string& argument);

// A media entry of the command line, or of a line handed over to a running player, as the
// player keeps it: a path relative to the folder the user typed it in (workingFolder) made
// absolute, without "." steps, and with each ".." step taken through the file system where
// the folder before it exists (the parent of where a linked folder leads, as the shell opens
// it), by the text where it does not; so that a playlist or the last files stored with it
// load again from any folder. An address ("scheme://...") and an empty entry stay as they are.
std::string WholeCommandLinePath(const std::string& entry, const std::string& workingFolder);

}  // namespace zel
