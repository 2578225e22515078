#pragma once
// Subtitle scripts that cost a renderer without bound if it is careless, as an attacker sends
// them: the header of 10,000 styles of fonts nobody has, each to be used by one line of half a
// second within 6 s, and the times those lines are written in; a script of 10,000 lines over
// 25 s, each naming a family nobody has in its own "\fn" tag.

#include <cstdio>
#include <string>

namespace zel::test {

// An ASS time of centiseconds, "h:mm:ss.cc".
inline std::string AssTime(int cs) {
  char t[32];
  std::snprintf(t, sizeof t, "%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
  return t;
}

// The script's header up to its events' format line: style i is "S%05d" of font "Font%05d".
inline std::string TenThousandStylesHeader() {
  std::string s =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
      "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
      "Alignment, MarginL, MarginR, MarginV, Encoding\n";
  char line[256];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(line, sizeof line,
                  "Style: S%05d,Font%05d,%d,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,"
                  "1,2,10,10,10,1\n",
                  i, i, 10 + i % 50);
    s += line;
  }
  s += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  return s;
}

// The event line of style i: half a second from (i % 600) centiseconds.
inline std::string TenThousandStylesEvent(int i) {
  char style[16];
  std::snprintf(style, sizeof style, "S%05d", i);
  return "Dialogue: 0," + AssTime(i % 600) + "," + AssTime(i % 600 + 50) + "," + style + ",,0,0,0,,st " +
         std::to_string(i);
}

// 10,000 lines of half a second each, one every 2.5 ms over 25 s (some 200 shown at once),
// line i written "{\fnNoSuchFamily<i>}line <i>" in the one style, of DejaVu Sans.
inline std::string TenThousandFontNamesScript() {
  std::string s =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
      "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
      "Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,"
      "10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n";
  for (int i = 0; i < 10000; ++i) {
    const int ms = i * 5 / 2;
    s += "Dialogue: 0," + AssTime(ms / 10) + "," + AssTime(ms / 10 + 50) +
         ",Default,,0,0,0,,{\\fnNoSuchFamily" + std::to_string(i) + "}line " + std::to_string(i) + "\n";
  }
  return s;
}

}  // namespace zel::test
