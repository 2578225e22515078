/*
 * Builds one modal dialog window and lays it out anew for each dialog body. The constructor makes
 * the widgets once; Fill then shows, hides, captions and measures them for a body and starts the
 * count-down if the body asks for one. Execute has to follow Fill: it runs the modal loop, which a
 * button or the last tick ends through Close, and then copies the edit text and radio choice into
 * the public results. FLines holds the translated text, with an active count-down's line as its
 * last entry so that each tick can replace just that one.
 */
#include "widgets/generic_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/localiser.h"
#include "platform/qt/qt_localisable_component.h"
#include "widgets/zel_dialog_manager.h"

namespace zel {

namespace {

constexpr int kButtonWidth = 65;
constexpr int kButtonHeight = 25;
constexpr int kMinClientWidth = 400;
constexpr int kIconSize = 32;
// The names in front stand in the order in which CountDownLine passes the values: the body's
// count-down text, then the seconds.
const char kCountDownTemplate[] = "{message, time}{message} {time} seconds.";

// The table's order is the order on screen only. FButtons is indexed by the enum value instead,
// and Fill walks all twelve entries, so each button has to appear here exactly once or its pointer
// stays unset.
struct TButtonSlot {
  TMsgDlgBtn button;
  const char* name;
};
// Left to right in the button row.
constexpr TButtonSlot kButtonRow[12] = {
    {TMsgDlgBtn::mbYes, "btYes"},     {TMsgDlgBtn::mbYesToAll, "btYesToAll"},
    {TMsgDlgBtn::mbNo, "btNo"},       {TMsgDlgBtn::mbNoToAll, "btNoToAll"},
    {TMsgDlgBtn::mbOK, "btOK"},       {TMsgDlgBtn::mbCancel, "btCancel"},
    {TMsgDlgBtn::mbAbort, "btAbort"}, {TMsgDlgBtn::mbIgnore, "btIgnore"},
    {TMsgDlgBtn::mbRetry, "btRetry"}, {TMsgDlgBtn::mbAll, "btAll"},
    {TMsgDlgBtn::mbHelp, "btHelp"},   {TMsgDlgBtn::mbClose, "btClose"},
};

// Information also serves as the fallback. Fill does not ask for mtCustom, which takes its picture
// from the manager's images.
QStyle::StandardPixmap IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
      return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtConfirmation:
      return QStyle::SP_MessageBoxQuestion;
    default:
      return QStyle::SP_MessageBoxInformation;
  }
}

// The bounding rectangle of an empty string has no height, so the font's own height is the least a
// row can take.
int TextHeight(const QFontMetrics& fm, const QString& s) {
  return std::max(fm.boundingRect(s).height(), fm.height());
}

// Child widgets do not paint the Window role by themselves; without the auto-fill flag the new
// palette colour would not show on the panels.
void SetBackground(QWidget* w, TColor c, QPalette::ColorRole role) {
  if (c == clNone) return;
  QPalette pal = w->palette();
  pal.setColor(role, ToQColor(c));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

}  // namespace

// The pointer turns null when the window is destroyed, so callers should ask again each time
// rather than keep the reference.
TfrmGenericDialog& GenericDialog() {
  // Made again should its owner (the application, or a test) have deleted it.
  static QPointer<TfrmGenericDialog> window;
  if (!window) window = new TfrmGenericDialog();
  return *window;
}

