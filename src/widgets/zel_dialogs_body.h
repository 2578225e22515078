#pragma once
// A declared dialog body of the dialog manager: its texts, type, buttons and options (check
// box, count-down, radio group, edit field, extra action button, button captions), kept under
// a string key by which code asks for it and under which a ticked answer is remembered.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/enum_info.h"

namespace zel {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
ZEL_PUBLISHED_ENUM(TMsgDlgType, mtWarning, mtError, mtInformation, mtConfirmation, mtCustom)
enum class TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
ZEL_PUBLISHED_ENUM(TMsgDlgBtn, mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
                   mbYesToAll, mbHelp, mbClose)
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

// Results of a dialog: the closing button's number, and the manager's own codes.
constexpr int mrNone = 0;  // Help, or closed without a button
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrClose = 8;
constexpr int mrAll = 12;
constexpr int mrNoToAll = 13;
constexpr int mrYesToAll = 14;
constexpr int mrNoBody = -1;  // the body index names no body
// Another managed dialog is on screen already; nothing shown, nothing stored.
constexpr int mrDialogBusy = -2;

// The result a button gives.
int ButtonResult(TMsgDlgBtn button);
// The standard English caption of a button ("Yes", "No to All"...).
const char* StandardButtonCaption(TMsgDlgBtn button);
// The word of a dialog type ("Warning"...); mtCustom has none (empty).
std::string DialogTypeWord(TMsgDlgType type);

class TDisplayDlgCheckBox : public TPersistent {
  ZEL_PERSISTENT(TDisplayDlgCheckBox, TPersistent)
  static void Publish(TPublisher<TDisplayDlgCheckBox>& p);
  std::string Text = "Do not show this dialog again.";
  bool Checked = false;  // the box's state each time the dialog opens
  bool Visible = true;
  std::string Hint;
};

class TDlgCountDown : public TPersistent {
  ZEL_PERSISTENT(TDlgCountDown, TPersistent)
  static void Publish(TPublisher<TDlgCountDown>& p);
  bool Activate = false;
  std::string Text;  // the words before the number
  int Time = 20;     // seconds
};

class TDlgRadioGroup : public TPersistent {
  ZEL_PERSISTENT(TDlgRadioGroup, TPersistent)
  static void Publish(TPublisher<TDlgRadioGroup>& p);
  std::string Caption;
  std::vector<std::string> Lines;  // one choice per line
  int ChoiceIndex = 0;             // initial and, after an answer, chosen line
  bool Visible = false;
};

class TDlgEdit : public TPersistent {
  ZEL_PERSISTENT(TDlgEdit, TPersistent)
  static void Publish(TPublisher<TDlgEdit>& p);
  std::string Text;  // initial and, after an answer, entered text
  bool Visible = false;
};

class TDlgActionButton : public TPersistent {
  ZEL_PERSISTENT(TDlgActionButton, TPersistent)
  static void Publish(TPublisher<TDlgActionButton>& p);
  std::string Caption;
  bool Visible = false;
  std::function<void()> Onclick;  // pressing the button does not close the dialog
};

// Captions of the twelve buttons; an empty one reads as the standard word.
class TDlgButtonsOverride : public TPersistent {
  ZEL_PERSISTENT(TDlgButtonsOverride, TPersistent)
  std::string Caption(TMsgDlgBtn button);  // stores the standard word when empty
  void SetCaption(TMsgDlgBtn button, const std::string& text) { FTexts[static_cast<int>(button)] = text; }

 private:
  std::string FTexts[12];
};

class TZELDialogsBody : public TCollectionItem {
  ZEL_PERSISTENT(TZELDialogsBody, TCollectionItem)
  static void Publish(TPublisher<TZELDialogsBody>& p);

  TZELDialogsBody();
  ~TZELDialogsBody() override;

  TMsgDlgButtons Buttons;
  std::string Caption = "Information";
  TMsgDlgBtn DefaultButton = TMsgDlgBtn::mbYes;
  TMsgDlgType DialogType() const { return FDialogType; }
  // A caption that is empty or a standard type word follows the new type's word.
  void SetDialogType(TMsgDlgType value);
  void StoreDialogType(TMsgDlgType value) { FDialogType = value; }  // caption untouched
  bool DisplaySystemCloseButton = true;
  std::vector<std::string> HTMLText;  // one HTML line each
  int ImageIndex = -1;
  std::string RegKey;

  TDlgButtonsOverride& ButtonsTexOverride() const { return *FButtonsTexOverride; }
  TDlgActionButton& DlgActionBtn() const { return *FDlgActionBtn; }
  TDisplayDlgCheckBox& DlgCheckBox() const { return *FDlgCheckBox; }
  TDlgCountDown& DlgCountDown() const { return *FDlgCountDown; }
  TDlgEdit& DlgEdit() const { return *FDlgEdit; }
  TDlgRadioGroup& DlgRadioGroup() const { return *FDlgRadioGroup; }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  TMsgDlgType FDialogType = TMsgDlgType::mtInformation;
  std::unique_ptr<TDlgButtonsOverride> FButtonsTexOverride;
  std::unique_ptr<TDlgActionButton> FDlgActionBtn;
  std::unique_ptr<TDisplayDlgCheckBox> FDlgCheckBox;
  std::unique_ptr<TDlgCountDown> FDlgCountDown;
  std::unique_ptr<TDlgEdit> FDlgEdit;
  std::unique_ptr<TDlgRadioGroup> FDlgRadioGroup;
};

class TZELDialogsBodyCollection : public TOwnedCollection {
  ZEL_PERSISTENT(TZELDialogsBodyCollection, TOwnedCollection)
  static void Publish(TPublisher<TZELDialogsBodyCollection>& p) { p.Items<TZELDialogsBody>(); }

  explicit TZELDialogsBodyCollection(TPersistent* owner = nullptr);
  TZELDialogsBody* Add() { return static_cast<TZELDialogsBody*>(TCollection::Add()); }
  TZELDialogsBody* GetItem(int index) const {
    return static_cast<TZELDialogsBody*>(TCollection::GetItem(index));
  }
  void SetItem(int index, const TZELDialogsBody& value) { GetItem(index)->Assign(value); }
  // The first body whose key equals key exactly, or nullptr.
  TZELDialogsBody* GetItemByRegKey(const std::string& key) const;
  int IndexOfRegKey(const std::string& key) const;
  TZELDialogsBody* LastBody() const { return Count() ? GetItem(Count() - 1) : nullptr; }

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;
};

}  // namespace zel
