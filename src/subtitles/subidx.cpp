/*
 * Parses the text index of a subtitle stream set in two stages over one cursor, then sorts and
 * searches the result by time. The header stage reads settings until it meets a stream key and
 * puts the cursor back in front of it, so that the stream stage can read that key again. The
 * stream stage appends streams and their time and position entries in text order. Searching by
 * time relies on ascending timestamps, so the entry list has to be sorted first.
 */
#include "subtitles/subidx.h"

#include <algorithm>
#include <cstring>

#include "foundation/rtl/text_utils.h"

namespace zel {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Letters beyond this length are consumed but not stored. Every key compared below is shorter, so
// a cut key cannot match one by accident.
constexpr size_t kMaxKeyLength = 32;

// A cursor over the index text. Every reader leaves the cursor on the character that failed.
struct TIdxText {
  // A reference to the caller's pointer: each reader moves the caller's cursor directly, and the
  // parsers can rewind by assigning to their own variable.
  const char*& p;
  const char* end;

  bool AtEnd() const { return p >= end; }
  // The end of the text reads as a zero character, which the text itself could also contain;
  // callers that must tell the two apart also ask AtEnd.
  char Peek() const { return p < end ? *p : '\0'; }

  void SkipComment() {
    while (p < end && !IsLineEnd(*p)) ++p;
  }
  // Blanks, ",", ":", "=", line ends and comments.
  void SkipSeparators() {
    while (p < end) {
      const char c = *p;
      if (IsBlank(c) || IsLineEnd(c) || c == ',' || c == ':' || c == '=')
        ++p;
      else if (c == '#' || c == ';')
        SkipComment();
      else
        break;
    }
  }
  // Blanks and "," only: the values of a list stay on their line.
  void SkipListSeparators() {
    while (p < end && (IsBlank(*p) || *p == ',')) ++p;
  }
  // Letters, blanks and "/" up to ":" or "," (consumed), lower-cased; false (an empty key) when
  // another character or the end comes first. Trailing blanks are not part of the key.
  bool ReadKey(std::string& key) {
    key.clear();
    while (p < end && (IsLetter(*p) || IsBlank(*p) || *p == '/')) {
      if (key.size() < kMaxKeyLength) key += Lower(*p);
      ++p;
    }
    while (!key.empty() && IsBlank(key.back())) key.pop_back();
    // The cursor has already passed the letters when this fails, so the parsers save its position
    // beforehand and restore it.
    if (p >= end || (*p != ':' && *p != ',') || key.empty()) {
      key.clear();
      return false;
    }
    ++p;
    return true;
  }