// Makes the whole widget tree, including parts that a given body may not use; nothing is sized for
// a body here. The text panel has the only vertical stretch, so it takes up whatever height the
// button row and splitter leave.
TfrmGenericDialog::TfrmGenericDialog() {
  setObjectName("frmGenericDialog");
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  pnlMain = new QFrame(this);
  pnlMain->setObjectName("pnlMain");
  auto* mainRow = new QHBoxLayout(pnlMain);
  mainRow->setContentsMargins(0, 3, 0, 3);
  FIcon = new QLabel(pnlMain);
  FIcon->setObjectName("imgIcon");
  FIcon->setContentsMargins(7, 5, 7, 3);
  FIcon->setAlignment(Qt::AlignTop);
  mainRow->addWidget(FIcon, 0, Qt::AlignTop);
  auto* textColumn = new QVBoxLayout();
  HTMLabel1 = new QLabel(pnlMain);
  HTMLabel1->setObjectName("HTMLabel1");
  HTMLabel1->setTextFormat(Qt::RichText);
  HTMLabel1->setWordWrap(true);
  // Links in a body's text open in the desktop's handler without any slot here.
  HTMLabel1->setOpenExternalLinks(true);
  HTMLabel1->setTextInteractionFlags(Qt::TextBrowserInteraction);
  HTMLabel1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  textColumn->addWidget(HTMLabel1, 1);
  FRadioGroup = new QGroupBox(pnlMain);
  FRadioGroup->setObjectName("RadioGroup");
  FRadioGroup->setCursor(Qt::PointingHandCursor);
  FRadioLayout = new QVBoxLayout(FRadioGroup);
  FRadioButtons = new QButtonGroup(this);
  textColumn->addWidget(FRadioGroup);
  FEdit = new QLineEdit(pnlMain);
  FEdit->setObjectName("Edit");
  textColumn->addWidget(FEdit);
  textColumn->setContentsMargins(0, 0, 10, 0);
  mainRow->addLayout(textColumn, 1);
  outer->addWidget(pnlMain, 1);

  pnlSplitter = new QFrame(this);
  pnlSplitter->setObjectName("pnlSplitter");
  pnlSplitter->setFrameShape(QFrame::HLine);
  pnlSplitter->setFrameShadow(QFrame::Sunken);
  outer->addWidget(pnlSplitter);

  auto* buttonRow = new QHBoxLayout();
  buttonRow->setContentsMargins(5, 5, 5, 5);
  btnAction = new QPushButton(this);
  btnAction->setObjectName("btnAction");
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one that the body never declared as its default. Fill alone marks the default button.
  btnAction->setAutoDefault(false);
  // The action button runs its callback and leaves the dialog open, since it does not go through
  // Close.
  QObject::connect(btnAction, &QPushButton::clicked, this, [this] {
    if (FAction) FAction();
  });
  buttonRow->addWidget(btnAction);
  cbGenericDialog = new QCheckBox(this);
  cbGenericDialog->setObjectName("cbGenericDialog");
  buttonRow->addWidget(cbGenericDialog, 1);
  for (const TButtonSlot& slot : kButtonRow) {
    auto* b = new QPushButton(StandardButtonCaption(slot.button), this);
    b->setObjectName(slot.name);
    b->setAutoDefault(false);
    b->setMinimumSize(kButtonWidth, kButtonHeight);
    const int result = ButtonResult(slot.button);
    QObject::connect(b, &QPushButton::clicked, this, [this, result] { Close(result); });
    FButtons[static_cast<int>(slot.button)] = b;
    buttonRow->addWidget(b);
  }
  outer->addLayout(buttonRow);

  CountDownTimer.setInterval(1000);
  CountDownTimer.setTimerType(Qt::PreciseTimer);  // the seconds shown are whole seconds
  QObject::connect(&CountDownTimer, &QTimer::timeout, this, [this] { CountDownTimerTimer(); });
}

TLocalisableComponentPtr TfrmGenericDialog::LocalisableForm() {
  return zel::LocalisableForm(this);
}

// Asks for visibility relative to the window, because Execute returns with the window hidden and
// isVisible would then be false for every child.
bool TfrmGenericDialog::CheckBoxTicked() const {
  return cbGenericDialog->isVisibleTo(this) && cbGenericDialog->isChecked();
}

