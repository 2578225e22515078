#pragma once
// The player's HTML hints (tree nodes, next and previous) for Qt's rich text. They are written
// with font sizes in points (<FONT size="10"> is a ten-point heading); Qt reads that attribute
// as one of the seven HTML steps, so 10 would become its largest step, 2.4 times the text.
// UI thread.

#include <QString>
#include <string>

namespace zel {

// The hint with every font size above the HTML steps (above 7) given as a point size.
QString QtHintHtml(const std::string& hint);

}  // namespace zel
