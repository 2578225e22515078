/*
 * Builds a borderless dialog that answers with a number for the source to play. The constructor
 * makes one push button per row of a table, and each button, like the close box, ends the dialog
 * through done() with its own code. That code is what exec() returns, so ChooseSource hands it
 * straight to its caller. Showing the window first places it over its owner, and dragging is left
 * to the window system.
 */
#include "player/windows/frm_source_choice.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/localiser.h"
#include "player/common/theme_icons.h"

namespace zel {

namespace {

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

}  // namespace

TfrmChooseFormat::TfrmChooseFormat(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmChooseFormat"));
  setWindowTitle(Tr("What do you want to play?"));
  const QFontMetrics fm = fontMetrics();
  const int edge = std::max(16, fm.height());

  btnClose = new QToolButton(this);
  btnClose->setObjectName(QStringLiteral("ZelImageButton1"));
  btnClose->setIcon(ThemeIcon("window-close-symbolic"));
  btnClose->setIconSize(QSize(edge, edge));
  btnClose->setAutoRaise(true);
  btnClose->setToolTip(Tr("Close"));
  connect(btnClose, &QToolButton::clicked, this, [this] { done(kCancel); });

  auto* question = new QLabel(Tr("What do you want to play?"), this);
  question->setObjectName(QStringLiteral("lblQuestion"));
  question->setAlignment(Qt::AlignCenter);
  QFont big = question->font();
  big.setBold(true);
  question->setFont(big);

  struct TChoice {
    QPushButton** button;
    const char* name;
    const char* caption;
    const char* icon;
    int result;
  };
  const TChoice choices[] = {
      {&btnStructure, "btnOpenStructure", "Open Blu-ray / DVD", "media-optical", kOpenStructure},
      {&btnFile, "btnOpenFile", "Open Multimedia File", "document-open", kOpenFile},
      {&btnPlaylist, "btnLoadPlaylist", "Load Playlist", "folder-open", kLoadPlaylist},
      {&btnCancel, "btnCancel", "Cancel", "process-stop", kCancel},
  };
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(btnClose);
  layout->addLayout(top);
  layout->addWidget(question);
  layout->addSpacing(fm.height());
  for (const TChoice& c : choices) {
    // The stretch goes in just before Cancel, which keeps it at the bottom, apart from the choices
    // above.
    if (c.result == kCancel) layout->addStretch(1);
    auto* b = new QPushButton(ThemeIcon(c.icon), Tr(c.caption), this);
    b->setObjectName(QString::fromLatin1(c.name));
    // Push buttons in a QDialog are auto-default, so without this Enter would press one of them.
    b->setAutoDefault(false);
    b->setMinimumHeight(fm.height() * 2);
    // The code is copied into the lambda because the table is gone once the constructor returns.
    connect(b, &QPushButton::clicked, this, [this, r = c.result] { done(r); });
    layout->addWidget(b);
    *c.button = b;
  }
  // The window's size in text lines and letters, so it follows the system font.
  setMinimumSize(std::max(fm.averageCharWidth() * 40, 309), std::max(fm.height() * 17, 272));
  resize(minimumSize());
}

QPoint TfrmChooseFormat::PlaceOver(const QRect& main, const QSize& own) {
  // For a main window at (100, 100) of 800 x 600 and an own size of 400 x 300 this gives x = 100 +
  // 200 = 300 and y = 100 + 150 - 15 = 235.
  return {main.left() + (main.width() - own.width()) / 2,
          main.top() + (main.height() - own.height()) / 2 - 15};
}

void TfrmChooseFormat::showEvent(QShowEvent* e) {
  if (QWidget* owner = parentWidget()) move(PlaceOver(owner->window()->frameGeometry(), size()));
  QDialog::showEvent(e);
}

void TfrmChooseFormat::mousePressEvent(QMouseEvent* e) {
  // A press on the background moves the window, as one on a caption would.
  if (e->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
  QDialog::mousePressEvent(e);
}

int ChooseSource(QWidget* mainWindow) {
  TfrmChooseFormat choice(mainWindow);
  // Cancel is 2, not QDialog::Rejected (0), so callers must compare with the class's codes instead
  // of testing for zero.
  return choice.exec();
}

}  // namespace zel