// Prepares the window for one body. The window is reused, so each step must also undo what the
// previous body left behind: hidden parts, radio buttons, the default mark, the action callback
// and the timer. It has to run while the window is hidden, as changing window flags hides a
// visible one.
void TfrmGenericDialog::Fill(TZELDialogsBody& body, const TZELDialogManager& manager,
                             const std::string& title) {
  // 1-2. Font and colours (none: the style's).
  setFont(manager.Font);
  const QFontMetrics fm(manager.Font);
  SetBackground(this, manager.ColorOutside, QPalette::Window);
  SetBackground(pnlMain, manager.ColorInside, QPalette::Window);
  SetBackground(FRadioGroup, manager.ColorInside, QPalette::Window);
  SetBackground(pnlSplitter, manager.ColorSplitter, QPalette::Window);

  // 3. Default button, only when it is one of the body's buttons.
  FHasDefault = body.Buttons.Contains(body.DefaultButton);
  // Kept even when the body does not offer this button, because a count-down that runs out answers
  // with it all the same.
  FDefaultButton = body.DefaultButton;
  for (QPushButton* b : FButtons) b->setDefault(false);
  if (FHasDefault) Button(body.DefaultButton)->setDefault(true);

  // 4. The close box by the window flags.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 (body.DisplaySystemCloseButton ? Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                                : Qt::WindowFlags()));

  // 5. Icon.
  int iconHeight = 0;
  FIcon->hide();
  if (body.DialogType() != TMsgDlgType::mtCustom) {
    FIcon->setPixmap(
        style()->standardIcon(IconOf(body.DialogType()), nullptr, this).pixmap(kIconSize, kIconSize));
    FIcon->show();
  } else if (body.ImageIndex >= 0 && body.ImageIndex < static_cast<int>(manager.Images.size())) {
    const QPixmap& p = manager.Images[body.ImageIndex];
    FIcon->setPixmap(p);
    FIcon->show();
    // Set only for a picture from the manager; a standard icon leaves it at 0 and so has no say in
    // the height below.
    iconHeight = p.height();
  }

  // 6. Check box, title, text, edit field.
  cbGenericDialog->setVisible(body.DlgCheckBox().Visible);
  cbGenericDialog->setChecked(body.DlgCheckBox().Checked);
  const QString checkText = QString::fromStdString(TranslateInCodeString(body.DlgCheckBox().Text));
  cbGenericDialog->setText(checkText);
  // The declared texts are English; a caller's text is translated already and stays as it is.
  setWindowTitle(QString::fromStdString(TranslateInCodeString(title)));
  FLines.clear();
  for (const std::string& line : body.HTMLText) FLines.push_back(TranslateInCodeString(line));
  // Copied before the count-down line is added, so the row count below covers the body's own text
  // and the count-down line is measured separately.
  const std::vector<std::string> lines = FLines;
  FEdit->setVisible(body.DlgEdit().Visible);
  FEdit->setText(QString::fromStdString(body.DlgEdit().Text));

  // 7. Radio group.
  const TDlgRadioGroup& radio = body.DlgRadioGroup();
  // The list returned by buttons() is a copy, so removing from the group while walking it is fine.
  // Deleting a radio button also takes it out of the layout.
  for (QAbstractButton* b : FRadioButtons->buttons()) {
    FRadioButtons->removeButton(b);
    delete b;
  }
  const bool radioShown = radio.Visible && !radio.Lines.empty();
  FRadioGroup->setVisible(radioShown);
  if (radioShown) {
    for (size_t i = 0; i < radio.Lines.size(); ++i) {
      auto* rb = new QRadioButton(QString::fromStdString(radio.Lines[i]), FRadioGroup);
      // The id is the line's index, which makes ChoiceIndex on the way in and RadioResult on the
      // way out the same numbering.
      FRadioButtons->addButton(rb, static_cast<int>(i));
      FRadioLayout->addWidget(rb);
    }
    // An index with no matching line finds no button and leaves the group without a choice;
    // Execute then reports 0.
    if (QAbstractButton* chosen = FRadioButtons->button(radio.ChoiceIndex)) chosen->setChecked(true);
    if (!radio.Caption.empty()) FRadioGroup->setTitle(QString::fromStdString(radio.Caption));
  }

  // 8. Count-down line.
  const TDlgCountDown& countDown = body.DlgCountDown();
  // Must be set before ShowLines, which uses it to tell the count-down line from ordinary text.
  FCountDownActive = countDown.Activate;
  if (countDown.Activate) {
    CountDownText = countDown.Text;
    FLines.push_back(CountDownLine(countDown.Time));
  }
  ShowLines();

  // 9-11. Buttons: the standard word or the override, widened to fit, never narrowed.
  int shown = 0, widthSum = 0, H = kButtonHeight;
  // Captions one button, shows it and adds it to the totals for width and height. A caption that
  // measures 80 pixels with its padding raises a 65-pixel button to 80, and the button keeps that
  // minimum for later bodies.
  auto place = [&](QPushButton* b, const std::string& caption) {
    const QString text = QString::fromStdString(TranslateInCodeString(caption));
    b->setText(text);
    b->show();
    const int w = std::max(b->minimumWidth(), fm.horizontalAdvance("  " + text + "  "));
    b->setMinimumWidth(w);
    ++shown;
    widthSum += w;
    H = std::max(H, fm.height());
  };
  for (int i = 0; i < 12; ++i) {
    const auto b = static_cast<TMsgDlgBtn>(i);
    if (body.Buttons.Contains(b))
      place(Button(b), body.ButtonsTexOverride().Caption(b));
    else
      Button(b)->hide();
  }
  if (body.DlgActionBtn().Visible) {
    place(btnAction, body.DlgActionBtn().Caption);
    FAction = body.DlgActionBtn().Onclick;
  } else {
    btnAction->hide();
    FAction = nullptr;
  }
  // Done after all captions are placed, since H is final only then; hidden buttons get it too,
  // which keeps the row even.
  for (QPushButton* b : FButtons) b->setMinimumHeight(H);
  btnAction->setMinimumHeight(H);

  // 12. Width: the buttons and check-box caption, at least 400, at least the title.
  int clientWidth = std::max(kMinClientWidth, fm.horizontalAdvance(checkText) + widthSum + 10 * shown + 53);
  // Two 65-pixel buttons without a check-box caption need 130 + 20 + 53 = 203 pixels, so the
  // minimum of 400 decides, and a title wider than that widens the window further.
  clientWidth = std::max(clientWidth, fm.horizontalAdvance(windowTitle()));

  // 13. Button row.
  int rowHeight = H + 10;
  cbGenericDialog->setToolTip(body.DlgCheckBox().Visible ? QString::fromStdString(body.DlgCheckBox().Hint)
                                                         : QString());
  if (body.DlgCheckBox().Visible) rowHeight = std::max(rowHeight, TextHeight(fm, checkText));

  // 14-17. Text lines, each as many times as it needs rows in the text panel.
  const int panelWidth = clientWidth - (FIcon->isVisibleTo(this) ? kIconSize + 14 : 0) - 10;
  int clientHeight = 0, h = 0;
  for (const std::string& line : lines) {
    const QString s = QString::fromStdString(line);
    h = std::max(TextHeight(fm, s), TextHeight(fm, "L"));
    clientHeight += h;
    // Adds one row for each further panel width the line fills. With a panel of 390 pixels (400
    // less the right margin of 10, no icon) a line of 900 adds a row at 900 and at 510 and stops
    // at 120: three rows in all.
    for (int w = fm.horizontalAdvance(s); w > panelWidth && panelWidth > 0; w -= panelWidth)
      clientHeight += h;
  }
  if (iconHeight > 0) clientHeight = std::max(clientHeight, iconHeight + 10);
  if (countDown.Activate) {
    h = std::max(TextHeight(fm, QString::fromStdString(FLines.back())), TextHeight(fm, "L"));
    clientHeight += h;
  }
  clientHeight += h + 6 + rowHeight;

  // 18-20. Radio group, edit field, at least 100 pixels of text panel, the splitter.
  int r = 0;
  if (radioShown) {
    r = static_cast<int>(radio.Lines.size()) *
        (std::max(TextHeight(fm, QString::fromStdString(radio.Lines[0])), TextHeight(fm, "L")) + 15);
    FRadioGroup->setMinimumHeight(r);
    clientHeight += 13;
  }
  if (body.DlgEdit().Visible) {
    r += std::max(TextHeight(fm, FEdit->text()), TextHeight(fm, "L")) + 13;
    clientHeight += r;
  }
  // For one 16-pixel text line, 25-pixel buttons and no other parts the sum is 16 + 16 + 6 + 35 =
  // 73, so the floor applies and the height becomes 100 + 3 = 103.
  clientHeight = std::max(clientHeight, r + 100) + 3;
  // Records the size the rules gave, before the layout's own minimum can enlarge the window.
  FRuleSize = QSize(clientWidth, clientHeight);
  // Captions and visibility have just changed; the layout must be recalculated before its minimum
  // size is read.
  layout()->activate();
  const QSize least = layout()->minimumSize();
  resize(std::max(clientWidth, least.width()), std::max(clientHeight, least.height()));

  // 21. Count-down.
  FCurrentTime = 0;
  if (countDown.Activate) {
    FCountDownTime = countDown.Time;
    // The timer is started here but ticks only arrive once an event loop runs, normally the one in
    // Execute.
    CountDownTimer.start();
  } else {
    FCountDownTime = 0;
    CountDownTimer.stop();
  }
}

