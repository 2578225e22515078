#include "subtitles/ass_limits.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zel {

namespace {

// How an override tag's value is bounded.
enum class TagBound {
  none,     // left as it is
  fontSize, // [0, play height]; relative steps dropped
  border,   // [0, part of the play height]
  shadow,   // either way, part of the play height
  scale,    // [0, kMaxAssScale]
  spacing,  // either way, part of the play width
  blur,
  be,
  shear,
  drawing,  // the "\p" level
};

struct TagRule {
  std::string_view name;
  TagBound bound;
};

// In the order names are told apart: a longer name before the shorter one it begins with,
// and the tags that begin like a bounded one but are none of them ("\fsc", "\pos", "\pbo").
constexpr TagRule kTagRules[] = {
    {"xbord", TagBound::border}, {"ybord", TagBound::border}, {"xshad", TagBound::shadow},
    {"yshad", TagBound::shadow}, {"fax", TagBound::shear},    {"fay", TagBound::shear},
    {"blur", TagBound::blur},    {"fscx", TagBound::scale},   {"fscy", TagBound::scale},
    {"fsc", TagBound::none},     {"fsp", TagBound::spacing},  {"fs", TagBound::fontSize},
    {"bord", TagBound::border},  {"be", TagBound::be},        {"shad", TagBound::shadow},
    {"pbo", TagBound::none},     {"pos", TagBound::none},     {"p", TagBound::drawing},
};

struct Range {
  double lo, hi;
};

Range RangeOf(TagBound b, const TAssPlayRes& res) {
  switch (b) {
    case TagBound::fontSize: return {0, kMaxAssFontSize * res.y};
    case TagBound::border: return {0, kMaxAssBorder * res.y};
    case TagBound::shadow: return {-kMaxAssShadow * res.y, kMaxAssShadow * res.y};
    case TagBound::scale: return {0, kMaxAssScale};
    case TagBound::spacing: return {-kMaxAssSpacing * res.x, kMaxAssSpacing * res.x};
    case TagBound::blur: return {0, std::min(kMaxAssBlur * res.y, kMaxAssBlurAtAll)};
    case TagBound::be: return {0, kMaxAssBe};
    case TagBound::shear: return {-kMaxAssShear, kMaxAssShear};
    case TagBound::drawing: return {0, kMaxAssDrawingLevel};
    case TagBound::none: break;
  }
  return {0, 0};
}

double Clamp(double v, Range r) {
  if (std::isnan(v)) return std::clamp(0.0, r.lo, r.hi);
  return std::clamp(v, r.lo, r.hi);
}

// The shortest text that reads back as the same number.
std::string NumberText(double v) {
  if (v == 0) return "0";  // not "-0"
  return fmt::format("{}", v);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A number at s[at]: an optional sign, then what from_chars reads. Its length, 0 for none.
size_t ReadNumber(std::string_view s, size_t at, double& v) {
  size_t i = at;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // from_chars takes "inf" and "nan" too, which are then bounded like any other value.
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Digits too many for a double: read as the largest one.
    v = std::numeric_limits<double>::max();
  } else if (ec != std::errc()) {
    return 0;
  }
  if (negative) v = -v;
  return static_cast<size_t>(end - s.data()) - at;
}

bool IsDrawingCommand(char c) {
  switch (c) {
    case 'm': case 'n': case 'l': case 'b': case 's': case 'p': case 'c':
      return true;
    default:
      return false;
  }
}

class TextClamper {
 public:
  TextClamper(std::string_view text, const TAssPlayRes& res) : s(text), Fres(res) {
    out.reserve(text.size());
  }