  // Tells whether a number may stop here. It rejects a number glued to other text, such as
  // "12abc", without consuming anything.
  bool IntegerEnds() const {
    const char c = Peek();
    return AtEnd() || IsLineEnd(c) || IsBlank(c) || c == '#' || c == ',' || c == ':';
  }
  // Optional sign, decimal digits; bounded to 32 bits.
  bool ReadInteger(int32_t& value) {
    SkipSeparators();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t v = 0;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
      v = v * 10 + (*p - '0');
      // Adding the sign flag admits one more negative value: 2147483648 passes after "-" and fails
      // otherwise. Testing at each digit also keeps v far from the 64-bit limit.
      if (v > int64_t{INT32_MAX} + negative) return false;
      ++p;
      ++digits;
    }
    if (digits == 0 || !IntegerEnds()) return false;
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
  }
  // Takes no sign, and the "%" must follow the digits directly: "50%" gives 50, while "50 %"
  // fails.
  bool ReadPercentage(int32_t& value) {
    SkipSeparators();
    int64_t v = 0;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return false;
      ++p;
      ++digits;
    }
    if (digits == 0 || Peek() != '%' || AtEnd()) return false;
    ++p;
    value = static_cast<int32_t>(v);
    return true;
  }
  // With skip_line_ends false the value must begin on the current line, which keeps a colour list
  // from taking its next value from the line below.
  bool ReadHex(uint32_t& value, bool skip_line_ends = true) {
    if (skip_line_ends)
      SkipSeparators();
    else
      SkipListSeparators();
    uint64_t v = 0;
    int digits = 0;
    for (int h; p < end && (h = HexDigitValue(*p)) >= 0; ++p, ++digits) {
      v = v * 16 + static_cast<uint64_t>(h);
      // The value is bounded, not the digit count, so extra leading zeros are accepted.
      if (v > UINT32_MAX) return false;
    }
    const char c = Peek();
    if (digits == 0 || !(AtEnd() || IsLineEnd(c) || IsBlank(c) || c == '#' || c == ',')) return false;
    value = static_cast<uint32_t>(v);
    return true;
  }
  // Letters and digits (possibly none).
  void ReadWord(std::string& word) {
    SkipSeparators();
    word.clear();
    while (p < end && (IsLetter(*p) || IsDigit(*p))) {
      // Characters past the limit are dropped but still consumed, so the cursor ends behind the
      // whole word.
      if (word.size() < 256) word += *p;
      ++p;
    }
  }
  bool ReadUpperWord(std::string& word) {
    ReadWord(word);
    for (char& c : word) c = Upper(c);
    return !word.empty();
  }
  bool ReadOnOff(bool& value) {
    const char* start = p;
    std::string w;
    ReadUpperWord(w);
    if (w == "ON" || w == "OFF") {
      value = w == "ON";
      return true;
    }
    // Rewinds over the word that was neither ON nor OFF, then passes the separators again, so the
    // cursor stands on the start of that word.
    p = start;
    SkipSeparators();
    return false;
  }
  // Neither skips separators nor checks what follows. ReadSize and ReadTime depend on this to
  // match the joining characters themselves, with no blanks between the parts.
  bool ReadUnsigned(int32_t& value) {
    int64_t v = 0;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return false;
      ++p;
      ++digits;
    }
    value = static_cast<int32_t>(v);
    return digits > 0;
  }
  // Reads sizes such as "720x576"; a zero on either side fails.
  bool ReadSize(int32_t& w, int32_t& h) {
    SkipSeparators();
    if (!ReadUnsigned(w)) return false;
    if (AtEnd() || (*p != 'x' && *p != 'X' && *p != '*')) return false;
    ++p;
    if (!ReadUnsigned(h)) return false;
    return w != 0 && h != 0 && IntegerEnds();
  }
  // [-]h:m:s:ms in milliseconds; a sign applies to the whole time.
  bool ReadTime(int64_t& ms) {
    SkipSeparators();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int32_t part[4];
    static constexpr int32_t kLimit[4] = {100, 60, 60, 1000};
    for (int i = 0; i < 4; ++i) {
      if (i > 0) {
        if (Peek() != ':' || AtEnd()) return false;
        ++p;
      }
      if (!ReadUnsigned(part[i]) || part[i] >= kLimit[i]) return false;
    }
    if (!IntegerEnds()) return false;
    // For example, 01:02:03:004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004. The last part
    // is a plain count of milliseconds, so "5" there means 5 ms.
    ms = ((int64_t{part[0]} * 60 + part[1]) * 60 + part[2]) * 1000 + part[3];
    if (negative) ms = -ms;
    return true;
  }
};

bool IsStreamKey(const std::string& key) {
  return key == "id" || key == "index" || key == "alt" || key == "timestamp" || key == "filepos";
}

// Expects ON or OFF, the word AT, then the horizontal and the vertical place, in any letter case.
// align_on is already stored when a later word fails.
bool ReadAlign(TIdxText& t, Tsubidx_header& h) {
  if (!t.ReadOnOff(h.align_on)) return false;
  std::string w;
  if (!t.ReadUpperWord(w) || w != "AT") return false;
  static const char* const kHorizontal[] = {"LEFT", "CENTER", "RIGHT"};
  static const char* const kVertical[] = {"TOP", "CENTER", "BOTTOM"};
  int hpos = -1, vpos = -1;
  t.ReadUpperWord(w);
  for (int i = 0; i < 3; ++i)
    if (w == kHorizontal[i]) hpos = i;
  t.ReadUpperWord(w);
  for (int i = 0; i < 3; ++i)
    if (w == kVertical[i]) vpos = i;
  if (hpos < 0 || vpos < 0) return false;
  // Numbers a 3 by 3 grid row by row from the top left: LEFT TOP is 0, CENTER BOTTOM is 1 + 3 * 2
  // = 7.
  h.align_position = static_cast<uint8_t>(hpos + 3 * vpos);
  return true;
}

