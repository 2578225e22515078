/*
 * Shows dialog bodies by registry key, caption or index and remembers answers the user asked to
 * keep. Both Display forms lead through Show, which creates or updates a body, to DisplayBody,
 * which first looks for a stored answer and only then fills and runs the shared window. Answers
 * are stored as decimal text under the application's registry path, where -1 means that the dialog
 * is to be shown. Changes made for one call stay in the body for later ones.
 */
#include "widgets/zel_dialog_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <charconv>

#include "foundation/rtl/log_base.h"
#include "widgets/generic_dialog.h"
#include "widgets/modal_windows.h"

namespace zel {

namespace {

const char kDialogsKey[] = "ZELDialogs";

// A remembered answer as a number; -1 (show the dialog) for anything that is not one.
int ParseAnswer(const std::string& key, const std::string& text) {
  int value = 0;
  // The whole text has to be a number: "6" gives 6, while "6 " stops before the end and is
  // refused, as are empty and overflowing texts. A stored "-1" parses normally and so causes no
  // warning.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  AddLogFormatted(LK_WARNING, "Dialog \"%s\": the remembered answer \"%s\" is not a number; the dialog is shown",
                  {key, text});
  return -1;
}

}  // namespace

// Splits at line breaks outside quotes and keeps the quote characters. The text one, CR, LF, two
// gives two pieces, because the empty piece between CR and LF is dropped; blank lines vanish the
// same way. A break inside a quoted pair stays in its piece.
std::vector<std::string> SplitDialogText(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    const size_t start = piece.find_first_not_of("\r\n");
    if (start != std::string::npos) out.push_back(piece.substr(start));
    piece.clear();
  };
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if ((c == '\'' || c == '"') && text.find(c, i + 1) != std::string::npos) {
      quote = c;  // only a quote with a partner opens a pair
    } else if (c == '\r' || c == '\n') {
      flush();
      continue;
    }
    piece += c;
  }
  flush();
  return out;
}

TZELDialogManager::TZELDialogManager()
    : Font(QApplication::font()), FDialogs(std::make_unique<TZELDialogsBodyCollection>()) {
  // Adds the notice that DisplayBody shows after an answer has been remembered, unless the
  // collection already has one under that key.
  if (!FDialogs->GetItemByRegKey("regKeyTip")) {
    TZELDialogsBody* tip = FDialogs->Add();
    tip->RegKey = "regKeyTip";
    tip->Caption = "Tip";
    tip->HTMLText = {"You just disabled a dialog.<br>",
                     "Your previous answer will be aplyed on all similar dialogs.<br>"};
    tip->Buttons = {TMsgDlgBtn::mbOK};
    tip->DefaultButton = TMsgDlgBtn::mbOK;
    tip->StoreDialogType(TMsgDlgType::mtInformation);
  }
}

TZELDialogManager::~TZELDialogManager() = default;

std::shared_ptr<TRegistryStore> TZELDialogManager::UserStore() const {
  return Store ? Store : RegistryStore(HKEY_CURRENT_USER);
}

// Only the caption "$APP_NAME" is replaced: by the display name, then the application name, then a
// word for the dialog type, taking the first that is not empty.
std::string TZELDialogManager::WindowTitle(const TZELDialogsBody& body) {
  if (body.Caption != "$APP_NAME") return body.Caption;
  std::string title = QGuiApplication::applicationDisplayName().toStdString();
  if (title.empty()) title = QCoreApplication::applicationName().toStdString();
  if (title.empty())
    title = body.DialogType() == TMsgDlgType::mtCustom ? "Dialog" : DialogTypeWord(body.DialogType());
  return title;
}

int TZELDialogManager::Display(const std::string& iRegKey, const std::vector<std::string>* iMsgStrLst,
                               const std::string& iCaption, TMsgDlgType iDlgType, TMsgDlgButtons iButtons,
                               TMsgDlgBtn iDefaultButton) {
  TZELDialogsBody* body = FDialogs->GetItemByRegKey(iRegKey);
  // A key without a body can be shown only if the call brings both a caption and lines to make one
  // from.
  if (!body && (iCaption.empty() || !iMsgStrLst)) return mrNone;
  return Show(body, iMsgStrLst, iCaption, iDlgType, iButtons, iDefaultButton);
}

int TZELDialogManager::Display(const std::string& iRegKey, const std::string& iMsg,
                               const std::string& iCaption, TMsgDlgType iDlgType, TMsgDlgButtons iButtons,
                               TMsgDlgBtn iDefaultButton) {
  const std::vector<std::string> lines = SplitDialogText(iMsg);
  // An empty message is passed on as no lines, so an existing body keeps its own text and Show
  // ignores the other arguments.
  return Show(FDialogs->GetItemByRegKey(iRegKey), iMsg.empty() ? nullptr : &lines, iCaption, iDlgType,
              iButtons, iDefaultButton);
}

// Without a body a new one is made from the arguments. With one, lines replace its text, and the
// remaining arguments count only when a caption comes with them.
int TZELDialogManager::Show(TZELDialogsBody* body, const std::vector<std::string>* lines,
                            const std::string& iCaption, TMsgDlgType iDlgType, TMsgDlgButtons iButtons,
                            TMsgDlgBtn iDefaultButton) {
  if (!body) {
    body = FDialogs->Add();
    body->Caption = iCaption;
    if (lines) body->HTMLText = *lines;
    body->Buttons = iButtons;
    body->DefaultButton = iDefaultButton;
    body->StoreDialogType(iDlgType);
  } else if (lines) {
    body->HTMLText = *lines;
    if (!iCaption.empty()) {
      body->Caption = iCaption;
      // Here mtCustom, an empty button set and mbIgnore mean "not given" and leave the body's own
      // setting in place.
      if (iDlgType != TMsgDlgType::mtCustom) body->SetDialogType(iDlgType);
      if (!iButtons.Empty()) body->Buttons = iButtons;
      if (iDefaultButton != TMsgDlgBtn::mbIgnore) body->DefaultButton = iDefaultButton;
    }
  }
  return DisplayBody(body->Index());
}

