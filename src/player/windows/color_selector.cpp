/*
 * Builds a tool button whose popup menu offers an optional first entry, a grid of colour swatches
 * and the colour dialog. Swatches and dialog end in Choose, which stores the colour, redraws the
 * button's icon and runs OnChosen; the first entry only runs OnFirstEntry. The menu owns its
 * entries, and the button owns the menu.
 */
#include "player/windows/color_selector.h"

#include <QColorDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>

#include "foundation/localiser.h"

namespace zel {

namespace {

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// The palette of the colour selectors: eight hues in five shades.
const QRgb kPalette[40] = {
    0x000000, 0x993300, 0x333300, 0x003300, 0x003366, 0x000080, 0x333399, 0x333333, 0x800000, 0xFF6600,
    0x808000, 0x008000, 0x008080, 0x0000FF, 0x666699, 0x808080, 0xFF0000, 0xFF9900, 0x99CC00, 0x339966,
    0x33CCCC, 0x3366FF, 0x800080, 0x969696, 0xFF00FF, 0xFFCC00, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x00CCFF,
    0x993366, 0xC0C0C0, 0xFF99CC, 0xFFCC99, 0xFFFF99, 0xCCFFCC, 0xCCFFFF, 0x99CCFF, 0xCC99FF, 0xFFFFFF,
};

}  // namespace

TColorSelector::TColorSelector(QWidget* parent, const QString& hint, const QString& firstEntry)
    : QToolButton(parent) {
  setToolTip(hint);
  setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(this);
  if (!firstEntry.isEmpty()) {
    QAction* first = FFirst = menu->addAction(firstEntry);
    first->setToolTip(firstEntry);
    connect(first, &QAction::triggered, this, [this] {
      // Tested at the click, so the owner can set the callback after construction.
      if (OnFirstEntry) OnFirstEntry();
    });
  }
  auto* grid = new QWidget(menu);
  auto* gl = new QGridLayout(grid);
  gl->setSpacing(2);
  gl->setContentsMargins(4, 4, 4, 4);
  const int side = QFontMetrics(font()).height();
  for (int i = 0; i < 40; ++i) {
    auto* swatch = new QToolButton(grid);
    swatch->setFixedSize(side, side);
    swatch->setAutoRaise(true);
    swatch->setIcon(Swatch(QColor::fromRgb(kPalette[i]), side));
    swatch->setObjectName(QStringLiteral("swatch%1").arg(i));
    connect(swatch, &QToolButton::clicked, this, [this, menu, i] {
      // A click on a widget inside a QWidgetAction does not close the menu by itself. It closes
      // before Choose, so OnChosen runs without the popup open.
      menu->close();
      Choose(QColor::fromRgb(kPalette[i]));
    });
    // Eight swatches to a row: index 13 goes to row 1, column 5.
    gl->addWidget(swatch, i / 8, i % 8);
  }
  auto* wa = new QWidgetAction(menu);
  wa->setDefaultWidget(grid);
  menu->addAction(wa);
  // Created without text; TranslateEntries fills it in and uses FMore unchecked, so FMore must be
  // set first.
  QAction* more = FMore = menu->addAction(QString());
  TranslateEntries();
  connect(more, &QAction::triggered, this, [this] {
    const QColor c = QColorDialog::getColor(FColor, this);
    // A cancelled dialog returns an invalid colour; the current one is then chosen again, and
    // OnChosen still runs.
    Choose(c.isValid() ? c : FColor);
  });
  setMenu(menu);
  // SetColor rather than Choose: the starting colour is not reported as a choice.
  SetColor(Qt::black);
}

void TColorSelector::SetFirstEntryText(const QString& text) {
  if (!FFirst) return;
  FFirst->setText(text);
  FFirst->setToolTip(text);
}

void TColorSelector::TranslateEntries() {
  FMore->setText(Tr("More Colors..."));
  FMore->setToolTip(Tr("More colors"));
}

void TColorSelector::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) TranslateEntries();
  QToolButton::changeEvent(e);
}

void TColorSelector::SetColor(const QColor& c) {
  FColor = c;
  const int side = QFontMetrics(font()).height();
  setIcon(Swatch(c, side));
  // Matches the two-to-one pixmap that Swatch draws.
  setIconSize(QSize(side * 2, side));
}

QIcon TColorSelector::Swatch(const QColor& c, int side) {
  QPixmap p(side * 2, side);
  p.fill(c);
  QPainter painter(&p);
  painter.setPen(Qt::gray);
  // A one-pixel outline reaches one pixel beyond the given width and height, hence the minus one
  // to keep the right and bottom edges inside.
  painter.drawRect(0, 0, p.width() - 1, p.height() - 1);
  return QIcon(p);
}

}  // namespace zel
