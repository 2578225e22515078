/*
 * Rewrites the size attribute of HTML font tags as a CSS point size where the number is above 7,
 * copying the rest unchanged.
 */
#include "player/main_window/hint_html.h"

#include <QRegularExpression>

namespace zel {

QString QtHintHtml(const std::string& hint) {
  static const QRegularExpression size(QStringLiteral("<font\\s+size\\s*=\\s*\"(\\d{1,3})\""),
                                       QRegularExpression::CaseInsensitiveOption);
  const QString html = QString::fromStdString(hint);
  QString out;
  qsizetype from = 0;
  for (auto it = size.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const int points = m.captured(1).toInt();
    out += html.mid(from, m.capturedStart() - from);
    // A size of 10 becomes font-size:10pt, while 7 goes back as found.
    out += points > 7 ? QStringLiteral("<font style=\"font-size:%1pt\"").arg(points) : m.captured(0);
    from = m.capturedEnd();
  }
  return out + html.mid(from);
}

}  // namespace zel
