/*
 * Turns the program's arguments into a flat list of strings in which a switch's parameter is the
 * entry after its name. ParseCommandLine rebuilds that list from the kept arguments, or from /proc
 * for the process's own, and the lookup methods then search it. "-Vol=50" becomes "Vol" and "50",
 * so GetSwitchParam("vol") gives "50". Two free functions work on single raw arguments, without
 * the list.
 */
#include "player/desktop/cmd_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/file_utils.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {
// A parameter after "=" keeps at most this many characters.
constexpr size_t kMaxParamLength = 255;
// /proc/self/cmdline is bounded by the kernel's argument limit; read no more than this.
constexpr size_t kMaxCmdLineBytes = 16 << 20;

// A stray continuation byte counts as length 1, so a scan over malformed text still moves forward.
size_t SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The first n characters (code points) of UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i)
    pos += SequenceLength(static_cast<unsigned char>(text[pos]));
  // A sequence cut off at the end of the text can carry pos past it, hence the limit.
  return text.substr(0, std::min(pos, text.size()));
}

// The code point text starts with and its length in bytes (a stray byte stands for itself).
uint32_t FirstCodePoint(const std::string& text, size_t& length) {
  // The text must not be empty; ParseCommandLine checks that before calling.
  const auto lead = static_cast<unsigned char>(text[0]);
  length = std::min(SequenceLength(lead), text.size());
  if (length == 1) return lead;
  // The mask keeps the lead byte's payload bits. For C3 A9 the length is 2 and the mask 0x1F,
  // giving 3, and then 3 * 64 + 0x29 = 0xE9.
  uint32_t cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}
}  // namespace

TCmdLine::TCmdLine() : FSwitchChars(DefaultSwitchChars()), FFromProcess(true) {
  SetDuplicates(dupAccept);
  ParseCommandLine();
}

TCmdLine::TCmdLine(std::vector<std::string> Arguments)
    : FSwitchChars(DefaultSwitchChars()), FArguments(std::move(Arguments)), FFromProcess(false) {
  SetDuplicates(dupAccept);
  ParseCommandLine();
}

TSysCharSet TCmdLine::DefaultSwitchChars() {
  TSysCharSet s;
  s.set('-');
  s.set('/');
  s.set('=');
  return s;
}

std::vector<std::string> TCmdLine::ProcessArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all;
  char buf[4096];
  while (f && all.size() < kMaxCmdLineBytes) {
    f.read(buf, sizeof buf);
    // The last read usually comes up short and ends the loop, but gcount still tells how many
    // bytes it delivered.
    all.append(buf, static_cast<size_t>(f.gcount()));
  }
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    // Each argument ends in a zero byte, so spaces inside one survive; an empty argument gives an
    // empty string, which the first parsing pass drops.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

void TCmdLine::SetSwitchChars(const TSysCharSet& value) {
  // The entries have already lost their old switch characters, so the list is built anew from the
  // arguments. Changes made to the list by hand are lost.
  FSwitchChars = value;
  ParseCommandLine();
}

// Pass the name without its switch character, as the entries are stored. Case is ignored for ASCII
// letters only, and the first match wins.
int TCmdLine::FindSwitchIndex(const std::string& aSwitch) const {
  const std::string wanted = AsciiLowerCase(aSwitch);
  for (int i = 0; i < Count(); ++i)
    if (AsciiLowerCase(Get(i)) == wanted) return i;
  return -1;
}

std::string TCmdLine::GetSwitchParam(const std::string& Switch) const {
  const int i = FindSwitchIndex(Switch);
  // The next entry is returned whatever it is: after "-a -b" the parameter of "a" is "b". A
  // missing switch, or one in last place, gives an empty text.
  return i >= 0 && i + 1 < Count() ? Get(i + 1) : std::string();
}

void TCmdLine::ParseCommandLine() {
  Clear();
  if (FFromProcess) FArguments = ProcessArguments();
  for (const std::string& a : FArguments) Add(a);
  // First pass: drop empty arguments, split "name=value" into two entries.
  int j = 0;
  while (j < Count()) {
    const std::string t(TrimSpaceAndControl(Get(j)));
    const size_t eq = t.find('=');
    if (t.empty()) {
      Delete(j);
    } else if (eq != std::string::npos && eq > 0) {
      Put(j, t.substr(0, eq));
      Insert(j + 1, FirstCharacters(t.substr(eq + 1), kMaxParamLength));
      // Steps over the parameter, so "a=b=c" gives "a" and "b=c", and the empty parameter of "a="
      // keeps its place.
      j += 2;
    } else {
      ++j;
    }
  }
  // Second pass: trim, and drop one switch character.
  for (int i = 0; i < Count(); ++i) {
    std::string t(TrimSpaceAndControl(Get(i)));
    if (!t.empty()) {
      size_t length = 0;
      const uint32_t first = FirstCodePoint(t, length);
      // The set is indexed by code point and only consulted below 256. Erasing length bytes
      // removes a two-byte character whole. Only one character goes, so "--full" becomes "-full".
      if (first < 256 && FSwitchChars.test(first)) t.erase(0, length);
    }
    Put(i, t);
  }
}

bool IsSwitch(const std::string& argument) {
  // Only "-" counts here, not "/", so an absolute path is not taken for a switch.
  return !argument.empty() && argument[0] == '-';
}

std::string WholeCommandLinePath(const std::string& entry, const std::string& workingFolder) {
  if (entry.empty() || entry.find("://") != std::string::npos) return entry;
  std::string whole = entry;
  if (whole[0] != '/') {
    std::string folder = workingFolder;
    if (folder.empty() || folder[0] != '/') {
      std::error_code ec;
      const std::string current = std::filesystem::current_path(ec).string();
      // A relative working folder is itself taken from the current one: "a.mp3" with folder
      // "music" in "/home/u" becomes "/home/u/music/a.mp3".
      folder = folder.empty() ? current : current + "/" + folder;
    }
    whole = folder + "/" + entry;
  }
  return WholeAbsolutePath(whole);
}

}  // namespace zel
