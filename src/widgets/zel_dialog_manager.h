#pragma once
// Every message box of the player goes through a dialog manager: it holds declared dialog
// bodies under string keys, shows one on request in the shared generic dialog window and
// returns the number of the button that closed it. A ticked "Do not show this dialog again."
// remembers the answer in the settings registry under <ApplicationRegistryPath>\ZELDialogs,
// and later requests return it without showing anything.

#include <QFont>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/registry.h"
#include "widgets/zel_color.h"
#include "widgets/zel_dialogs_body.h"

namespace zel {

class TZELDialogManager {
 public:
  TZELDialogManager();
  ~TZELDialogManager();

  // Registry path below the user's root; empty: answers are not remembered.
  std::string ApplicationRegistryPath;
  // The store answers are remembered in; nullptr: the user's registry.
  std::shared_ptr<TRegistryStore> Store;
  TZELDialogsBodyCollection& Dialogs() { return *FDialogs; }
  QFont Font;
  TColor ColorOutside = clNone;
  TColor ColorInside = clNone;
  TColor ColorSplitter = clNone;
  std::vector<QPixmap> Images;  // pictures of mtCustom bodies

  // Shows the body with key iRegKey, optionally with a new text; arguments that keep the
  // declared value: no list, empty caption, mtCustom, empty set, mbIgnore.
  int Display(const std::string& iRegKey, const std::vector<std::string>* iMsgStrLst,
              const std::string& iCaption = {}, TMsgDlgType iDlgType = TMsgDlgType::mtCustom,
              TMsgDlgButtons iButtons = {}, TMsgDlgBtn iDefaultButton = TMsgDlgBtn::mbIgnore);
  // The same with the text split into lines at line breaks outside quotes.
  int Display(const std::string& iRegKey, const std::string& iMsg, const std::string& iCaption = {},
              TMsgDlgType iDlgType = TMsgDlgType::mtCustom, TMsgDlgButtons iButtons = {},
              TMsgDlgBtn iDefaultButton = TMsgDlgBtn::mbIgnore);
  int DisplayBody(int index);
  // Every remembered answer of this manager's bodies back to "-1".
  void ResetRegistry();
  std::string getDlgText(int index) const;

  // The window title for a body: its caption, "$APP_NAME" replaced by the application's name.
  static std::string WindowTitle(const TZELDialogsBody& body);

 private:
  std::shared_ptr<TRegistryStore> UserStore() const;
  int Show(TZELDialogsBody* body, const std::vector<std::string>* lines, const std::string& iCaption,
           TMsgDlgType iDlgType, TMsgDlgButtons iButtons, TMsgDlgBtn iDefaultButton);

  std::unique_ptr<TZELDialogsBodyCollection> FDialogs;
};

// The text split at carriage returns and line feeds, except inside a pair of matching single
// or double quotes; leading line breaks of a piece skipped, empty pieces dropped.
std::vector<std::string> SplitDialogText(const std::string& text);

}  // namespace zel
