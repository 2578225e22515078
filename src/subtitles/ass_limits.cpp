#include "subtitles/ass_limits.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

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

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

bool IsDrawingCommand(char c) {
  switch (c) {
    case 'm': case 'n': case 'l': case 'b': case 's': case 'p': case 'c':
      return true;
    default:
      return false;
  }
}

double GlyphWidth(const TAssGlyphSize& g) {
  return g.font_size * g.scale_x + std::abs(g.spacing) + 2 * g.border + 4 * g.blur;
}

double GlyphHeight(const TAssGlyphSize& g) {
  return g.font_size * g.scale_y + 2 * g.border + 4 * g.blur;
}

class TextClamper {
 public:
  TextClamper(std::string_view text, const TAssPlayRes& res, const TAssTextStyles& styles)
      : s(text), Fres(res), Fstyles(styles), Fsize(styles.style),
        Fbudget(kMaxAssPictureArea * res.x * res.y) {
    out.reserve(text.size());
  }

  void Run() {
    size_t i = 0;
    while (i < s.size() && !cut) {
      // libass ends a block at the first "}"; a "{" left open is no block but text (or drawing
      // commands), drawn as it stands to the end.
      const size_t end = s[i] == '{' ? s.find('}', i + 1) : std::string_view::npos;
      if (end != std::string_view::npos) {
        out += '{';
        Block(s.substr(i + 1, end - i - 1));
        out += '}';
        i = end + 1;
      } else {
        const size_t next = s[i] == '{' ? s.size() : std::min(s.find('{', i), s.size());
        if (Flevel > 0)
          Drawing(s.substr(i, next - i));
        else
          Text(s.substr(i, next - i));
        i = next;
      }
    }
  }

  std::string out;
  bool changed = false;
  bool cut = false;  // the glyph area ran out: out ends before the text that would exceed it
  double area = 0;   // of out, in play pixels squared