// Colours of a list on the rest of the line; answers how many were read, -1 on a bad value.
int ReadColorList(TIdxText& t, uint32_t* colors, int count) {
  t.SkipListSeparators();
  int n = 0;
  while (n < count) {
    t.SkipListSeparators();
    const char c = t.Peek();
    // A short list ends here without an error; the caller judges by the returned count whether it
    // was complete.
    if (t.AtEnd() || IsLineEnd(c) || c == '#' || c == ';') break;
    if (!t.ReadHex(colors[n], false)) return -1;
    ++n;
  }
  return n;
}

}  // namespace

// Handles settings in any order, a repeated one replacing the earlier value. A bad value leaves
// the cursor where reading failed, while an unknown key puts it back on the key.
bool parse_idx_header(Tsubidx_header& header, const char*& cursor, const char* end) {
  header = Tsubidx_header{};
  TIdxText t{cursor, end};
  bool result = false;
  std::string key;
  for (;;) {
    t.SkipSeparators();
    // Text that ends within the header counts as good once at least one setting was read; the size
    // and palette are not required on this path.
    if (t.AtEnd()) return result;
    const char* key_start = cursor;
    if (!t.ReadKey(key)) {
      cursor = key_start;
      return header.palette_present && header.size_width != 0 && header.size_height != 0;
    }
    if (IsStreamKey(key)) {
      cursor = key_start;
      const bool colored = std::any_of(std::begin(header.palette), std::end(header.palette),
                                       [](uint32_t c) { return c != 0; });
      // When streams follow, the header needs a size and at least one palette colour that is not
      // zero. A palette of 16 zeros sets palette_present but fails here.
      return header.size_width != 0 && header.size_height != 0 && colored;
    }
    bool ok;
    if (key == "size") {
      ok = t.ReadSize(header.size_width, header.size_height);
    } else if (key == "org") {
      ok = t.ReadInteger(header.org_x) && t.ReadInteger(header.org_y);
    } else if (key == "scale") {
      ok = t.ReadPercentage(header.scale_x) && t.ReadPercentage(header.scale_y);
    } else if (key == "alpha") {
      ok = t.ReadPercentage(header.alpha);
    } else if (key == "smooth") {
      ok = t.ReadOnOff(header.smooth);
    } else if (key == "fadein/out") {
      ok = t.ReadInteger(header.fade_in) && t.ReadInteger(header.fade_out);
    } else if (key == "align") {
      ok = ReadAlign(t, header);
    } else if (key == "time offset") {
      ok = t.ReadInteger(header.time_offset);
    } else if (key == "forced subs") {
      ok = t.ReadOnOff(header.forced_subs);
    } else if (key == "palette") {
      const int n = ReadColorList(t, header.palette, 16);
      ok = n >= 0;
      // Fewer than 16 colours still parse, but the palette then does not count as present.
      header.palette_present = n == 16;
    } else if (key == "custom colors") {
      ok = t.ReadOnOff(header.custom_colors);
    } else if (key == "tridx") {
      ok = t.ReadHex(header.tridx);
    } else if (key == "colors") {
      ok = ReadColorList(t, header.colors, 4) >= 0;
    } else if (key == "langidx") {
      ok = t.ReadInteger(header.langidx);
    } else {
      cursor = key_start;
      return false;
    }
    if (!ok) return false;
    result = true;
  }
}