// Runs one body and returns the button's number, a remembered answer, or a special result when the
// index is out of range or the window is in use. A null reg from here on means that nothing is
// read or remembered.
int TZELDialogManager::DisplayBody(int index) {
  if (index < 0 || index >= FDialogs->Count()) return mrNoBody;
  TZELDialogsBody& body = *FDialogs->GetItem(index);

  // Without a path, or when the key cannot be opened, the dialog is shown and nothing remembered.
  std::unique_ptr<TRegistry> reg;
  if (!ApplicationRegistryPath.empty()) {
    try {
      reg = std::make_unique<TRegistry>(UserStore());
      if (!reg->OpenKey("\\" + ApplicationRegistryPath + "\\" + kDialogsKey, true)) {
        AddLogFormatted(LK_WARNING, "Dialog answers: the key \"%s\" cannot be opened; answers are not remembered",
                        {ApplicationRegistryPath + "\\" + kDialogsKey});
        reg.reset();
      }
    } catch (const std::exception& e) {
      AddLogException(e);
      reg.reset();
    }
  }

  // Comes before the checks for closing and for a busy window, so a remembered answer is given
  // even when no dialog could be shown.
  if (reg && reg->ValueExists(body.RegKey)) {
    int remembered = -1;
    try {
      remembered = ParseAnswer(body.RegKey, reg->ReadString(body.RegKey));
    } catch (const std::exception& e) {  // a value of another type
      AddLogException(e);
    }
    if (remembered != -1) {
      if (body.DlgRadioGroup().Visible) {
        // For a radio body the stored number is the chosen line, not a button, so the choice goes
        // into the body and the call answers as if OK had been pressed.
        body.DlgRadioGroup().ChoiceIndex = remembered;
        return mrOk;
      }
      return remembered;
    }
  }

  // Nobody is left to answer while the player closes for good: closed without a button.
  if (ClosingForGood()) {
    AddLogFormatted(LK_INFO, "Dialog \"%s\" not shown: the player is closing", {body.RegKey});
    return mrNone;
  }
  TfrmGenericDialog& window = GenericDialog();
  // There is a single window; filling it now would replace the content of the dialog still waiting
  // in its own modal loop.
  if (window.isVisible()) {
    AddLogFormatted(LK_WARNING, "Dialog \"%s\" not shown: another dialog is on screen", {body.RegKey});
    return mrDialogBusy;
  }
  window.Fill(body, *this, WindowTitle(body));
  const int result = window.Execute();

  // A dialog cancelled or closed without a button changes nothing in the body and is not
  // remembered, even with the box ticked.
  if (result != mrNone && result != mrCancel) {
    const bool radio = body.DlgRadioGroup().Visible && !body.DlgRadioGroup().Lines.empty();
    // The window reads its edit field and radio choice for every answer but No; No copies
    // neither, and on a radio body (whose remembered value is a choice) remembers nothing.
    const bool copies = result != mrNo;
    // After No the window's EditResult is empty, and copying it would wipe the body's text.
    if (copies && body.DlgEdit().Visible) body.DlgEdit().Text = window.EditResult;
    if (copies && radio) body.DlgRadioGroup().ChoiceIndex = window.RadioResult;
    if (body.DlgCheckBox().Visible && window.CheckBoxTicked() && reg && (copies || !radio)) {
      try {
        reg->WriteString(body.RegKey, std::to_string(radio ? window.RadioResult : result));
        reg->CloseKey();
      } catch (const std::exception& e) {
        AddLogException(e);
      }
      const int tip = FDialogs->IndexOfRegKey("regKeyTip");
      // The tip reuses the same window, so this must come after the results above have been read.
      // Comparing the indexes keeps the tip from announcing itself again.
      if (tip >= 0 && tip != index) DisplayBody(tip);
    }
  }
  return result;
}

// Makes remembered dialogs appear again by overwriting their answers with -1, which DisplayBody
// reads as "show". The key is opened without creating it, and only values that already exist are
// written.
void TZELDialogManager::ResetRegistry() {
  if (ApplicationRegistryPath.empty()) return;
  try {
    TRegistry reg(UserStore());
    if (!reg.OpenKey("\\" + ApplicationRegistryPath + "\\" + kDialogsKey, false)) return;
    for (int i = 0; i < FDialogs->Count(); ++i) {
      const std::string& key = FDialogs->GetItem(i)->RegKey;
      if (reg.ValueExists(key)) reg.WriteString(key, "-1");
    }
    reg.CloseKey();
  } catch (const std::exception& e) {
    AddLogException(e);
  }
}

// The edit text of a body as last stored by DisplayBody or set by its owner; an index out of range
// gives an empty string.
std::string TZELDialogManager::getDlgText(int index) const {
  if (index < 0 || index >= FDialogs->Count()) return {};
  return FDialogs->GetItem(index)->DlgEdit().Text;
}

}  // namespace zel
