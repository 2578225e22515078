/*
 * Reads, edits and writes a list of default applications by MIME type, keeping comments and
 * unrecognised lines as they were. Parsing splits the text into groups of lines, each with its raw
 * text and, for an entry, a trimmed key and value. Lookups use the key and value but writing uses
 * only the raw text, so an edit must set all three. Edits stay in memory until the list is saved.
 */
#include "player/desktop/mime_apps_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/rtl/atomic_file.h"

namespace zel {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Without a semicolon the whole value is taken; "a.desktop;b.desktop" gives "a.desktop", and
// ";b.desktop" gives an empty string.
std::string FirstApplication(std::string_view value) {
  const size_t semi = value.find(';');
  return std::string(Trim(value.substr(0, semi)));
}

// Works on a local list, so refused text leaves this object empty, never half filled.
bool TMimeAppsList::Parse(std::string_view text) {
  FGroups.clear();
  if (text.size() > kMaxFileSize || text.find('\0') != std::string_view::npos) return false;
  // The first group is nameless and takes the lines before any header; a size of 1 therefore means
  // no header was seen yet.
  std::vector<TGroup> groups(1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end - pos > kMaxLineLength) return false;
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    TLine line{std::string(raw), {}, {}};
    const std::string_view t = Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      groups.push_back(TGroup{std::string(t.substr(1, t.size() - 2)), {}});
      groups.back().Lines.push_back(std::move(line));
      continue;
    }
    if (!t.empty() && t.front() != '#') {
      const size_t eq = t.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        if (groups.size() == 1) return false;  // a key outside any group
        // "video/mp4 = a.desktop;" gives key "video/mp4" and value "a.desktop;", while the raw
        // line keeps its spaces.
        line.Key = std::string(Trim(t.substr(0, eq)));
        line.Value = std::string(Trim(t.substr(eq + 1)));
      }
    }
    groups.back().Lines.push_back(std::move(line));
  }
  FGroups = std::move(groups);
  return true;
}

std::string TMimeAppsList::Text() const {
  // A last line that had no newline gains one here.
  std::string out;
  for (const TGroup& g : FGroups)
    for (const TLine& l : g.Lines) {
      out += l.Raw;
      out += '\n';
    }
  return out;
}

bool TMimeAppsList::LoadFromFile(const std::string& fileName) {
  FGroups.clear();
  std::error_code ec;
  const auto size = std::filesystem::file_size(fileName, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

bool TMimeAppsList::SaveToFile(const std::string& fileName) const {
  // Replaced whole: a link planted at its name is replaced, never written through.
  return ReplaceFileAtomically(fileName, Text(), nullptr, {}, faDocument) == 0;
}

TMimeAppsList::TGroup* TMimeAppsList::FindGroup(std::string_view name) {
  // Where a group name is repeated, the first one is used.
  for (TGroup& g : FGroups)
    if (g.Name == name && !g.Lines.empty()) return &g;
  return nullptr;
}

const TMimeAppsList::TGroup* TMimeAppsList::FindGroup(std::string_view name) const {
  return const_cast<TMimeAppsList*>(this)->FindGroup(name);
}

std::string TMimeAppsList::DefaultValue(std::string_view mimeType) const {
  if (const TGroup* g = FindGroup(kDefaultGroup))
    for (const TLine& l : g->Lines)
      if (l.Key == mimeType) return l.Value;
  return {};
}

std::string TMimeAppsList::DefaultApplication(std::string_view mimeType) const {
  return FirstApplication(DefaultValue(mimeType));
}

void TMimeAppsList::SetDefaultValue(std::string_view mimeType, std::string_view value) {
  const std::string raw = std::string(mimeType) + "=" + std::string(value);
  TGroup* g = FindGroup(kDefaultGroup);
  if (!g) {
    // Keeps the first slot nameless, as parsing does.
    if (FGroups.empty()) FGroups.push_back(TGroup{});
    FGroups.push_back(TGroup{kDefaultGroup, {TLine{std::string("[") + kDefaultGroup + "]", {}, {}}}});
    g = &FGroups.back();
  }
  for (TLine& l : g->Lines)
    if (l.Key == mimeType) {
      l = TLine{raw, std::string(mimeType), std::string(value)};
      return;
    }
  // After the group's last key line, so trailing blank lines stay between the groups.
  size_t at = g->Lines.size();
  while (at > 1 && g->Lines[at - 1].Key.empty()) --at;
  // With a header, one entry and a blank line, the position falls from 3 to 2, before the blank;
  // it never passes the header at 0.
  g->Lines.insert(g->Lines.begin() + static_cast<std::ptrdiff_t>(at),
                  TLine{raw, std::string(mimeType), std::string(value)});
}

// Erases repeated entries too, since a lookup would otherwise find the next one.
void TMimeAppsList::RemoveDefault(std::string_view mimeType) {
  if (TGroup* g = FindGroup(kDefaultGroup))
    std::erase_if(g->Lines, [&](const TLine& l) { return l.Key == mimeType; });
}

}  // namespace zel
