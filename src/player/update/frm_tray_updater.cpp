/*
 * Builds the update window and keeps it in step with a software object's update state. The
 * constructor creates two stacked panels and wires their controls; Execute then supplies the
 * software object and the translated texts, shows the window and draws the current state.
 * DoUpdateStateChanged redraws the version panel on each call, and the click handlers either
 * switch panels, open product pages or close the window. FSoftware is null until Execute, so the
 * code that can run earlier tests it first.
 */
#include "player/update/frm_tray_updater.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/localiser.h"
#include "foundation/rtl/format.h"
#include "player/update/tray_updater.h"

namespace zel {

namespace {

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// The parent is also the context object of the connection, so Qt drops the handler when the panel
// is destroyed and onClick can't run on a dead window.
QLabel* LinkLabel(QWidget* parent, std::function<void()> onClick) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setCursor(Qt::PointingHandCursor);
  QObject::connect(label, &QLabel::linkActivated, parent, [onClick](const QString&) { onClick(); });
  return label;
}

// The text is escaped because the label shows rich text: a translation containing & or < would
// otherwise be read as markup. The "#" target is only a placeholder, as a click arrives through
// linkActivated and the handler decides what to open. Empty text removes the link altogether.
void SetLinkText(QLabel* label, const QString& text) {
  label->setText(text.isEmpty() ? QString()
                                : QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
}

}  // namespace

// Controls are created without most of their texts, which Execute sets. Each widget has a Qt
// parent that deletes it, so the class needs no clean-up of its own.
TFrm_ZELTrayUpdater::TFrm_ZELTrayUpdater(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::WindowStaysOnTopHint) {
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  setFixedSize(476, 208);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  pnl_title = new QWidget(this);
  pnl_title->setObjectName("pnl_title");
  pnl_title->setAutoFillBackground(true);
  pnl_title->setStyleSheet("#pnl_title { background: #0a2463; }");
  pnl_title->setFixedHeight(44);
  auto* title = new QHBoxLayout(pnl_title);
  Image1 = new QLabel(pnl_title);
  // The style's reload icon stands in when the desktop theme has no update icon.
  Image1->setPixmap(
      QIcon::fromTheme("system-software-update", style()->standardIcon(QStyle::SP_BrowserReload))
          .pixmap(32, 32));
  Lb_ProductName = new QLabel(pnl_title);
  Lb_ProductName->setStyleSheet("color: white; font-weight: bold;");
  title->addWidget(Image1);
  title->addWidget(Lb_ProductName, 1);
  root->addWidget(pnl_title);

  FPanels = new QStackedWidget(this);
  root->addWidget(FPanels, 1);

  Panel_VersionInfo = new QWidget(FPanels);
  auto* info = new QGridLayout(Panel_VersionInfo);
  img_box = new QLabel(Panel_VersionInfo);
  img_box->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
  img_box->setAlignment(Qt::AlignTop);
  Lb_VersionInfo = new QLabel(Panel_VersionInfo);
  Lb_VersionInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Lb_History = LinkLabel(Panel_VersionInfo, [this] { Lb_HistoryClick(); });
  Lb_Settings = LinkLabel(Panel_VersionInfo, [this] { Lb_SettingsClick(); });
  Bt_No = new QPushButton(Panel_VersionInfo);
  Bt_YesOk = new QPushButton(Panel_VersionInfo);
  connect(Bt_No, &QPushButton::clicked, this, [this] { Bt_NoClick(); });
  connect(Bt_YesOk, &QPushButton::clicked, this, [this] { Bt_YesOkClick(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Lb_Settings);
  buttons->addStretch(1);
  buttons->addWidget(Bt_YesOk);
  buttons->addWidget(Bt_No);
  // The picture spans the two rows that hold the version text and the history link; the button row
  // below spans both columns.
  info->addWidget(img_box, 0, 0, 2, 1);
  info->addWidget(Lb_VersionInfo, 0, 1);
  info->addWidget(Lb_History, 1, 1);
  info->addLayout(buttons, 2, 0, 1, 2);
  info->setColumnStretch(1, 1);
  info->setRowStretch(0, 1);
  FPanels->addWidget(Panel_VersionInfo);

  Panel_Settings = new QWidget(FPanels);
  auto* settings = new QVBoxLayout(Panel_Settings);
  Lb_Prompt = new QLabel(Panel_Settings);
  rb_PP_OnEachUse = new QRadioButton(Panel_Settings);
  rb_PP_OnceAWeek = new QRadioButton(Panel_Settings);
  rb_PP_OnceAMonth = new QRadioButton(Panel_Settings);
  Bt_ValidSetting = new QPushButton(Panel_Settings);
  settings->addWidget(Lb_Prompt);
  // Each button carries its period in days, with 0 for every use. Lb_SettingsClick compares
  // against the same three numbers, so a change here must be made there too.
  for (auto [button, period] :
       {std::pair{rb_PP_OnEachUse, 0}, {rb_PP_OnceAWeek, 7}, {rb_PP_OnceAMonth, 30}}) {
    button->setProperty("Tag", period);
    settings->addWidget(button);
    // The choice is stored as soon as a button is clicked. Using clicked rather than toggled
    // matters: setChecked in Lb_SettingsClick doesn't emit it, so displaying the stored period
    // doesn't write it back.
    connect(button, &QRadioButton::clicked, this, [this, period = period] {
      if (FSoftware) FSoftware->SetPollPeriod(static_cast<uint8_t>(period));
    });
  }
  settings->addWidget(Bt_ValidSetting, 0, Qt::AlignRight);
  connect(Bt_ValidSetting, &QPushButton::clicked, this, [this] { Bt_ValidSettingClick(); });
  FPanels->addWidget(Panel_Settings);
}

// The software object is kept as a plain pointer and must outlive its use by this window. Calling
// again with another object replaces it and refreshes the texts.
bool TFrm_ZELTrayUpdater::Execute(TSoftwareObject* software) {
  FSoftware = software;
  setWindowTitle(QString::fromStdString(software->Root()->Product().DisplayName));
  Lb_ProductName->setText(Tr("ZEL updater module"));
  SetLinkText(Lb_Settings, Tr("Change update settings..."));
  Bt_No->setText(Tr("No"));
  Bt_ValidSetting->setText(Tr("Ok"));
  Lb_Prompt->setText(Tr("Select your update period:"));
  rb_PP_OnEachUse->setText(Tr("On each use"));
  rb_PP_OnceAWeek->setText(Tr("Once a week"));
  rb_PP_OnceAMonth->setText(Tr("Once a month"));
  // Subtracting the window's own centre turns the main window's centre into a top-left corner. For
  // a main window at 100,100 sized 1000 by 600, the centre is 599,399, and taking off 237,103
  // places this one at 362,296.
  if (QWidget* main = parentWidget()) move(main->geometry().center() - rect().center());
  show();
  // Draws the present state at once, so the window isn't blank until the next change is reported.
  DoUpdateStateChanged();
  return true;
}

void TFrm_ZELTrayUpdater::DoUpdateStateChanged() {
  if (!FSoftware) return;
  // A state change brings the version panel forward even if the user is on the settings panel.
  FPanels->setCurrentWidget(Panel_VersionInfo);
  const E_LastUpdateState state = FSoftware->LastUpdateState();
  // The visibility of Bt_No does double duty: Bt_YesOkClick reads it to tell "Yes, download" from
  // a plain "Ok".
  Bt_No->setVisible(state == LUS_UpdateAvailable);
  Bt_YesOk->setVisible(state != LUS_Started);
  Bt_YesOk->setText(state == LUS_UpdateAvailable ? Tr("Yes") : Tr("Ok"));
  QString text;
  switch (state) {
    case LUS_NeverDone:
    case LUS_Started:
    case LUS_NotYetDone:
      text = "\n\n" + Tr("Checking if a new version is available... Please wait");
      break;
    case LUS_UpToDate:
      text = "\n\n" + Tr("You're using the last version available!");
      break;
    case LUS_UpdateAvailable: {
      const QString blanks(12, ' ');
      text = "\n" +
             QString::fromStdString(Format(TranslateInCodeString("A new %s version is available!"),
                                           {FSoftware->Root()->Product().ProductName})) +
             "\n\n" + blanks + Tr("Installed version:") + QString::fromStdString(FSoftware->Version()) +
             "\n" + blanks + Tr("Available version:") + QString::fromStdString(FSoftware->OnlineVersion()) +
             "\n" + Tr("Do you want to download it?");
      // Without a history page the link text is empty, so there is nothing to click.
      SetLinkText(Lb_History,
                  FSoftware->Root()->Product().HistoryPageUrl.empty() ? QString() : Tr("What's news?"));
      break;
    }
    case LUS_ServerNotReachable:
      text = "\n" + Tr("ZEL server cannot be reached...") + "\n\n" +
             Tr("Check your internet connexion or firewall settings.");
      break;
  }
  Lb_VersionInfo->setText(text);
}

void TFrm_ZELTrayUpdater::Bt_YesOkClick() {
  // Visibility has to be read before close(), since a child of a hidden window no longer counts as
  // visible.
  if (Bt_No->isVisible() && FSoftware) {
    OpenUrl(QUrl(QString::fromStdString(FSoftware->Root()->Product().ProductPageUrl)));
    close();
    // The callback is optional, hence the test; it runs once the page has been requested and this
    // window closed.
    if (FSoftware->Root()->OnLeaveFullScreen) FSoftware->Root()->OnLeaveFullScreen();
    return;
  }
  close();
}

// Nothing is saved here because the radio buttons have already stored the period.
void TFrm_ZELTrayUpdater::Bt_ValidSettingClick() {
  FPanels->setCurrentWidget(Panel_VersionInfo);
}

void TFrm_ZELTrayUpdater::Lb_HistoryClick() {
  if (FSoftware) OpenUrl(QUrl(QString::fromStdString(FSoftware->Root()->Product().HistoryPageUrl)));
}

void TFrm_ZELTrayUpdater::Lb_SettingsClick() {
  if (!FSoftware) return;
  // The period is read afresh each time the panel opens, so the buttons reflect the stored value
  // and not the last click.
  const uint8_t p = FSoftware->ReadPollPeriod();
  rb_PP_OnEachUse->setChecked(p == 0);
  rb_PP_OnceAWeek->setChecked(p == 7);
  rb_PP_OnceAMonth->setChecked(p == 30);
  FPanels->setCurrentWidget(Panel_Settings);
}

}  // namespace zel
