// Pictures of the settings pages, the about box and the lyrics window at scale factors 1 and 2
// against committed references, and no text of theirs cut short.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "support/look_reference.h"
#include "ffmpeg/loader.h"
#include "media/cuda_gpus.h"
#include "player/windows/frm_about.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "player/windows/frm_lyrics.h"
#include "player/windows/frm_settings.h"
#include "player/settings/qar_settings.h"
#include "qt_test_app.h"
#include "xdg_tree.h"

namespace zel {

namespace {

// Every visible text of w fits the room it was given.
void ExpectNothingElided(QWidget& w) {
  for (QLabel* l : w.findChildren<QLabel*>()) {
    // isVisibleTo judges visibility as if w itself were shown, so labels on hidden pages are
    // skipped while the check does not depend on w being on the screen.
    if (!l->isVisibleTo(&w) || l->text().isEmpty() || !l->pixmap().isNull()) continue;
    SCOPED_TRACE(l->text().left(40).toStdString());
    // A wrapped label may be narrower than its text but needs the height of its lines at that
    // width; an unwrapped one needs the full width.
    if (l->wordWrap()) {
      EXPECT_GE(l->height(), l->heightForWidth(l->width()));
    } else {
      EXPECT_GE(l->width(), l->sizeHint().width());
    }
  }
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(&w) || b->text().isEmpty()) continue;
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_GE(b->width(), b->sizeHint().width());
  }
  for (QComboBox* c : w.findChildren<QComboBox*>()) {
    if (!c->isVisibleTo(&w)) continue;
    EXPECT_GE(c->width(), c->sizeHint().width()) << c->objectName().toStdString();
  }
  for (QListWidget* l : w.findChildren<QListWidget*>()) {
    if (!l->isVisibleTo(&w)) continue;
    // The widest row must fit the visible part of the list, else it would be cut or need
    // scrolling.
    EXPECT_LE(l->sizeHintForColumn(0), l->viewport()->width()) << l->objectName().toStdString();
  }
  for (QTabBar* t : w.findChildren<QTabBar*>())
    for (int i = 0; i < t->count(); ++i)
      EXPECT_GE(t->tabRect(i).width(),
                t->fontMetrics().horizontalAdvance(t->tabText(i)) + t->iconSize().width());
}

void ExpectLooks(QWidget& w, const QString& name) {
  for (const int scale : {1, 2}) {
    const QString file = QStringLiteral("%1@%2x.png").arg(name).arg(scale);
    SCOPED_TRACE(file.toStdString());
    const QImage image = RenderAtScale(w, scale);
    // A 1000 x 700 window must give 2000 x 1400 pixels at scale 2. ASSERT leaves this function, so
    // a wrong size skips the picture comparison and any scale after it.
    ASSERT_EQ(image.size(), w.size() * scale);
    ExpectMatchesReferenceIn(image, QStringLiteral("player"), file);
  }
}

class WindowsLook : public TXdgTree {
 protected:
  void SetUp() override {
    TXdgTree::SetUp();
    TestApp();
    reset_cuda_decoding_available();
  }
};

}  // namespace

TEST_F(WindowsLook, SettingsPages) {
  TqarSettings settings("\\Software\\ZEL\\LookTest\\1.0");
  TfrmSettings window;
  window.Prepare(settings);
  window.show();
  constexpr const char* kPages[] = {"settings_page", "settings_associations", "settings_language",
                                    "settings_advanced"};
  // The index is both the tab and the place in kPages, so the names must keep the order of the
  // tabs. They also name the reference pictures.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kPages[i]);
    window.Pages()->setCurrentIndex(i);
    ExpectNothingElided(window);
    ExpectLooks(window, kPages[i]);
  }
}

TEST_F(WindowsLook, AboutBox) {
  load_ffmpeg_libraries(true);
  TfrmAbout about;
  about.show();
  ExpectNothingElided(about);
  ExpectLooks(about, "about");
}

TEST_F(WindowsLook, LyricsWindow) {
  TfrmLyrics lyrics;
  const std::vector<std::string> three{"Oh la", "la la", "the end"};
  lyrics.SetLyrics(&three);
  lyrics.show();
  ExpectNothingElided(lyrics);
  ExpectLooks(lyrics, "lyrics");
}

TEST_F(WindowsLook, StyleEditorBothModes) {
  TFrm_LesserTypeSettings editor(nullptr, Data + "/zel/zel_ts_preview.xml");
  editor.BackgroundData().ShowSafeAre = true;
  TTypeSettingList list;
  list.Add()->SetName("Default");
  list.Add()->SetName("Second");
  list.GetSettings(0)->SetDefault_style(true);
  TZELFont font;
  font.Assign(*list.GetSettings(0)->Font());
  // Names the font family on a copy and hands it back with SetFont, so the pictures do not depend
  // on the family a new style starts with.
  font.Setname("DejaVu Sans");
  list.GetSettings(0)->SetFont(&font);
  std::string name = "Default", sample;
  // At least 1000 x 700, and larger in a direction where the editor's minimum needs it.
  editor.resize(editor.minimumSizeHint().expandedTo(QSize(1000, 700)));
  // ExecuteFull blocks in its own event loop, so the checks are queued beforehand and run inside
  // it. reject() then ends the loop; without it the call would not return.
  QTimer::singleShot(0, &editor, [&] {
    ExpectNothingElided(editor);
    ExpectLooks(editor, "style_editor_full");
    editor.reject();
  });
  editor.ExecuteFull(list, name, sample);
  // This mode returns with the editor still open, so the checks follow the call directly and need
  // no timer.
  editor.ExecuteRestrained(*list.GetSettings(0), list, nullptr, {}, nullptr, nullptr);
  ExpectNothingElided(editor);
  ExpectLooks(editor, "style_editor_restrained");
  editor.reject();
}

}  // namespace zel