 private:
  // Plain text, a glyph a character, up to where the area runs out.
  void Text(std::string_view t) {
    const double w = GlyphWidth(Fsize), h = GlyphHeight(Fsize);
    for (size_t i = 0; i < t.size(); ++i) {
      if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && !Add(w, h)) return;
      out += t[i];
    }
  }

  // Counts a glyph or drawing of this box; false (and cut) when the area has run out.
  bool Add(double w, double h) {
    double more = w * h;
    if (Fturned || Fsize.angle != 0) more += (Fwidth + w) * (Fwidth + w) - Fwidth * Fwidth;
    if (area + more > Fbudget) {
      cut = true;
      return false;
    }
    area += more;
    Fwidth += w;
    return true;
  }

  // A size in force is set anew by a tag; within an animation it may reach either value.
  void SetSize(double& field, double value) { field = Fanimation > 0 ? std::max(field, value) : value; }

  void Block(std::string_view b) {
    size_t i = 0;
    Fdepth = 0;
    Fanimation = 0;
    while (i < b.size()) {
      if (b[i] != '\\') {
        if (b[i] == '(') ++Fdepth;
        if (b[i] == ')' && Fdepth > 0 && --Fdepth < Fanimation) Fanimation = 0;
        out += b[i++];
        continue;
      }
      out += b[i++];
      while (i < b.size() && IsBlank(b[i])) out += b[i++];
      if (i < b.size() && b[i] == 't') {
        // "\t(": what follows up to its ")" animates toward the values it sets.
        size_t j = i + 1;
        while (j < b.size() && IsBlank(b[j])) ++j;
        if (j < b.size() && b[j] == '(' && Fanimation == 0) Fanimation = Fdepth + 1;
      } else if (b.substr(i, 2) == "fr") {
        // A turn of any other angle than 0 (or one not read here) turns the rest of the text.
        size_t j = i + 2;
        if (j < b.size() && (b[j] == 'x' || b[j] == 'y' || b[j] == 'z')) ++j;
        while (j < b.size() && IsBlank(b[j])) ++j;
        double v = 0;
        if (j < b.size() && b[j] != '\\' && (ReadNumber(b, j, v) == 0 || v != 0)) Fturned = true;
      } else if (i < b.size() && b[i] == 'r') {
        // "\r" goes back to the event's style, "\rName" to another one.
        size_t j = i + 1;
        while (j < b.size() && IsBlank(b[j])) ++j;
        const TAssGlyphSize& to =
            j < b.size() && b[j] != '\\' && b[j] != '(' && b[j] != ')' ? Fstyles.reset : Fstyles.style;
        Fsize = Fanimation > 0 ? LargerGlyphSize(Fsize, to) : to;
        if (Fanimation == 0) Fturned = false;
      }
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
      // What follows the group up to the next tag is no part of any tag for libass; kept, it
      // would run on into the tag before the dropped one ("\shad5" and "00" as "\shad500").
      while (close < b.size() && b[close] != '\\' && b[close] != ')') ++close;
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
      Track(rule, std::nullopt);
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
    if (n > 0) Track(rule, bounded);
    return argEnd;
  }

  // The size in force after a tag: its bounded value, or the style's when it has none.
  void Track(const TagRule& rule, std::optional<double> value) {
    const TAssGlyphSize& st = Fstyles.style;
    const std::string_view name = rule.name;
    switch (rule.bound) {
      case TagBound::fontSize:
        // libass takes a size of 0 as the style's.
        SetSize(Fsize.font_size, value && *value > 0 ? *value : st.font_size);
        break;
      case TagBound::scale:
        if (name != "fscy") SetSize(Fsize.scale_x, value ? *value / 100 : st.scale_x);
        if (name != "fscx") SetSize(Fsize.scale_y, value ? *value / 100 : st.scale_y);
        break;
      case TagBound::spacing: SetSize(Fsize.spacing, value ? std::abs(*value) : std::abs(st.spacing)); break;
      case TagBound::border: SetSize(Fsize.border, value ? *value : st.border); break;
      case TagBound::blur: SetSize(Fsize.blur, value ? *value : st.blur); break;
      case TagBound::shear:
        // A vertical shear lifts a line by its width, as a turn does.
        if (name == "fay" && value && *value != 0) Fturned = true;
        break;
      default: break;
    }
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
    // Written aside first: a drawing beyond the area left is left out whole.
    std::string drawn;
    std::swap(out, drawn);
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    int coordinates = 0;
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
      double& l = lo[coordinates % 2];
      double& h = hi[coordinates % 2];
      if (coordinates < 2 || bounded < l) l = bounded;
      if (coordinates < 2 || bounded > h) h = bounded;
      ++coordinates;
      // What follows a number up to the next blank or command is no part of the drawing that
      // this reading knows (a hexadecimal tail, say): dropped, so libass cannot read more.
      size_t tail = i + n;
      while (tail < d.size() && !IsBlank(d[tail]) && !IsDrawingCommand(d[tail]) && d[tail] != '-' &&
             d[tail] != '+')
        ++tail;
      if (bounded == v && tail == i + n) {
        out.append(d.substr(i, n));
      } else {
        const std::string text = NumberText(bounded);
        // A number written anew (a "-0" written "0", a tail dropped) must not run on into the
        // one before it: the next reading would take the two for one.
        if (!out.empty() && !text.empty() && IsNumberChar(out.back()) && IsNumberChar(text.front())) out += ' ';
        out += text;
        changed = true;
      }
      i = tail;
    }
    std::swap(out, drawn);
    // The drawing's box, scaled like a glyph and padded by the border and blur.
    const double unit = std::ldexp(1.0, 1 - Flevel);
    const double pad = 2 * Fsize.border + 4 * Fsize.blur;
    if (Add((hi[0] - lo[0]) * unit * Fsize.scale_x + pad, (hi[1] - lo[1]) * unit * Fsize.scale_y + pad))
      out += drawn;
  }

  std::string_view s;
  TAssPlayRes Fres;
  TAssTextStyles Fstyles;
  TAssGlyphSize Fsize;  // in force
  double Fbudget;       // of glyph area, in play pixels squared
  double Fwidth = 0;    // of the glyphs and drawings so far, in play pixels
  bool Fturned = false; // by a tag since the last reset
  int Flevel = 0;       // the "\p" drawing level in force
  int Fdepth = 0;       // of parentheses in the block
  int Fanimation = 0;   // the depth within which a "\t" animates, 0 outside one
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

TAssGlyphSize AssGlyphSizeOf(const ASS_Style& style) {
  return {style.FontSize, style.ScaleX, style.ScaleY, std::abs(style.Spacing), style.Outline, style.Blur, style.Angle};
}

TAssGlyphSize LargerGlyphSize(const TAssGlyphSize& a, const TAssGlyphSize& b) {
  return {std::max(a.font_size, b.font_size), std::max(a.scale_x, b.scale_x), std::max(a.scale_y, b.scale_y),
          std::max(std::abs(a.spacing), std::abs(b.spacing)), std::max(a.border, b.border),
          std::max(a.blur, b.blur), std::max(std::abs(a.angle), std::abs(b.angle))};
}