std::string TfrmGenericDialog::CountDownLine(int seconds) const {
  return TranslateNamed(kCountDownTemplate, {CountDownText, std::to_string(seconds)});
}

// Rich text treats the newline as a space, so lines flow together unless they carry their own
// break tags. A count-down line that stands alone gets no break in front.
void TfrmGenericDialog::ShowLines() {
  std::string html;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // The count-down line starts a line of its own.
    if (FCountDownActive && i + 1 == FLines.size() && i > 0) html += "<br>";
    html += FLines[i] + "\n";
  }
  HTMLabel1->setText(QString::fromStdString(html));
}

// Results are cleared first, so after No, Cancel or a close without a button EditResult is empty
// and RadioResult is 0 rather than left over from an earlier dialog. For other answers an
// unchecked radio group, whose id is -1, also gives 0.
int TfrmGenericDialog::Execute() {
  FReturnValue = mrNone;
  EditResult.clear();
  RadioResult = 0;
  exec();
  // The window outlives the dialog, and a timer left running would go on ticking and later call
  // Close on it.
  CountDownTimer.stop();
  if (FReturnValue != mrNone && FReturnValue != mrCancel && FReturnValue != mrNo) {
    EditResult = FEdit->text().toStdString();
    RadioResult = FRadioButtons->checkedId() < 0 ? 0 : FRadioButtons->checkedId();
  }
  return FReturnValue;
}

