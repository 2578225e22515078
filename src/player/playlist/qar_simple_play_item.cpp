#include "player/playlist/qar_simple_play_item.h"

#include <atomic>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "foundation/file_utils.h"
#include "foundation/localiser.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/various_utils.h"
#include "player/common/shown_text.h"
#include "player/tags/base_tag_frame.h"
#include "streams/zel_file_stream.h"

namespace zel {
namespace {

constexpr std::array<const char*, 5> kKindNames = {"mkUnknown", "mkVideo", "mkAudio", "mkDownloader",
                                                   "mkNone"};
constexpr std::array<std::string_view, 15> kAudioExtensions = {".MP3",  ".FLAC", ".M4A", ".MP1", ".MP2",
                                                               ".MPGA", ".MPA",  ".AAC", ".WAV", ".WAVE",
                                                               ".WMA",  ".AC3",  ".DTS", ".APE", ".MKA"};

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The frames the item reads, by ID3v2 frame ID, with the field name of the ID3v1 block that
// stands in when the file has no ID3v2 frame of that kind.
enum ETagRole { trTitle, trArtist, trAlbum, trTrack, trCount };
struct TTagRoleRow {
  const char* Id;
  const char* V1Name;
};
constexpr std::array<TTagRoleRow, trCount> kTagRoles = {{
    {"TIT2", "Title"},
    {"TPE1", "Artist"},
    {"TALB", "Album"},
    {"TRCK", "Track"},
}};

// The last frame of each role with a text, an ID3v2 frame ahead of an ID3v1 field.
std::array<std::shared_ptr<ITagFrame>, trCount> RoleFrames(const TTaggedMedia& tags) {
  std::array<std::shared_ptr<ITagFrame>, trCount> v2, v1;
  auto e = tags.GetEnumerator();
  while (e->MoveNext()) {
    std::shared_ptr<ITagFrame> f = e->GetCurrent();
    if (!f || f->value().empty()) continue;
    for (size_t r = 0; r < kTagRoles.size(); ++r) {
      if (f->match(kTagRoles[r].Id))
        v2[r] = f;
      else if (f->match(kTagRoles[r].V1Name))
        v1[r] = f;
    }
  }
  for (size_t r = 0; r < v2.size(); ++r)
    if (!v2[r]) v2[r] = v1[r];
  return v2;
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The first attached picture whose type number is type.
std::shared_ptr<ITagFrame> PictureFrame(const TTaggedMedia& tags, int type) {
  auto e = tags.GetEnumerator();
  while (e->MoveNext()) {
    std::shared_ptr<ITagFrame> f = e->GetCurrent();
    if (!f || !f->match("APIC")) continue;
    const TStringList& extra = f->extra();
    for (int i = 0; i < extra.Count(); ++i)
      if (extra[i].rfind("picture_type=", 0) == 0 && TBaseTagFrame::LineNumber(extra, i) == type) return f;
  }
  return nullptr;
}

}  // namespace

namespace {

QImage DecodeTagBytes(FrameDataType type, std::string_view bytes) {
  const char* format = nullptr;
  switch (type) {
    case DT_JPEG:
      format = "jpeg";
      break;
    case DT_PNG:
      format = "png";
      break;
    case DT_BMP:
      format = "bmp";
      break;
    default:
      return {};
  }
  if (bytes.empty()) return {};
  QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // A header claiming a huge picture is refused before its pixels are allocated.
  reader.setAllocationLimit(kMaxCoverPictureMegabytes);
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace

QImage DecodeTagImage(const ITagFrame& frame) {
  return DecodeTagBytes(frame.data_type(), frame.data_bytes());
}

QImage ReadTagImage(const std::string& path, const ITagFrame& frame) {
  const TDataPlace place = frame.data_place();
  if (place.Size == 0) return DecodeTagImage(frame);
  auto file = TZelFileStream::Create_to_read(path);
  std::string bytes;
  if (!file->Opened() || !ReadDataPlace(*file, place, kMaxCoverPictureFile, bytes)) return {};
  return DecodeTagBytes(frame.data_type(), bytes);
}

const char* MediaKindName(EMediaKind kind) {
  return size_t(kind) < kKindNames.size() ? kKindNames[kind] : kKindNames[mkUnknown];
}

bool MediaKindFromName(std::string_view name, EMediaKind& kind) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (name == kKindNames[i]) {
      kind = EMediaKind(i);
      return true;
    }
  return false;
}

bool IsAudioExtension(std::string_view path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

namespace {

// An absolute local path made whole as the command line's are (a ".." after a linked folder
// leaves the folder it leads to); anything else as it is.
std::string CleanedItemPath(const std::string& path) {
  return path.starts_with('/') ? WholeAbsolutePath(path) : path;
}

}  // namespace

namespace {

// A note of a tag reading error, as PrivateStr keeps it.
std::string TagFaultLine(const std::exception& e) {
  return "ID3 tags - " + ExceptionClassName(e) + " error raised, with message : " + e.what();
}

// The items whose tags are due, by their ticket: a reading's outcome finds its item, or none
// once the item is gone.
struct TDueItems {
  std::mutex Lock;
  std::unordered_map<uint64_t, TqarSimplePlayItem*> Items;  // borrowed; each leaves as it goes
  uint64_t LastTicket = 0;
};

TDueItems& DueItems() {
  static TDueItems* const due = new TDueItems;  // never freed: items may outlive static objects
  return *due;
}

}  // namespace

TItemTags ReadItemTags(const std::string& path) {
  TItemTags r;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return r;
  auto media = std::make_shared<TTaggedMedia>();
  try {
    media->parse_file(path);
  } catch (const std::exception& e) {
    r.Faults.push_back(TagFaultLine(e));
    media->Clear();  // as an untagged file
  }
  // A damaged block is read up to its damage and the other blocks in full; its fault is noted
  // as a raised error would be.
  for (const auto& fault : media->faults()) r.Faults.push_back(TagFaultLine(*fault));
  r.Media = std::move(media);
  return r;
}

void TqarSimplePlayItem::TDue::Clear() {
  Request = 0;
  if (Ticket == 0) return;
  TDueItems& due = DueItems();
  std::lock_guard lock(due.Lock);
  due.Items.erase(std::exchange(Ticket, 0));
}

void TqarSimplePlayItem::SetTagsDue(bool due) {
  FDue.Clear();
  if (!due) return;
  TDueItems& items = DueItems();
  std::lock_guard lock(items.Lock);
  FDue.Ticket = FDue.Request = ++items.LastTicket;
  items.Items.emplace(FDue.Ticket, this);
}

TqarSimplePlayItem* TqarSimplePlayItem::WithTagTicket(uint64_t ticket) {
  TDueItems& due = DueItems();
  std::lock_guard lock(due.Lock);
  const auto i = due.Items.find(ticket);
  return i == due.Items.end() ? nullptr : i->second;
}

void TqarSimplePlayItem::SetFullPathOnly(const std::string& value) {
  FFullPath = CleanedItemPath(value);
  SetTagsDue(false);
}

void TqarSimplePlayItem::SetFullPath(const std::string& value) {
  FFullPath = CleanedItemPath(value);
  FMediaTags.reset();
  SetTagsDue(true);
  FNameAtPath = name;
  FDurationAtPath = Duration;
  FLyricsAtPath = Lyrics;
  if (MediaKind == mkUnknown && IsAudioExtension(value)) MediaKind = mkAudio;
}

void TqarSimplePlayItem::ApplyTags(TItemTags tags) {
  SetTagsDue(false);
  // Once: a copy of the item, or a playlist read back, brings the note, and its tags read again
  // bring it again.
  for (const std::string& line : tags.Faults)
    if (std::find(PrivateStr.begin(), PrivateStr.end(), line) == PrivateStr.end()) PrivateStr.push_back(line);
  FMediaTags = std::move(tags.Media);
  // The last length and the last lyrics with a text.
  double length = 0;
  std::vector<std::string> lyrics;
  auto e = MediaTags().GetEnumerator();
  while (e->MoveNext()) {
    std::shared_ptr<ITagFrame> f = e->GetCurrent();
    if (!f) continue;
    if (f->match("TLEN")) {
      if (const int64_t ms = f->data_as_int64(); ms > 0) length = double(ms) / 1000.0;
    } else if (f->match("USLT")) {
      const TStringList& lines = f->extra();
      std::vector<std::string> read;
      bool any = false;
      for (int i = 0; i < lines.Count(); ++i) {
        read.push_back(lines[i]);
        any = any || !lines[i].empty();
      }
      if (any) lyrics = std::move(read);
    }
  }
  // What was set since the path stays, as it would had the tags been read then.
  if (length > 0 && Duration == FDurationAtPath) Duration = length;
  if (!lyrics.empty() && Lyrics == FLyricsAtPath) Lyrics = std::move(lyrics);
  if (const std::shared_ptr<ITagFrame> title = RoleFrames(MediaTags())[trTitle]; title && name == FNameAtPath)
    name = title->value();
  FNameAtPath = {};  // nothing more to fill
  FLyricsAtPath = {};
}

std::string TqarSimplePlayItem::GetToolTip() const {
  const std::shared_ptr<ITagFrame> artist = RoleFrames(MediaTags())[trArtist];
  return ShortenedForDisplay(artist ? artist->value() + " - " + name : name);
}

std::string TqarSimplePlayItem::GetHtmlHint(const std::string& prefix) const {
  // Every text from the file is shortened: a hint shows a line of each, not a megabyte.
  std::string head =
      "<B><FONT size=\"10\">" + HtmlEscaped(prefix) + HtmlEscaped(ShortenedForDisplay(name)) + "</FONT></B>";
  std::string details;
  const auto roles = RoleFrames(MediaTags());
  // A field's name is the tag's English one (an ID3v2 frame's or an ID3v1 field's), which
  // the language in use translates; the reason of an error is FFmpeg's, and stays as it is.
  for (ETagRole r : {trArtist, trAlbum, trTrack})
    if (roles[r])
      details += HtmlEscaped(ShortenedForDisplay(
                     FormatNamed(TranslateInCodeString("{field, value}{field}: {value}"),
                                 {TranslateInCodeString(roles[r]->name()), roles[r]->value()}))) +
                 "<br>";
  const std::string file = FileNameOf(FFullPath);
  if (!file.empty() && file != name)
    details += HtmlEscaped(
        FormatNamed(TranslateInCodeString("{name}File name: {name}"), {ShortenedForDisplay(file)}));
  if (!FailReason.empty()) {
    if (!details.empty() && details.compare(details.size() - 4, 4, "<br>") != 0) details += "<br>";
    details += HtmlEscaped(
        FormatNamed(TranslateInCodeString("{reason}Error: {reason}"), {ShortenedForDisplay(FailReason)}));
  }
  return details.empty() ? head : head + "<HR><BR>" + details;
}

const TTaggedMedia& TqarSimplePlayItem::MediaTags() const {
  static const TTaggedMedia untagged;
  return FMediaTags ? *FMediaTags : untagged;
}

bool TqarSimplePlayItem::HasMainImage() const {
  return PictureFrame(MediaTags(), kFrontCoverPicture) != nullptr;
}

bool TqarSimplePlayItem::HasIconImage() const {
  return PictureFrame(MediaTags(), kIconPicture) != nullptr;
}

std::shared_ptr<ITagFrame> TqarSimplePlayItem::MainPictureFrame() const {
  if (auto f = PictureFrame(MediaTags(), kFrontCoverPicture)) return f;
  return PictureFrame(MediaTags(), kIconPicture);
}

QImage TqarSimplePlayItem::GetMainImage() const {
  const auto f = MainPictureFrame();
  return f ? ReadTagImage(FFullPath, *f) : QImage();
}

QImage TqarSimplePlayItem::GetIconImage() const {
  const auto f = PictureFrame(MediaTags(), kIconPicture);
  return f ? ReadTagImage(FFullPath, *f) : QImage();
}

void TqarSimplePlayItem::AssignTo(TqarSimplePlayItem& dest) const {
  dest.Corrupted = Corrupted;
  dest.MediaKind = MediaKind;
  dest.name = name;
  dest.Duration = Duration;
  dest.PrivateStr = PrivateStr;
  dest.FFullPath = FFullPath;
  dest.FMediaTags = FMediaTags;
  dest.SetTagsDue(FDue.Ticket != 0);
  dest.FNameAtPath = FNameAtPath;
  dest.FDurationAtPath = FDurationAtPath;
  dest.FLyricsAtPath = FLyricsAtPath;
  dest.Lyrics = Lyrics;
  dest.SttFiles = SttFiles;
}

uint64_t TqarSmplItmCollection::NextRevision() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TqarSimplePlayItem& TqarSmplItmCollection::Add() {
  Changed();
  FItems.push_back(std::make_unique<TqarSimplePlayItem>());
  return *FItems.back();
}

TqarSimplePlayItem& TqarSmplItmCollection::Add(const std::string& iName, const std::string& iFullPath,
                                               double iDuration) {
  TqarSimplePlayItem& item = Add();
  item.name = iName;
  item.Duration = iDuration;
  item.SetFullPath(iFullPath);
  return item;
}

TqarSimplePlayItem& TqarSmplItmCollection::FastAdd(const std::string& iName, const std::string& iFullPath,
                                                   double iDuration) {
  TqarSimplePlayItem& item = Add();
  item.name = iName;
  item.Duration = iDuration;
  item.SetFullPathOnly(iFullPath);
  return item;
}

TqarSimplePlayItem& TqarSmplItmCollection::InsertItem(int index, const std::string& iName,
                                                      EMediaKind iMediaKind, double iDuration,
                                                      const std::string& iFullPath) {
  Add(iName, iFullPath, iDuration).MediaKind = iMediaKind;
  auto item = std::move(FItems.back());
  FItems.pop_back();
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, std::move(item));
  return *FItems[size_t(index)];
}

void TqarSmplItmCollection::Move(int from, int to) {
  if (from == to) return;
  Changed();
  auto item = std::move(FItems.at(size_t(from)));
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + std::clamp(to, 0, Count()), std::move(item));
}

void TqarSmplItmCollection::AssignTo(TqarSmplItmCollection& dest) const {
  if (&dest == this) return;
  dest.Clear();
  for (auto& item : FItems) item->AssignTo(dest.Add());
  dest.FSourceList = FSourceList;
}

}  // namespace zel