// Each stream starts with "id", and the keys after it apply to that stream until the next "id". On
// failure, the streams and entries read so far stay in the lists.
bool parse_idx_streams(const char*& cursor, const char* end, Tsubidx_entrylist& entries,
                       tsubidx_streamlist& streams) {
  TIdxText t{cursor, end};
  Tsubidx_stream* current = nullptr;
  int64_t timestamp = 0;
  std::string key;
  for (;;) {
    t.SkipSeparators();
    if (t.AtEnd()) return true;
    const char* key_start = cursor;
    if (!t.ReadKey(key)) {
      cursor = key_start;
      return false;
    }
    if (key == "id") {
      current = streams.add();
      t.ReadWord(current->id);
      continue;
    }
    const bool known =
        key == "index" || key == "alt" || key == "delay" || key == "timestamp" || key == "filepos";
    // A stream key before the first "id" has no stream to go to and is refused like an unknown
    // key.
    if (!known || !current) {
      cursor = key_start;
      return false;
    }
    if (key == "index") {
      if (!t.ReadInteger(current->index)) return false;
    } else if (key == "alt") {
      t.ReadWord(current->alt);
    } else if (key == "delay") {
      if (!t.ReadTime(current->delay)) return false;
    } else if (key == "timestamp") {
      if (!t.ReadTime(timestamp)) return false;
      // The delay is added as the timestamp is read, so a delay line affects the timestamps after
      // it and not earlier ones. With a delay of -500 ms, 10000 becomes 9500.
      timestamp += current->delay;
    } else {
      uint32_t pos;
      if (!t.ReadHex(pos)) return false;
      // The position completes an entry, using the latest timestamp and the stream index known by
      // now. An "index" line therefore has to come before it, or the entry carries -1.
      entries.items.push_back({timestamp, pos, current->index});
      ++current->entry_count;
    }
  }
}

// ---- Lists ------------------------------------------------------------------------------------

tsubidx_streamlist::tsubidx_streamlist(Tsubidx_StreamClass stream_class)
    : FStreamClass(std::move(stream_class)) {}

// The list owns the stream and the caller gets a plain pointer. Streams are held through
// unique_ptr, so that pointer stays valid when the list grows.
Tsubidx_stream* tsubidx_streamlist::add() {
  std::unique_ptr<Tsubidx_stream> s = FStreamClass ? FStreamClass() : nullptr;
  if (!s) s = std::make_unique<Tsubidx_stream>();
  // Set after creation, so a stream from the class function also starts without an index.
  s->index = -1;
  FItems.push_back(std::move(s));
  return FItems.back().get();
}

// With duplicate indexes the first stream added wins; S is null when none matches.
bool tsubidx_streamlist::find(int32_t stream_index, Tsubidx_stream*& S) const {
  for (const auto& s : FItems)
    if (s->index == stream_index) {
      S = s.get();
      return true;
    }
  S = nullptr;
  return false;
}

// Equal times are ordered by file position, which makes the sorted order independent of the text
// order for entries that differ in either.
bool tsubidx_entry_comparer(const Tsubidx_entry& a, const Tsubidx_entry& b) {
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
  return a.filepos < b.filepos;
}

void Tsubidx_entrylist::sort() {
  std::stable_sort(items.begin(), items.end(), tsubidx_entry_comparer);
}

// Gives the first entry at or after the time, or the end position if all are earlier. With times
// 1000, 2000 and 3000, looking for 2500 gives index 2 and false.
bool Tsubidx_entrylist::find(int64_t timestamp, int& index) const {
  auto it = std::lower_bound(items.begin(), items.end(), timestamp,
                             [](const Tsubidx_entry& e, int64_t ts) { return e.timestamp < ts; });
  index = static_cast<int>(it - items.begin());
  return it != items.end() && it->timestamp == timestamp;
}

bool Tsubidx_entrylist::find(int64_t timestamp) {
  if (items.empty()) {
    cur_entry_index = -1;
    return false;
  }
  int index;
  const bool exact = find(timestamp, index);
  // Stands one before the entry found, so that the following next() lands on it; -1 means before
  // the first entry.
  cur_entry_index = index - 1;
  return exact;
}

bool Tsubidx_entrylist::next() {
  if (cur_entry_index >= count() - 1) return false;
  ++cur_entry_index;
  return true;
}

}  // namespace zel
