/*
 * Holds the main window's message boxes as one table and copies it into a dialog manager. Rows
 * builds the table, one TBodyRow per box; DeclareMainWindowDialogs empties the manager's
 * collection, then adds a body for each row and fills it field by field. The row's key goes into
 * RegKey, which ties the body to the rk constants in the header. No table is kept between calls,
 * so a further call builds the same bodies anew.
 */
#include "player/main_window/main_window_dialogs.h"

#include <initializer_list>
#include <vector>

#include "widgets/zel_dialog_manager.h"

namespace zel {

namespace {

using B = TMsgDlgBtn;
using T = TMsgDlgType;

// One value stands for two settings of the body's check box: Hidden gives Visible false and
// Checked false, Shown gives true and false, Ticked gives true and true. A hidden but ticked box
// can't be written.
enum class ECheck { Hidden, Shown, Ticked };

// One declared body; every field not named here keeps the body's default.
struct TBodyRow {
  // This and the other bare character pointers refer to string literals, which last as long as the
  // program, so a row doesn't own or free them.
  const char* Key;
  T Type;
  const char* Caption;
  std::initializer_list<B> Buttons;
  B Default;
  bool CloseBox;
  ECheck Check;
  const char* CheckText;      // nullptr: the standard "Do not show this dialog again."
  const char* CountDownText;  // nullptr: no count-down
  // Passed on as it stands, so a line break has to be written into the strings. They are
  // std::string because some lines are put together at run time. The count-down rows leave it
  // empty.
  std::vector<std::string> Text;
};

// The pieces are joined without escaping, so each has to be valid HTML already. With "Click ",
// "here" and " for more information." just the middle word becomes the link.
std::string LinkLine(const char* before, const char* url, const char* link, const char* after) {
  return std::string(before) + "<a href=\"" + url + "\">" + link + "</a>" + after;
}

// Values go to the fields by position, so a field added in the middle of TBodyRow has to be added
// at the same place in each row. The order of the rows is the order of the bodies.
std::vector<TBodyRow> Rows() {
  const std::string protectedLink = LinkLine("Click ", kDecryptionHelpUrl, "here", " for more information.");
  // One body a row, as the table it is.
  // clang-format off
  return {
      {rkSingleFileError, T::mtError, "Error", {B::mbOK}, B::mbOK, true, ECheck::Hidden, nullptr, nullptr, {"###"}},
      {rkPlaylistLoadError, T::mtError, "Error", {B::mbOK}, B::mbOK, true, ECheck::Hidden, nullptr, nullptr, {"###"}},
      {rkHdStructureError, T::mtError, "Error", {B::mbOK}, B::mbOK, true, ECheck::Hidden, nullptr, nullptr, {"###"}},
      {rkFileNotExist, T::mtError, "Error", {B::mbOK}, B::mbOK, false, ECheck::Hidden, nullptr, nullptr, {"###"}},
      {rkDvdLoadError, T::mtError, "Error", {B::mbOK}, B::mbOK, true, ECheck::Hidden, nullptr, nullptr, {"###"}},
      {rkAssocAuthorisation, T::mtError, "Error", {B::mbOK}, B::mbOK, true, ECheck::Shown, nullptr, nullptr,
       {"Unable to proceed with file association.<br>", "Please try running the program with admin rights.<br>",
        "See log for more details."}},
      {rkAssocUkError, T::mtError, "Error", {B::mbOK}, B::mbYes, true, ECheck::Shown, nullptr, nullptr,
       {"Unable to proceed with file association.<br>", "See log for more details."}},
      {rkReStart, T::mtInformation, "Information", {B::mbOK}, B::mbOK, true, ECheck::Hidden, nullptr, nullptr,
       {"You need to restart the program in order for the setting to be applied. "}},
      // The end actions: only Cancel shows; the count-down closes with OK (1).
      {rkAppShutDown, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "Aplication will shut donw in", {}},
      {rkPowerOff, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "Computer will sutdown in", {}},
      {rkLogOff, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "User wil be logged of in", {}},
      {rkHibernate, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "Computer will hibernate in", {}},
      {rkReboot, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "Computer will reboot in", {}},
      {rkSuspend, T::mtInformation, "Information", {B::mbCancel}, B::mbOK, false, ECheck::Hidden, nullptr,
       "Computer will suspend in", {}},
      {rkDeleteStructure, T::mtInformation, "Information", {B::mbOK, B::mbCancel}, B::mbCancel, false,
       ECheck::Shown, "Don't ask me again.", nullptr,
       {"The whole media will be removed.<br>", "Do you want to proceed?"}},
      {rkCatastrophicFailure, T::mtError, "Error", {B::mbYes, B::mbNo}, B::mbYes, false, ECheck::Hidden, nullptr,
       nullptr,
       {"Sorry,<br>", "An error prevented the application from working.<br>", "Do you want to report the bug?"}},
      // Shown when the OpenGL engine refuses a video stream; the player goes on with the
      // software engine and keeps that choice.
      {rkD3dProblem, T::mtError, "Error", {B::mbOK}, B::mbOK, false, ECheck::Hidden, nullptr, nullptr,
       {"<B>OpenGL problem detected</B><br>", "OpenGL cannot show this video on your computer.<br>",
        "Please check that OpenGL 2.1 or later is available.<br>",
        "Please check that your Graphic card's drivers are up to date.<br><br>",
        "Switching to the software video engine." + std::string(39, ' '), ""}},
      {rkNeedRestart, T::mtWarning, "Warning", {B::mbOK}, B::mbOK, false, ECheck::Hidden, nullptr, nullptr,
       {"A conflig has been detected in your settings.<br>",
        "Please restart application to fix it.<br>" + std::string(4, ' '), "Application will shutdown now."}},
      {rkMissingApp, T::mtInformation, "Information", {B::mbYes, B::mbNo}, B::mbYes, true, ECheck::Hidden, nullptr,
       nullptr, {"### "}},
      {rkProtectedBD, T::mtError, "Error", {B::mbOK}, B::mbOK, false, ECheck::Shown, nullptr, nullptr,
       {"This Blu-ray disc seems to be protected.<br>",
        "A decryptor such as libaacs with its keys is needed to play it.<br>", protectedLink}},
      {rkDiscWarning, T::mtInformation, "$APP_NAME", {B::mbOK}, B::mbOK, false, ECheck::Ticked, nullptr, nullptr,
       {"This disc may be protected.<br>",
        "When playback has troubles, a decryptor such as libdvdcss may be needed.<br>", protectedLink}},
      {rkZelRepMissing, T::mtError, "Error", {B::mbOK}, B::mbOK, false, ECheck::Hidden, nullptr, nullptr,
       {"ZelRep is missing from your computer.<br>", LinkLine("Please contact ", kSupportUrl, "support", ".")}},
  };
  // clang-format on
}

}  // namespace

void DeclareMainWindowDialogs(TZELDialogManager& manager) {
  manager.ColorInside = clNone;
  manager.ColorOutside = clNone;
  manager.ColorSplitter = clNone;
  TZELDialogsBodyCollection& bodies = manager.Dialogs();
  // Without this, a second call would append another set of bodies under the same keys.
  bodies.Clear();
  for (const TBodyRow& row : Rows()) {
    TZELDialogsBody* b = bodies.Add();
    b->RegKey = row.Key;
    b->StoreDialogType(row.Type);
    b->Caption = row.Caption;
    // Include just adds to the set, so it is emptied first; a button the new body started with
    // would otherwise stay beside the row's own.
    b->Buttons = TMsgDlgButtons{};
    for (B button : row.Buttons) b->Buttons.Include(button);
    b->DefaultButton = row.Default;
    b->DisplaySystemCloseButton = row.CloseBox;
    b->HTMLText = row.Text;
    b->ImageIndex = -1;
    b->DlgCheckBox().Visible = row.Check != ECheck::Hidden;
    b->DlgCheckBox().Checked = row.Check == ECheck::Ticked;
    // A null text leaves the body's preset wording alone; rkDeleteStructure is the one row that
    // brings its own.
    if (row.CheckText) b->DlgCheckBox().Text = row.CheckText;
    // The text doubles as the switch: rkReboot has one and counts down, while a row with nullptr
    // doesn't.
    b->DlgCountDown().Activate = row.CountDownText != nullptr;
    if (row.CountDownText) b->DlgCountDown().Text = row.CountDownText;
    // The rows have no field for the length, so all count-downs share this one.
    b->DlgCountDown().Time = 20;
    b->DlgEdit().Visible = false;
    b->DlgRadioGroup().Visible = false;
    b->DlgActionBtn().Visible = false;
  }
}

}  // namespace zel
