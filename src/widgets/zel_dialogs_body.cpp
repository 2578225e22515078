/*
 * Supplies the data behind declared message boxes: tables that turn button and type values into
 * captions and result numbers, and bodies that gather texts, buttons and options. A body owns its
 * option objects from construction on, so copying one body to another writes into the target's
 * existing objects. The collection gives a body a free key as it is added, and lookups by key
 * search the items in order.
 */
#include "widgets/zel_dialogs_body.h"

#include <QCoreApplication>

namespace zel {

namespace {

struct TButtonInfo {
  const char* caption;
  int result;
};
// Indexed by TMsgDlgBtn.
constexpr TButtonInfo kButtons[12] = {
    {"Yes", mrYes},
    {"No", mrNo},
    {"OK", mrOk},
    {"Cancel", mrCancel},
    {"Abort", mrAbort},
    {"Retry", mrRetry},
    {"Ignore", mrIgnore},
    {"All", mrAll},
    {"No to All", mrNoToAll},
    {"Yes to All", mrYesToAll},
    {"Help", mrNone},
    {"Close", mrClose},
};

// Indexed by TMsgDlgType; mtCustom comes last there and has no word, so it must be filtered out
// before indexing. SetDialogType also uses these words to recognise a standard caption.
constexpr const char* kTypeWords[] = {"Warning", "Error", "Information", "Confirmation"};

}  // namespace

// Results do not follow the enum's order, hence the table: mbYes is row 0 and gives 6, mbOK is row
// 2 and gives 1. The index is not checked.
int ButtonResult(TMsgDlgBtn button) {
  return kButtons[static_cast<int>(button)].result;
}

const char* StandardButtonCaption(TMsgDlgBtn button) {
  return kButtons[static_cast<int>(button)].caption;
}

std::string DialogTypeWord(TMsgDlgType type) {
  return type == TMsgDlgType::mtCustom ? std::string() : kTypeWords[static_cast<int>(type)];
}

void TDisplayDlgCheckBox::Publish(TPublisher<TDisplayDlgCheckBox>& p) {
  using C = TDisplayDlgCheckBox;
  p.Prop("Text", &C::Text).Prop("Checked", &C::Checked).Prop("Visible", &C::Visible).Prop("Hint", &C::Hint);
}

void TDlgCountDown::Publish(TPublisher<TDlgCountDown>& p) {
  using C = TDlgCountDown;
  p.Prop("Activate", &C::Activate).Prop("Text", &C::Text).Prop("Time", &C::Time);
}

void TDlgRadioGroup::Publish(TPublisher<TDlgRadioGroup>& p) {
  using C = TDlgRadioGroup;
  p.Prop("Caption", &C::Caption).Prop("ChoiceIndex", &C::ChoiceIndex).Prop("Visible", &C::Visible);
}

void TDlgEdit::Publish(TPublisher<TDlgEdit>& p) {
  p.Prop("Text", &TDlgEdit::Text).Prop("Visible", &TDlgEdit::Visible);
}

void TDlgActionButton::Publish(TPublisher<TDlgActionButton>& p) {
  p.Prop("Caption", &TDlgActionButton::Caption).Prop("Visible", &TDlgActionButton::Visible);
}

// Not a pure read: an empty entry is filled with the standard word and keeps it, so the returned
// text and the stored one agree.
std::string TDlgButtonsOverride::Caption(TMsgDlgBtn button) {
  std::string& text = FTexts[static_cast<int>(button)];
  if (text.empty()) text = StandardButtonCaption(button);
  return text;
}

void TZELDialogsBody::Publish(TPublisher<TZELDialogsBody>& p) {
  using C = TZELDialogsBody;
  p.Prop("Buttons", &C::Buttons)
      .Prop("Caption", &C::Caption)
      .Prop("DefaultButton", &C::DefaultButton)
      .Prop("DialogType", &C::DialogType, &C::SetDialogType)
      .Prop("DisplaySystemCloseButton", &C::DisplaySystemCloseButton)
      .Prop("DlgActionBtn", &C::FDlgActionBtn)
      .Prop("DlgCheckBox", &C::FDlgCheckBox)
      .Prop("DlgCountDown", &C::FDlgCountDown)
      .Prop("DlgEdit", &C::FDlgEdit)
      .Prop("DlgRadioGroup", &C::FDlgRadioGroup)
      .Prop("ImageIndex", &C::ImageIndex)
      .Prop("RegKey", &C::RegKey);
}

TZELDialogsBody::TZELDialogsBody()
    : FButtonsTexOverride(std::make_unique<TDlgButtonsOverride>()),
      FDlgActionBtn(std::make_unique<TDlgActionButton>()),
      FDlgCheckBox(std::make_unique<TDisplayDlgCheckBox>()),
      FDlgCountDown(std::make_unique<TDlgCountDown>()),
      FDlgEdit(std::make_unique<TDlgEdit>()),
      FDlgRadioGroup(std::make_unique<TDlgRadioGroup>()) {}

TZELDialogsBody::~TZELDialogsBody() = default;

void TZELDialogsBody::SetDialogType(TMsgDlgType value) {
  if (value == FDialogType) return;
  FDialogType = value;
  bool standard = Caption.empty();
  // A new body has type mtInformation and caption "Information"; set to mtError, it matches a word
  // here and becomes "Error". A caption such as "Save file" matches none and is kept.
  for (const char* w : kTypeWords) standard = standard || Caption == w;
  if (!standard) return;
  Caption = value == TMsgDlgType::mtCustom ? QCoreApplication::applicationName().toStdString()
                                           : DialogTypeWord(value);
}

void TZELDialogsBody::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZELDialogsBody*>(&dest);
  if (!d) return TCollectionItem::AssignTo(dest);
  d->Buttons = Buttons;
  d->Caption = Caption;
  d->DefaultButton = DefaultButton;
  // Written to the field, not through SetDialogType, which could replace the caption just copied:
  // "Warning" on an mtError body would become "Error" in an mtInformation target.
  d->FDialogType = FDialogType;
  d->DisplaySystemCloseButton = DisplaySystemCloseButton;
  d->HTMLText = HTMLText;
  d->ImageIndex = ImageIndex;
  d->RegKey = RegKey;
  // Caption() fills empty entries, so afterwards source and target both hold explicit texts for
  // the twelve buttons.
  for (int i = 0; i < 12; ++i) {
    const auto b = static_cast<TMsgDlgBtn>(i);
    d->FButtonsTexOverride->SetCaption(b, FButtonsTexOverride->Caption(b));
  }
  // Copied field by field to keep the target's own objects; a field added to an option class needs
  // a line here to be copied.
  d->FDlgActionBtn->Caption = FDlgActionBtn->Caption;
  d->FDlgActionBtn->Visible = FDlgActionBtn->Visible;
  d->FDlgActionBtn->Onclick = FDlgActionBtn->Onclick;
  d->FDlgCheckBox->Text = FDlgCheckBox->Text;
  d->FDlgCheckBox->Checked = FDlgCheckBox->Checked;
  d->FDlgCheckBox->Visible = FDlgCheckBox->Visible;
  d->FDlgCheckBox->Hint = FDlgCheckBox->Hint;
  d->FDlgCountDown->Activate = FDlgCountDown->Activate;
  d->FDlgCountDown->Text = FDlgCountDown->Text;
  d->FDlgCountDown->Time = FDlgCountDown->Time;
  d->FDlgEdit->Text = FDlgEdit->Text;
  d->FDlgEdit->Visible = FDlgEdit->Visible;
  d->FDlgRadioGroup->Caption = FDlgRadioGroup->Caption;
  d->FDlgRadioGroup->Lines = FDlgRadioGroup->Lines;
  d->FDlgRadioGroup->ChoiceIndex = FDlgRadioGroup->ChoiceIndex;
  d->FDlgRadioGroup->Visible = FDlgRadioGroup->Visible;
}

// The class info names the item class; the static casts in Add and GetItem rely on the items being
// TZELDialogsBody.
TZELDialogsBodyCollection::TZELDialogsBodyCollection(TPersistent* owner)
    : TOwnedCollection(owner, TZELDialogsBody::StaticClassInfo()) {}

TZELDialogsBody* TZELDialogsBodyCollection::GetItemByRegKey(const std::string& key) const {
  const int i = IndexOfRegKey(key);
  return i < 0 ? nullptr : GetItem(i);
}

int TZELDialogsBodyCollection::IndexOfRegKey(const std::string& key) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->RegKey == key) return i;
  return -1;
}

// The count already includes the new item. With regKey1 and regKey2 left after a removal, an add
// makes Count() 3, so n starts at 2, finds regKey2 taken and settles on regKey3.
void TZELDialogsBodyCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  TOwnedCollection::Notify(item, action);
  if (action != cnAdded) return;
  // "regKey" and the count before the add, counted up past keys already taken.
  int n = Count() - 1;
  while (GetItemByRegKey("regKey" + std::to_string(n))) ++n;
  static_cast<TZELDialogsBody*>(item)->RegKey = "regKey" + std::to_string(n);
}

}  // namespace zel
