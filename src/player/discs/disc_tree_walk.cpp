/*
 * Steps through the title tree backwards, finds its first playable title, and makes texts and keys
 * for disc nodes. DiscNodeFacts copies what the texts need out of the model, so DiscToolTipText
 * and DiscHintText work on a plain struct; both ask IsNumbered whether a title carries a number.
 * TitleKey and TitleLogName share TitleKeyParts, which tells the two kinds of title apart and asks
 * the label function for the volume. By default that is VolumeLabelOf, which reads the Linux mount
 * table and the by-label links anew at each call.
 */
#include "player/discs/disc_tree_walk.h"

#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/dscr_hd_list.h"
#include "bluray/dscr_hd_playlist_wrapper.h"
#include "bluray/vsc_hd_playlist.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"
#include "dvd/vsc_dvd_vtst.h"
#include "foundation/localiser.h"
#include "foundation/various_utils.h"
#include "player/discs/disc_tree_model.h"
#include "player/playlist/title_tree_model.h"
#include "player/playlist/title_tree_walk.h"

namespace zel {

namespace {

std::string Escaped(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// Episodes, clips and bonuses are numbered by their place in their list, unless their kind
// text already ends in their own number ("Bonus 2", as the disc's candidates name themselves):
// a second number would read "Bonus 2 2".
bool IsNumbered(const TDscrBasePlaylistWrapper& title) {
  const std::string& text = title.KindSetToText;
  size_t digits = text.size();
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  // For "Bonus 2" the scan stops at 6 and the character before is a blank, so the text counts as
  // numbered. "Clip2" has no blank before its digit and still gets a number.
  const bool numberedText = digits < text.size() && digits > 0 && text[digits - 1] == ' ';
  return !numberedText && (title.KindSet.Contains(v2pkEpisode) || title.KindSet.Contains(v2pkAvchdClip) ||
                           title.KindSet.Contains(v2pkBonus));
}

// Escaped bytes in a name: "\\xHH" (hexadecimal, /dev/disk/by-label) or "\\OOO" (octal,
// /proc/self/mountinfo).
std::string Unescaped(const std::string& name, bool hex) {
  std::string out;
  const size_t width = 4;  // the backslash and three characters
  for (size_t i = 0; i < name.size(); ++i) {
    // An escape cut short by the end of the name is copied as it stands, as is a backslash without
    // valid digits after it.
    if (name[i] == '\\' && i + width <= name.size()) {
      const std::string digits = hex ? name.substr(i + 2, 2) : name.substr(i + 1, 3);
      const bool marked = !hex || name[i + 1] == 'x';
      const char* allowed = hex ? "0123456789abcdefABCDEF" : "01234567";
      if (marked && digits.find_first_not_of(allowed) == std::string::npos) {
        // The digits were checked above, so stoi cannot throw. Octal "\040" and hexadecimal "\x20"
        // both give 32, a blank.
        out += char(std::stoi(digits, nullptr, hex ? 16 : 8));
        // Skips three characters; the loop's own step passes the fourth.
        i += width - 1;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

}  // namespace

QModelIndex PreviousNodeInTree(const QModelIndex& node) {
  if (!node.isValid()) return {};
  const QModelIndex first = node.siblingAtColumn(0);
  // For the first row this asks for row -1, which the model answers with an invalid index, and the
  // walk goes up instead.
  const QModelIndex before = first.siblingAtRow(first.row() - 1);
  // Forwards, the last node met in the previous sibling's subtree is its deepest last one, so
  // backwards it comes first.
  if (before.isValid()) return DeepestLastChild(before);
  // Going up ends at the lists: the disc node lies before every title.
  const QModelIndex parent = first.parent();
  return NodeLevel(parent) >= 1 ? parent : QModelIndex();
}

QModelIndex PreviousPlayableTitle(const TTitleTreeModel& model, const QModelIndex& node) {
  for (QModelIndex n = PreviousNodeInTree(node); n.isValid(); n = PreviousNodeInTree(n))
    if (NodeLevel(n) >= 2 && model.IsPlayable(n)) return n;
  return {};
}

QModelIndex FirstPlayableTitleInTree(const TTitleTreeModel& model) {
  const QModelIndex disc = model.index(0, 0);
  for (QModelIndex n = NextNodeInTree(disc); n.isValid(); n = NextNodeInTree(n))
    if (NodeLevel(n) >= 2 && model.IsPlayable(n)) return n;
  return {};
}

TDiscNodeFacts DiscNodeFacts(const TDiscTreeModel& model, const QModelIndex& node) {
  TDiscNodeFacts facts;
  // Either column of a row gives the same facts. An invalid node stays invalid and keeps Level at
  // -1, for which both texts are empty.
  const QModelIndex n = node.siblingAtColumn(0);
  facts.Level = model.Level(n);
  if (facts.Level < 0) return facts;
  facts.Position = n.row() + 1;
  // List and Title are borrowed from the model's nodes, so the facts must not be kept beyond the
  // disc they came from.
  facts.List = model.Category(n);
  facts.Title = model.Title(n);
  if (facts.Level == TDiscTreeModel::lvRoot) facts.DiscName = model.DiscName();
  return facts;
}

std::string DiscToolTipText(const TDiscNodeFacts& node, const std::string& prefix) {
  if (node.Level < 0) return {};
  if (node.Level == 0) return prefix + node.DiscName;
  if (node.List) return prefix + node.List->KindSetToText();
  if (!node.Title) return {};
  std::string text = prefix + node.Title->KindSetToText;
  // A clip marked as unnumbered keeps its number for the hint only.
  const bool numbered = IsNumbered(*node.Title) && !(node.Title->KindSet.Contains(v2pkAvchdClip) &&
                                                     node.Title->KindSet.Contains(v2pkNoNumber));
  // Deeper nodes get no number here, as their position counts within their parent title. The third
  // title of a list has row 2 and Position 3.
  if (node.Level == 2 && numbered) text += " " + std::to_string(node.Position);
  return text;
}

std::string DiscHintText(const TDiscNodeFacts& node, const std::string& prefix) {
  if (node.Level < 0) return {};
  if (node.Level == 0) return Escaped(node.DiscName);
  if (node.List) return Escaped(node.List->KindSetToText());
  if (!node.Title) return {};
  const TDscrBasePlaylistWrapper& title = *node.Title;
  // A grouping dummy gets its kind text alone, with no prefix, length or resolution.
  if (title.isDummy()) return Escaped(title.KindSetToText);
  // Unlike the plain text, the hint adds the number at any title level and for clips marked
  // v2pkNoNumber.
  const std::string number = IsNumbered(title) ? " " + std::to_string(node.Position) : std::string();
  // The values are escaped before they enter the patterns, so a "<" in a name shows as text while
  // the pattern's own markup still works.
  return FormatNamed(TranslateInCodeString("{Entry,nbr}<B><FONT size=\"10\"> {Entry}{nbr}</FONT></B>"),
                     {Escaped(prefix + title.KindSetToText), number}) +
         "<HR><BR>" +
         FormatNamed(TranslateInCodeString("{nPl} <b>Length</B>: {nPl}"),
                     {Escaped(title.GetDurationToString())}) +
         "<br>" +
         FormatNamed(TranslateInCodeString("{nPl} <b>Resolution</B>: {nPl}"),
                     {Escaped(title.GetVideoFormatToString())});
}

// Finds the mount that holds path, then its device, then the by-label link that leads to the same
// device. File system errors go to ec and end in an empty label, not an exception.
std::string VolumeLabelOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links are resolved first, because the prefix test below must compare real locations; a path
  // that does not fully exist is accepted too.
  const std::string where = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  // The mount holding the path: the longest mount point that is a prefix of it.
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, device, best;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    // The table writes a blank in a mount point as "\040", so the fields can be split at blanks
    // first and decoded after.
    point = Unescaped(point, false);
    // The number of optional fields before the dash varies, so type and source are found from the
    // dash and not by counting.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    // The character after the prefix must be a slash: "/mnt/disc" holds "/mnt/disc/BDMV" but not
    // "/mnt/disc2".
    const bool inside = where == point || point == "/" ||
                        (where.compare(0, point.size(), point) == 0 && where.size() > point.size() &&
                         where[point.size()] == '/');
    // With >= the later line wins when two mounts share one point.
    if (inside && point.size() >= best.size()) {
      best = point;
      device = Unescaped(source, false);
    }
  }
  // Sources such as "tmpfs" name no device file and so have no label.
  if (device.empty() || device.front() != '/') return {};
  const fs::path labels("/dev/disk/by-label");
  const fs::path target = fs::weakly_canonical(device, ec);
  // If the directory cannot be opened, ec is set and the loop has no entries.
  for (const fs::directory_entry& e : fs::directory_iterator(labels, ec))
    if (fs::weakly_canonical(e.path(), ec) == target) return Unescaped(e.path().filename().string(), true);
  return {};
}

namespace {

// A title's label and the rest of its key, apart; false for a grouping dummy or an empty title.
bool TitleKeyParts(const TDscrBasePlaylistWrapper& title, const TVolumeLabelFn& label, std::string& volume,
                   std::string& rest) {
  if (title.isDummy()) return false;
  if (const auto* hd = dynamic_cast<const TDscrHdPlaylistWrapper*>(&title)) {
    if (!hd->Playlist()) return false;
    rest = hd->Playlist()->PlaylistPath;
    volume = label(rest);
    return true;
  }
  if (const auto* dvd = dynamic_cast<const TDscrDvdPlaylistWrapper*>(&title)) {
    const TVscDvdVtst* t = dvd->Playlist();
    if (!t) return false;
    const std::string source = t->ProjectSourcePath();
    volume = label(source);
    // Titles can share source and IFO; without the number and the angle, two angles of one chain
    // would get the same key.
    rest = source + ", " + t->PhysicalSourcePath + ", " + std::to_string(t->LittleIndex) + ", " +
           std::to_string(int(t->Angle));
    return true;
  }
  return false;
}

}  // namespace

std::string TitleKey(const TDscrBasePlaylistWrapper& title, const TVolumeLabelFn& label) {
  std::string volume, rest;
  // An empty label still leaves the ", " in front. Resume points are kept under this text, so
  // changing its form would cut titles off from those already stored.
  return TitleKeyParts(title, label, volume, rest) ? volume + ", " + rest : std::string();
}

std::string TitleLogName(const TDscrBasePlaylistWrapper& title, const TVolumeLabelFn& label) {
  std::string volume, rest;
  if (!TitleKeyParts(title, label, volume, rest)) return {};
  // The discriminator names a clip played without a playlist of its own "playlist.<clip>".
  static constexpr std::string_view kStandIn = "playlist.";
  // "playlist.00012.m2ts" becomes "00012.m2ts". The label was already looked up with the full
  // text.
  if (rest.compare(0, kStandIn.size(), kStandIn) == 0) rest.erase(0, kStandIn.size());
  return volume.empty() ? rest : volume + ", " + rest;
}

}  // namespace zel