// Every button ends in accept, whatever its meaning; the answer travels in FReturnValue, not in
// the QDialog result. A rejected dialog skips this method and so keeps mrNone.
void TfrmGenericDialog::Close(int result) {
  FReturnValue = result;
  accept();
}

// The edit field is handled last so that it wins the focus over the default button when both are
// shown.
void TfrmGenericDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (FHasDefault && Button(FDefaultButton)->isVisibleTo(this)) Button(FDefaultButton)->setFocus();
  if (FEdit->isVisibleTo(this)) {
    FEdit->setFocus();
    FEdit->selectAll();  // the caret ends up at the end of the text
  }
}

// With a time of 5, Fill shows 5, ticks one to five show 4 down to 0, and the sixth closes the
// window, so the zero stays readable for a second.
void TfrmGenericDialog::CountDownTimerTimer() {
  ++FCurrentTime;
  // At one tick past zero the window closes with its declared default, Help (0) included.
  if (FCurrentTime == FCountDownTime + 1) {
    CountDownTimer.stop();
    Close(ButtonResult(FDefaultButton));
    return;
  }
  // The last entry is the previous count-down line, put there by Fill or by the tick before; the
  // text above it is untouched.
  if (!FLines.empty()) FLines.pop_back();
  FLines.push_back(CountDownLine(FCountDownTime - FCurrentTime));
  ShowLines();
}

}  // namespace zel
