// The text style editor's preview state over three starts of the main window: what the user
// set in the editor (colour, picture chosen through the file dialog, wide screen, safe area) is
// written when the window closes and shown by the editor of the next start, in its controls
// and in the preview it draws.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "player/windows/color_selector.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "subtitles/type_setting_list.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

// What the previous start left, as the editor of this start shows it.
struct TExpected {
  bool wide, safe;
  std::string picture;  // empty: the colour background
  QRgb colour;          // the background's colour, or the picture's
};

// The preview the editor draws on screen shows `was`.
void CheckPreview(TFrm_LesserTypeSettings& editor, const TExpected& was) {
  editor.resize(900, 600);
  // The sample text set on opening redraws the preview after a short delay.
  ASSERT_TRUE(WaitFor([&] {
    editor.RedrawPreview();
    return !editor.PreviewFrame().isNull();
  }));
  const QImage frame = editor.PreviewFrame();
  // The frame's aspect: 16:9 or 4:3, sides rounded to even numbers.
  EXPECT_NEAR(double(frame.width()) / frame.height(), was.wide ? 16.0 / 9 : 4.0 / 3, 0.02);
  // Inside the safe area, clear of the sample text at the bottom: the background itself.
  const QColor inside = frame.pixelColor(frame.width() / 2, frame.height() / 5);
  const QColor want = QColor::fromRgb(was.colour);
  EXPECT_NEAR(inside.red(), want.red(), 6);
  EXPECT_NEAR(inside.green(), want.green(), 6);
  EXPECT_NEAR(inside.blue(), want.blue(), 6);
  // In the corner: tinted when the safe area shows, the background otherwise.
  EXPECT_EQ(frame.pixelColor(1, 1) != inside, was.safe);
}

// Answers the file dialogs that come up with `file`, typed into the dialog's file name line as
// a user would. (QFileDialog::selectFile leaves that line alone once it has the focus, and on
// a loaded machine the focus can come first: the dialog then had nothing to accept.) While a
// dialog stays the answer is given again; one still up after 20 s is cancelled and the test
// fails, rather than waiting for ever.
class TFileDialogAnswer {
 public:
  explicit TFileDialogAnswer(const std::string& file) {
    FPoll.setInterval(20);
    QObject::connect(&FPoll, &QTimer::timeout, [this, file] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      if (!FSince.isValid()) FSince.start();
      if (FSince.hasExpired(20000)) {
        ADD_FAILURE() << "the file dialog did not take " << file;
        dialog->reject();
        return;
      }
      if (auto* line = dialog->findChild<QLineEdit*>("fileNameEdit"))
        line->setText(QString::fromStdString(file));
      else
        dialog->selectFile(QString::fromStdString(file));
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog makes its own override protected
    });
    FPoll.start();
  }

 private:
  QTimer FPoll;
  QElapsedTimer FSince;  // since a dialog was first seen
};

// Opens the full editor of the window's start, checks that its controls and its preview show
// `was`, runs `change` on it and presses OK.
void OpenEditor(TfrmMain& main, const TExpected& was,
                const std::function<void(TFrm_LesserTypeSettings&)>& change) {
  TFrm_LesserTypeSettings& editor = SharedStyleEditor();
  ASSERT_EQ(editor.parentWidget(), &main) << "the editor the main window made at its creation";
  EXPECT_EQ(editor.WideScreenBox()->isChecked(), was.wide);
  EXPECT_EQ(editor.SafeAreaBox()->isChecked(), was.safe);
  EXPECT_EQ(editor.BackgroundData().ImagePath(), was.picture);
  EXPECT_EQ(editor.BackgroundData().HasPicture(), !was.picture.empty());
  if (was.picture.empty()) {
    EXPECT_EQ(editor.BackgroundData().ImageColor() & 0xFFFFFFu, was.colour & 0xFFFFFFu);
  }
  TTypeSettingList list(TSU_SUBTITLE);
  list.Add()->SetName("Default");
  list.GetSettings(0)->SetDefault_style(true);
  std::string name = "Default", sample = "x";
  bool ran = false;
  QTimer::singleShot(0, &editor, [&] {
    ran = true;
    CheckPreview(editor, was);
    change(editor);
    editor.OkButton()->click();  // whatever the checks said, so that the modal editor ends
  });
  EXPECT_TRUE(editor.ExecuteFull(list, name, sample));
  EXPECT_TRUE(ran);
}

TEST(StyleEditorNextStart, PreviewStateWrittenAtCloseIsShownByTheNextStart) {
  // Qt's own file dialog, which the test can answer, whatever the desktop's platform theme.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  FreshStore();
  const std::string data = std::getenv("XDG_DATA_HOME");
  const std::string pictures = data + "/pictures";
  std::filesystem::create_directories(pictures);
  const std::string picture = pictures + "/background.png";
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(QColor(40, 200, 90));
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));

  // Earlier windows of this process wrote their state at their close: this is a first start.
  const std::string statePath = PreviewStateFilePath();
  std::filesystem::remove(statePath);
  QPointer<TFrm_LesserTypeSettings> firstEditor;
  {
    TWindow w;
    ASSERT_EQ(PreviewStateFilePath(), statePath);
    firstEditor = &SharedStyleEditor();
    // The first start: no state file, the defaults.
    OpenEditor(*w.w, {true, false, "", kBgDefaultColor}, [](TFrm_LesserTypeSettings& e) {
      e.findChild<TColorSelector*>("bt_clear")->Choose(QColor(0x11, 0x22, 0x33));
      e.WideScreenBox()->click();
      e.SafeAreaBox()->click();
    });
  }  // the window closes, with the editor it owns
  EXPECT_TRUE(firstEditor.isNull());
  ASSERT_TRUE(std::filesystem::exists(statePath));
  EXPECT_EQ(statePath.rfind(data + "/", 0), 0u) << statePath << ": in the user's data folder";

  {
    TWindow w;
    EXPECT_EQ(PreviewStateFilePath(), statePath);
    OpenEditor(*w.w, {false, true, "", 0xFF112233}, [&](TFrm_LesserTypeSettings& e) {
      // "Load background": the picture is chosen in the file dialog.
      TFileDialogAnswer answer(picture);
      e.findChild<TColorSelector*>("bt_clear")->OnFirstEntry();
      EXPECT_EQ(e.BackgroundData().ImagePath(), picture);
      e.WideScreenBox()->click();
    });
  }

  {
    TWindow w;
    OpenEditor(*w.w, {true, true, picture, qRgb(40, 200, 90)}, [](TFrm_LesserTypeSettings&) {});
    EXPECT_EQ(SharedStyleEditor().BackgroundData().LastDir, pictures);
  }
}

}  // namespace
}  // namespace zel::test
