/*
 * Shows a modal dialog with the program's name and version, a table of the FFmpeg libraries in
 * use, and the open-source parts with their licences and links. The constructor lays out the
 * widgets and builds the parts list once, while Refresh fills the name and the table from Rows.
 * Refresh runs at construction, so that the first size fits the content, and again at each show
 * event, so that the table follows the libraries' current load state. ShowAbout creates the
 * dialog, centres it over its parent and waits until it closes.
 */
#include "player/windows/frm_about.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "build_info.h"
#include "ffmpeg/loader.h"
#include "foundation/localiser.h"
#include "foundation/various_utils.h"
#include "player/common/theme_icons.h"

namespace zel {

namespace {

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// The order here is the order of the table. These five and the program's own row make the six rows
// that the grid's fixed height allows for; a longer list needs a greater height there.
constexpr TFFmpegLib kLibraries[] = {TFFmpegLib::avcodec, TFFmpegLib::avformat, TFFmpegLib::avutil,
                                     TFFmpegLib::swscale, TFFmpegLib::swresample};

// What this build uses, its licence and where its source is.
struct TPart {
  const char* name;
  const char* licence;
  const char* url;
};
// The licence text is also the key for its translation, so changing it here loses the translated
// form.
constexpr TPart kParts[] = {
    {"FFmpeg (libavcodec, libavformat, libavutil, libswscale, libswresample)",
     "GNU Lesser General Public License 2.1 or later", "https://ffmpeg.org/download.html"},
    {"Qt 6", "GNU Lesser General Public License 3", "https://download.qt.io/official_releases/qt/"},
    {"libass", "ISC License", "https://github.com/libass/libass"},
    {"FreeType", "FreeType License", "https://freetype.org/download.html"},
    {"zlib", "zlib License", "https://zlib.net/"},
    {"libjpeg-turbo", "IJG License and BSD 3-clause License",
     "https://github.com/libjpeg-turbo/libjpeg-turbo"},
    {"pugixml", "MIT License", "https://github.com/zeux/pugixml"},
    {"{fmt}", "MIT License", "https://github.com/fmtlib/fmt"},
};

}  // namespace

// The program comes first, then one row for each library whether loaded or not, so the number of
// rows does not depend on what was found.
std::vector<std::pair<std::string, std::string>> TfrmAbout::Rows(const std::string& appName) {
  std::vector<std::pair<std::string, std::string>> rows{{appName, ZEL_VERSION_TEXT}};
  for (const TFFmpegLib lib : kLibraries) {
    const TFFmpegLibraryState& state = ffmpeg_lib_state(lib);
    // A loaded library is named by the file that was mapped, wherever the search found it.
    if (state.loaded)
      rows.emplace_back(state.path.empty() ? ffmpeg_lib_soname(lib) : state.path,
                        ffmpeg_version_text(state.version));
    else
      rows.emplace_back(ffmpeg_lib_soname(lib), TranslateInCodeString("file not found"));
  }
  return rows;
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(Tr("About"));
  const QFontMetrics fm = fontMetrics();
  auto* picture = new QLabel(this);
  const int side = fm.height() * 5;
  picture->setPixmap(ThemeIcon("video-x-generic").pixmap(side, side));
  FLB_AppName = new QLabel(this);
  FLB_AppName->setObjectName(QStringLiteral("LB_AppName"));
  QFont big = font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  FLB_AppName->setFont(big);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addWidget(FLB_AppName, 1);

  FGrid = new QTreeWidget(this);
  FGrid->setObjectName(QStringLiteral("VirtualStringTree1"));
  FGrid->setHeaderLabels({Tr("File"), Tr("Version")});
  FGrid->setRootIsDecorated(false);
  FGrid->setSelectionMode(QAbstractItemView::NoSelection);
  FGrid->setFocusPolicy(Qt::NoFocus);
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With both scroll bars off, a row beyond the fixed height could not be reached. With a text
  // height of 16 each line gets 16 + 8 = 24 pixels, so seven lines take 168 plus the frame.
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FGrid->header()->setStretchLastSection(false);
  FGrid->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FGrid->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // Six rows and the header, each a line of text and some air.
  FGrid->setFixedHeight((fm.height() + fm.height() / 2) * 7 + 2 * FGrid->frameWidth());

  QString parts =
      Tr("This program uses these open-source parts; their sources can be reviewed at the links:");
  parts += "<ul style=\"margin-left: 0; -qt-list-indent: 1\">";
  // The three values go in with one arg call, so a percent sign followed by a digit inside one of
  // them is not taken for a placeholder. The third is used twice, as the link's target and as its
  // visible text.
  for (const TPart& p : kParts)
    parts += QStringLiteral("<li>%1 &mdash; %2 &mdash; <a href=\"%3\">%3</a></li>")
                 .arg(QString(p.name).toHtmlEscaped(), Tr(p.licence), p.url);
  parts += "</ul>";
  auto* acknowledgement = new QLabel(parts, this);
  acknowledgement->setObjectName(QStringLiteral("lbParts"));
  acknowledgement->setTextFormat(Qt::RichText);
  acknowledgement->setWordWrap(true);
  // QLabel opens a clicked link itself, in the desktop's handler for it, so no linkActivated
  // connection is needed.
  acknowledgement->setOpenExternalLinks(true);
  acknowledgement->setTextInteractionFlags(Qt::TextBrowserInteraction);

  auto* close = new QPushButton(ThemeIcon("window-close"), Tr("Close"), this);
  close->setObjectName(QStringLiteral("btnPngClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(FGrid);
  layout->addWidget(acknowledgement);
  layout->addLayout(bottom);
  setMinimumWidth(fm.averageCharWidth() * 70);
  // Must come before the resize: the size hint depends on the name label's text, which is empty
  // until now.
  Refresh();
  resize(sizeHint());
}

// Can be called repeatedly, since the old rows are deleted before new ones are made. Each new item
// is given the grid as its parent, which appends it and takes ownership.
void TfrmAbout::Refresh() {
  FLB_AppName->setText(QString::fromStdString(
      FormatNamed(TranslateInCodeString("{appName, appVersion}{appName} - Version {appVersion}"),
                  {AppName, ZEL_VERSION_TEXT})));
  FGrid->clear();
  for (const auto& [file, version] : Rows(AppName))
    new QTreeWidgetItem(FGrid, {QString::fromStdString(file), QString::fromStdString(version)});
}

// Fills the table before the base class handles the event, so a library loaded since construction
// is already listed when the dialog appears.
void TfrmAbout::showEvent(QShowEvent* e) {
  Refresh();
  QDialog::showEvent(e);
}

// The constructor has already sized the dialog, so its width and height can be used before it is
// shown. A parent at left 100 and 800 wide with a dialog 500 wide gives 100 + 150 = 250. Without a
// parent the position is left to Qt and the window system. The Close button returns
// QDialog::Accepted, Escape returns Rejected.
int ShowAbout(QWidget* parent) {
  TfrmAbout about(parent);
  if (parent) {
    const QRect m = parent->frameGeometry();
    about.move(m.left() + (m.width() - about.width()) / 2, m.top() + (m.height() - about.height()) / 2);
  }
  return about.exec();
}

}  // namespace zel
