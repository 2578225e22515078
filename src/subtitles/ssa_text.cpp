/*
 * Turns seconds into script time text and picks script text apart into times, lines, fields and
 * format lists. Each reader takes the caller's cursor by reference and leaves it where the next
 * one goes on, so calls chain without other state. The format list reader first copies its line
 * and splits the copy, which keeps a list from running into the following line.
 */
#include "subtitles/ssa_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zel {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Consumes one line end with its pair.
void SkipLineEnd(const char*& p, const char* end) {
  if (p >= end || !IsLineEnd(*p)) return;
  const char first = *p++;
  // The second character must differ to count as the pair: CR LF is one line end, but LF LF is
  // two, so an empty line survives.
  if (p < end && IsLineEnd(*p) && *p != first) ++p;
}

}  // namespace

std::string ssa_time_to_text(double seconds) {
  // Rounding comes before the split so that it carries: 59.999 s becomes 6000 and prints as
  // 0:01:00.00.
  const double cs = std::round(seconds * 100);
  // Bounded so that the conversion stays defined; the hours of a script are far below.
  const int64_t t = !(cs > 0) ? 0 : cs > 1e15 ? int64_t{1000000000000000} : static_cast<int64_t>(cs);
  return fmt::format("{}:{:02}:{:02}.{:02}", t / 360000, t / 6000 % 60, t / 100 % 60, t % 100);
}

int32_t ssa_read_time(const char*& cursor, const char* end) {
  int32_t part[4] = {};
  int n = 0;
  bool digits = false;
  for (; cursor < end && *cursor != ','; ++cursor) {
    const char c = *cursor;
    if (c >= '0' && c <= '9') {
      // The cap keeps the next multiplication by 10 inside 32 bits, and it lies above every limit
      // tested below, so an overlong number is still refused.
      part[n] = std::min(part[n] * 10 + (c - '0'), 1000000);
      digits = true;
    } else if (c == ':' && n < 2) {
      ++n;
    } else if (c == '.' && n == 2) {
      n = 3;
    } else if (!IsBlank(c)) {
      return -1;
    }
  }
  if (!digits) return -1;
  if (part[0] >= 10 || part[1] >= 60 || part[2] >= 60 || part[3] >= 100) return -2;
  return part[0] * 360000 + part[1] * 6000 + part[2] * 100 + part[3];
}

void ssa_skip_blanks(const char*& cursor, const char* end) {
  bool line_start = true;
  while (cursor < end) {
    const char c = *cursor;
    if (IsLineEnd(c)) {
      ++cursor;
      line_start = true;
    } else if (IsBlank(c)) {
      ++cursor;
    } else if (c == ';' && line_start) {
      while (cursor < end && !IsLineEnd(*cursor)) ++cursor;
    } else {
      return;
    }
  }
}

std::string ssa_read_line(const char*& cursor, const char* end) {
  const char* start = cursor;
  while (cursor < end && !IsLineEnd(*cursor)) ++cursor;
  std::string line(start, cursor);
  SkipLineEnd(cursor, end);
  return line;
}

std::string ssa_read_field(const char*& cursor, const char* end) {
  while (cursor < end && IsBlank(*cursor)) ++cursor;
  const char* start = cursor;
  while (cursor < end && *cursor != ',' && !IsLineEnd(*cursor)) ++cursor;
  const char* stop = cursor;
  while (stop > start && IsBlank(stop[-1])) --stop;
  SkipLineEnd(cursor, end);
  return std::string(start, stop);
}

void ssa_read_format_list(const char*& cursor, const char* end, Tssa_format_list& list) {
  list.clear();
  const std::string line = ssa_read_line(cursor, end);
  const char* p = line.data();
  const char* const stop = p + line.size();
  while (p < stop) {
    std::string field = ssa_read_field(p, stop);
    if (!field.empty()) list.push_back(std::move(field));
    // The field reader stops on the comma without taking it; without this step the loop would
    // stand still.
    if (p < stop) ++p;  // the ","
  }
}

}  // namespace zel