  void Run() {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '{') {
        // libass ends a block at the first "}"; one left open is read as a block too.
        size_t end = s.find('}', i + 1);
        if (end == std::string_view::npos) end = s.size();
        out += '{';
        Block(s.substr(i + 1, end - i - 1));
        if (end < s.size()) out += '}';
        i = end + 1;
      } else {
        const size_t next = std::min(s.find('{', i), s.size());
        if (Flevel > 0)
          Drawing(s.substr(i, next - i));
        else
          out.append(s.substr(i, next - i));
        i = next;
      }
    }
  }

  std::string out;
  bool changed = false;

 private:
  void Block(std::string_view b) {
    size_t i = 0;
    while (i < b.size()) {
      if (b[i] != '\\') {
        out += b[i++];
        continue;
      }
      out += b[i++];
      while (i < b.size() && IsBlank(b[i])) out += b[i++];
      const TagRule* rule = nullptr;
      for (const TagRule& r : kTagRules)
        if (b.substr(i, r.name.size()) == r.name) {
          rule = &r;
          break;
        }
      if (!rule || rule->bound == TagBound::none) continue;
      i = Tag(b, i, *rule);
    }
  }

  // One bounded tag whose name starts at b[at]; where the block goes on.
  size_t Tag(std::string_view b, size_t at, const TagRule& rule) {
    size_t i = at + rule.name.size();
    size_t argEnd = i;
    while (argEnd < b.size() && b[argEnd] != '\\' && b[argEnd] != '(' && b[argEnd] != ')') ++argEnd;
    if (argEnd < b.size() && b[argEnd] == '(') {
      // A bounded tag written with parentheses is not read here: dropped whole, with its
      // group, rather than let through unbounded.
      size_t close = b.find(')', argEnd);
      close = close == std::string_view::npos ? b.size() : close + 1;
      DropTagName(rule);
      changed = true;
      return close;
    }
    const std::string_view arg = b.substr(i, argEnd - i);
    size_t lead = 0;
    while (lead < arg.size() && IsBlank(arg[lead])) ++lead;
    if (lead == arg.size()) {
      // No value: libass goes back to the style's, which is bounded.
      out.append(rule.name);
      out.append(arg);
      return argEnd;
    }
    if (rule.bound == TagBound::fontSize && (arg[lead] == '+' || arg[lead] == '-')) {
      // A step relative to the size in force multiplies it; repeated, it outgrows any bound.
      DropTagName(rule);
      changed = true;
      return argEnd;
    }
    double v = 0;
    const size_t n = ReadNumber(arg, lead, v);
    const Range r = RangeOf(rule.bound, Fres);
    double bounded = Clamp(v, r);
    if (rule.bound == TagBound::drawing) bounded = std::trunc(bounded);
    out.append(rule.name);
    if (n > 0 && lead + n == arg.size() && bounded == v) {
      out.append(arg);
    } else {
      // A value beyond the bounds, or one libass might read otherwise than here: written anew.
      if (n > 0) out += NumberText(bounded);
      changed = true;
    }
    // A level libass cannot read leaves the one in force here: its coordinates stay bounded.
    if (rule.bound == TagBound::drawing && n > 0) Flevel = static_cast<int>(bounded);
    return argEnd;
  }

  void DropTagName(const TagRule&) {
    // Takes back the "\" (and blanks) written before the name.
    while (!out.empty() && IsBlank(out.back())) out.pop_back();
    if (!out.empty() && out.back() == '\\') out.pop_back();
  }

  // Drawing commands: every coordinate within the bound of the drawing's scale.
  void Drawing(std::string_view d) {
    const double limit = kMaxAssDrawing * std::max(Fres.x, Fres.y) * std::ldexp(1.0, Flevel - 1);
    const Range r{-limit, limit};
    size_t i = 0;
    while (i < d.size()) {
      const char c = d[i];
      const bool starts = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
      double v = 0;
      const size_t n = starts ? ReadNumber(d, i, v) : 0;
      if (n == 0) {
        out += c;
        ++i;
        continue;
      }
      const double bounded = Clamp(v, r);
      // What follows a number up to the next blank or command is no part of the drawing that
      // this reading knows (a hexadecimal tail, say): dropped, so libass cannot read more.
      size_t tail = i + n;
      while (tail < d.size() && !IsBlank(d[tail]) && !IsDrawingCommand(d[tail]) && d[tail] != '-' &&
             d[tail] != '+')
        ++tail;
      if (bounded == v && tail == i + n) {
        out.append(d.substr(i, n));
      } else {
        out += NumberText(bounded);
        changed = true;
      }
      i = tail;
    }
  }

  std::string_view s;
  TAssPlayRes Fres;
  int Flevel = 0;  // the "\p" drawing level in force
};

// Where text of at most max bytes may end: at a character boundary, outside an override
// block and not within a number.
size_t CutPoint(std::string_view s, size_t max) {
  size_t cut = std::min(max, s.size());
  if (cut == s.size()) return cut;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  const size_t open = s.rfind('{', cut == 0 ? 0 : cut - 1);
  if (open != std::string_view::npos && open < cut) {
    const size_t close = s.find('}', open);
    if (close == std::string_view::npos || close >= cut) cut = open;
  }
  auto inNumber = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E'; };
  while (cut > 0 && inNumber(s[cut - 1]) && inNumber(s[cut])) --cut;
  return cut;
}

}  // namespace

TAssPlayRes AssPlayResOf(const ASS_Track& track) {
  // As libass completes a missing dimension from the other.
  double x = track.PlayResX, y = track.PlayResY;
  if (x <= 0 && y <= 0) {
    x = 384, y = 288;
  } else if (y <= 0) {
    y = x == 1280 ? 1024 : std::max(1.0, std::floor(x * 3 / 4));
  } else if (x <= 0) {
    x = y == 1024 ? 1280 : std::max(1.0, std::floor(y * 4 / 3));
  }
  return {x, y};
}

bool ClampAssStyle(ASS_Style& style, const TAssPlayRes& res) {
  bool changed = false;
  auto bound = [&](double& field, Range r) {
    const double v = Clamp(field, r);
    if (v != field) field = v, changed = true;
  };
  bound(style.FontSize, RangeOf(TagBound::fontSize, res));
  bound(style.Outline, RangeOf(TagBound::border, res));
  bound(style.Shadow, RangeOf(TagBound::shadow, res));
  // Scales are fractions here (1 for 100 %).
  const Range scale = RangeOf(TagBound::scale, res);
  bound(style.ScaleX, {scale.lo / 100, scale.hi / 100});
  bound(style.ScaleY, {scale.lo / 100, scale.hi / 100});
  bound(style.Spacing, RangeOf(TagBound::spacing, res));
  bound(style.Blur, RangeOf(TagBound::blur, res));
  if (!std::isfinite(style.Angle)) style.Angle = 0, changed = true;
  return changed;
}

std::string ClampAssEventText(std::string_view text, const TAssPlayRes& res, TAssTextClamp* what) {
  TextClamper c(text, res);
  c.Run();
  const size_t cut = CutPoint(c.out, kMaxAssEventText);
  const bool wasCut = cut < c.out.size();
  c.out.resize(cut);
  if (what) *what = TAssTextClamp{wasCut, c.changed};
  return std::move(c.out);
}

}  // namespace zel