std::string ClampAssEventText(std::string_view text, const TAssPlayRes& res, TAssTextClamp* what,
                              const TAssTextStyles& styles) {
  TextClamper c(text, res, styles);
  c.Run();
  const size_t cut = CutPoint(c.out, kMaxAssEventText);
  const bool wasCut = c.cut || cut < c.out.size();
  c.out.resize(cut);
  if (what) *what = TAssTextClamp{wasCut, c.changed, c.area / (res.x * res.y)};
  return std::move(c.out);
}

namespace {

// Walks the tags of text's override blocks whose names begin with tagName, as libass reads
// them: tag(block, at, argEnd, name) is called for each, at being where the tag's name starts
// within the block, argEnd where its argument ends and name the argument (empty for a tag
// written with parentheses); it returns where the block goes on. Text and blocks are copied to
// out as they go, save what tag writes itself.
template <class OnTag>
void WalkTags(std::string_view s, std::string_view tagName, std::string* out, OnTag&& tag) {
  auto copy = [&](std::string_view part) {
    if (out) out->append(part);
  };
  size_t i = 0;
  while (i < s.size()) {
    // As libass reads blocks: one ends at the first "}", and a "{" left open is no block.
    const size_t end = s[i] == '{' ? s.find('}', i + 1) : std::string_view::npos;
    if (end == std::string_view::npos) {
      const size_t next = s[i] == '{' ? s.size() : std::min(s.find('{', i), s.size());
      copy(s.substr(i, next - i));
      i = next;
      continue;
    }
    const std::string_view b = s.substr(i + 1, end - i - 1);
    copy("{");
    size_t j = 0;
    while (j < b.size()) {
      const size_t slash = b.find('\\', j);
      if (slash == std::string_view::npos) {
        copy(b.substr(j));
        break;
      }
      size_t at = slash + 1;
      while (at < b.size() && IsBlank(b[at])) ++at;
      copy(b.substr(j, at - j));
      j = at;
      if (b.substr(at, tagName.size()) != tagName) continue;
      size_t argEnd = at + tagName.size();
      while (argEnd < b.size() && b[argEnd] != '\\' && b[argEnd] != '(' && b[argEnd] != ')') ++argEnd;
      std::string_view name;
      if (argEnd == b.size() || b[argEnd] != '(') {
        name = b.substr(at + tagName.size(), argEnd - at - tagName.size());
        while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
      }
      j = tag(b, at, argEnd, name);
    }
    copy("}");
    i = end + 1;
  }
}

}  // namespace

void ForEachAssFontName(std::string_view text, const std::function<void(std::string_view)>& each) {
  WalkTags(text, "fn", nullptr, [&](std::string_view, size_t, size_t argEnd, std::string_view name) {
    if (!name.empty() && name != "0") each(name);
    return argEnd;
  });
}

void ForEachAssStyleReset(std::string_view text, const std::function<void(std::string_view)>& each) {
  // libass takes every tag that begins with "r" for "\r", and of one written with parentheses
  // the group's first argument.
  WalkTags(text, "r", nullptr, [&](std::string_view b, size_t, size_t argEnd, std::string_view name) {
    if (argEnd < b.size() && b[argEnd] == '(') {
      size_t end = argEnd + 1;
      while (end < b.size() && b[end] != ',' && b[end] != '\\' && b[end] != ')') ++end;
      name = b.substr(argEnd + 1, end - argEnd - 1);
      while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
      while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    }
    if (!name.empty()) each(name);
    return argEnd;
  });
}

std::string RedirectAssFontNames(std::string_view text, std::string_view family,
                                 const std::function<bool(std::string_view)>& answered, bool* changed) {
  std::string out;
  out.reserve(text.size());
  bool any = false;
  WalkTags(text, "fn", &out, [&](std::string_view b, size_t at, size_t argEnd, std::string_view name) {
    if (argEnd < b.size() && b[argEnd] == '(') {
      // libass takes the family from the group: not read here, so dropped whole with it, and
      // with what follows it up to the next tag, which no tag would own any more.
      size_t close = b.find(')', argEnd);
      close = close == std::string_view::npos ? b.size() : close + 1;
      while (close < b.size() && b[close] != '\\' && b[close] != ')') ++close;
      while (!out.empty() && IsBlank(out.back())) out.pop_back();
      if (!out.empty() && out.back() == '\\') out.pop_back();
      any = true;
      return close;
    }
    if (name.empty() || name == "0" || name == family || answered(name)) {
      out.append(b.substr(at, argEnd - at));
    } else {
      out += "fn";
      out.append(family);
      any = true;
    }
    return argEnd;
  });
  if (changed) *changed = any;
  return out;
}

}  // namespace zel
