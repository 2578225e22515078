// The player's HTML hints in Qt's rich text: a font size in points above the seven HTML steps
// becomes a point size, so a hint's heading is drawn at ten points, not at Qt's largest step.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "player/main_window/hint_html.h"
#include "qt_test_app.h"

namespace zel {
namespace {

TEST(HintHtml, SizesAboveTheHtmlStepsBecomePointSizes) {
  const struct {
    const char* hint;
    const char* qt;
  } cases[] = {
      {R"(<B><FONT size="10"> Next title: Bonus 1</FONT></B><HR>)",
       R"(<B><font style="font-size:10pt"> Next title: Bonus 1</FONT></B><HR>)"},
      {R"(<font SIZE = "12">a</font><FONT size="14">b</FONT>)",
       R"(<font style="font-size:12pt">a</font><font style="font-size:14pt">b</FONT>)"},
      // HTML steps stay as they are; so does text that only names the attribute.
      {R"(<FONT size="3">a</FONT>)", R"(<FONT size="3">a</FONT>)"},
      {R"(Film &lt;FONT size=&quot;10&quot;&gt;)", R"(Film &lt;FONT size=&quot;10&quot;&gt;)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QtHintHtml(c.hint).toStdString(), c.qt) << c.hint;
}

TEST(HintHtml, TheHeadingIsDrawnAtItsPointSize) {
  TestApp();
  QTextDocument doc;
  QFont base = doc.defaultFont();
  base.setPointSizeF(9);
  doc.setDefaultFont(base);
  doc.setHtml(QtHintHtml(R"(<B><FONT size="10"> Next title: Film</FONT></B><HR><BR> <b>Length</B>: 1:00)"));
  QTextCursor heading(doc.begin());
  heading.movePosition(QTextCursor::NextCharacter);
  EXPECT_DOUBLE_EQ(heading.charFormat().font().pointSizeF(), 10);
  EXPECT_TRUE(heading.charFormat().font().bold());
  QTextCursor body(doc.lastBlock());
  body.movePosition(QTextCursor::EndOfBlock);
  EXPECT_DOUBLE_EQ(body.charFormat().font().pointSizeF(), 9);
}

}  // namespace
}  // namespace zel
