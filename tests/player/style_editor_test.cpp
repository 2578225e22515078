// The text style editor: its rules as tables (names, deletion, angles, alignment, opacities,
// preview frames), Cancel and OK of the full editor, the restrained editor's events, and the
// preview's pixels and background state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "player/windows/color_selector.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "player/windows/frm_settings.h"
#include "player/settings/qar_settings.h"
#include "qt_test_app.h"
#include "xdg_tree.h"

namespace zel {

namespace {

// A list of named styles; the first is the default.
void FillList(TTypeSettingList& list, std::initializer_list<const char*> names) {
  // Add() appends, so the names keep their order and GetSettings(0) is the first one given. With
  // no names the list stays empty and the default flag is skipped.
  for (const char* n : names) list.Add()->SetName(n);
  if (list.Count() > 0) list.GetSettings(0)->SetDefault_style(true);
}

// Each editor a test makes uses the same StatePath, so the background state one editor writes at
// its destruction is what the next Make() loads. Tests of saved state rely on this and let one
// editor die before making another.
class StyleEditor : public TXdgTree {
 protected:
  void SetUp() override {
    TXdgTree::SetUp();
    TestApp();
    StatePath = Data + "/zel/zel_ts_preview.xml";
  }
  std::unique_ptr<TFrm_LesserTypeSettings> Make() {
    auto w = std::make_unique<TFrm_LesserTypeSettings>(nullptr, StatePath);
    w->resize(1000, 700);
    return w;
  }
  std::string StatePath;
};

}  // namespace

// The frame takes the largest size of its aspect that fits. In 640x400 at 16:9 the width limits
// it, since 640*9/16 = 360 is below 400; in 600x300 at 4:3 the height does, giving 300*4/3 = 400.
// Evening rounds up, so a frame can be one pixel wider than its area, as 302 in 301 shows. An area
// with a zero side gives a default QSize, which is -1 by -1 and not 0 by 0.
TEST(StyleEditorRules, PreviewFrameFitsTheAspectAndMakesSidesEven) {
  struct Case {
    QSize area;
    bool wide;
    QSize frame;
  };
  for (const Case& c : {
           Case{{600, 300}, true, {534, 300}},  // 533.33 rounds to 533, made even
           Case{{640, 400}, true, {640, 360}},
           Case{{640, 360}, true, {640, 360}},  // exactly 16:9 keeps the width
           Case{{600, 300}, false, {400, 300}},
           Case{{400, 400}, false, {400, 300}},
           Case{{301, 1000}, false, {302, 226}},  // 225.75 -> 226; 301 made even
           Case{{0, 300}, true, {}},
           Case{{600, 0}, false, {}},
       })
    EXPECT_EQ(PreviewFrameSize(c.area, c.wide), c.frame)
        << c.area.width() << "x" << c.area.height() << " " << c.wide;
}

TEST(StyleEditorRules, AnglesAndOpacitiesAsShown) {
  // Whole turns are added or removed until the angle lies in 0 to 359: 725 - 720 = 5, -90 + 360 =
  // 270, and 360 itself becomes 0.
  for (auto [in, out] : {std::pair{450, 90}, {360, 0}, {359, 359}, {-90, 270}, {-360, 0}, {725, 5}})
    EXPECT_EQ(NormalizeAngle(in), out) << in;
  // The percentage is rounded, not cut off: 191 * 100 / 255 = 74.9 shows as 75, and 128 gives
  // 50.2, shown as 50.
  for (auto [alpha, percent] : {std::pair{128, 50}, {255, 100}, {0, 0}, {64, 25}, {191, 75}})
    EXPECT_EQ(OpacityPercentShown(uint8_t(alpha)), percent) << alpha;
}

// Two rules are told apart. ProposeStyleName replaces a listed name with a numbered one, while
// FreeStyleName keeps the name and appends a counter in brackets. Both take the first number that
// is free, so the list holds "n°1" and "Movie(1)" to force each of them on to 2.
TEST(StyleEditorRules, NewStyleNamesAvoidTakenOnes) {
  TTypeSettingList list;
  FillList(list, {"Default", "User defined style n°1", "Movie", "Movie(1)"});
  EXPECT_EQ(ProposeStyleName(list, "Default"), "User defined style n°2") << "the first free number";
  EXPECT_EQ(ProposeStyleName(list, "Free one"), "Free one") << "an unlisted working name is kept";
  EXPECT_EQ(FreeStyleName(list, "Fresh"), "Fresh");
  EXPECT_EQ(FreeStyleName(list, "Default"), "Default(1)");
  EXPECT_EQ(FreeStyleName(list, "Movie"), "Movie(2)") << "(1) is taken";
  TTypeSettingList empty;
  FillList(empty, {"Default"});
  EXPECT_EQ(ProposeStyleName(empty, "Default"), "User defined style n°1");
}

TEST(StyleEditorRules, DeleteRulesAndTheirHints) {
  TTypeSettingList two, one;
  FillList(two, {"Default", "Other"});
  FillList(one, {"Only"});
  // FillList has marked the only style as default. Clearing the flag leaves being the last style
  // as the sole reason for refusing its deletion.
  one.GetSettings(0)->SetDefault_style(false);
  struct Case {
    const TTypeSettingList* list;
    const char* name;
    EStyleDeleteState state;
    const char* hint;
  };
  // Each hint is asked for with the expected state, not the computed one, so a wrong state and a
  // wrong text fail separately.
  for (const Case& c : {
           Case{&two, "Other", sdsDeletable, "Delete current style"},
           Case{&two, "Default", sdsDefault,
                "Default style can't be deleted, please select another default style before."},
           Case{&one, "Only", sdsLastStyle, "Can't delete last style"},
           Case{&two, "Free", sdsNotListed,
                "This style hasn't been added to Transiq, so it can't be deleted"},
       }) {
    EXPECT_EQ(StyleDeleteState(*c.list, c.name), c.state) << c.name;
    EXPECT_EQ(StyleDeleteHint(c.state).toStdString(), c.hint) << c.name;
  }
}

TEST(StyleEditorRules, SafeAreaTintsOutsideAndDrawsWhiteEdges) {
  QImage frame(640, 360, QImage::Format_RGB32);
  const QRgb bg = qRgb(20, 40, 80);
  frame.fill(bg);
  DrawSafeArea(frame);
  // The margins are a tenth of each side: 640/10 = 64 and 360/10 = 36, which puts the far edges at
  // 576 and 324. This rectangle covers x 65 to 575 and y 37 to 323, leaving out the edge lines
  // themselves.
  const QRect inside(65, 37, 511, 287);  // strictly inside (64, 36)-(576, 324)
  int tinted = 0, untouched = 0, outside = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      const QRgb p = frame.pixel(x, y);
      // Only one coordinate is tested for each line, so the white lines are expected to run across
      // the whole frame and cross each other, not to stop at the corners of the safe area.
      const bool edge = x == 64 || x == 576 || y == 36 || y == 324;
      if (edge) {
        EXPECT_EQ(p, qRgb(255, 255, 255)) << x << "," << y;
      } else if (inside.contains(x, y)) {
        untouched += p == bg;
      } else {
        ++outside;
        // The tint must raise red and green and leave blue less than 10 above its old value, a
        // shift towards yellow. The exact blend is left open.
        tinted += qRed(p) > qRed(bg) && qGreen(p) > qGreen(bg) && qBlue(p) < qBlue(bg) + 10;
      }
    }
  EXPECT_EQ(untouched, inside.width() * inside.height());
  // The four lines cover 2*360 + 2*640 pixels less the 4 crossings counted twice, that is 1996. So
  // 230400 - 146657 - 1996 = 81747 pixels lie outside.
  EXPECT_EQ(outside, 640 * 360 - 511 * 287 - (2 * 360 + 2 * 640 - 4));
  EXPECT_EQ(tinted, outside) << "every pixel outside but the white lines";
  QImage empty;
  DrawSafeArea(empty);  // nothing to draw, nothing divided by zero
}

// One editor and one list go through all three steps, so anything left over from an earlier run
// would show in a later one.
TEST_F(StyleEditor, CancelLeavesTheCallersListAlsoAfterAnEarlierOk) {
  auto w = Make();
  TTypeSettingList list;
  FillList(list, {"Default", "Second"});
  list.GetSettings(0)->SetTextColor(TBGRA(0xFFFFFFFF));
  struct Step {
    bool ok;
    QColor chosen;
    uint32_t expected;  // the list's first text colour afterwards
  };
  // Cancelling red leaves white, OK stores blue, and cancelling green must then leave that blue:
  // the second Cancel neither brings back white nor lets green through.
  for (const Step& s : {Step{false, Qt::red, 0xFFFFFFFF}, Step{true, Qt::blue, 0xFF0000FF},
                        Step{false, Qt::green, 0xFF0000FF}}) {
    std::string name = "Default", sample;
    // ExecuteFull returns only once the dialog is closed, so the clicks are queued beforehand and
    // run from its event loop. The captures by reference hold because the call ends within the
    // same loop step.
    QTimer::singleShot(0, w.get(), [&] {
      w->TextColor()->Choose(s.chosen);
      (s.ok ? w->OkButton() : w->CancelButton())->click();
    });
    EXPECT_EQ(w->ExecuteFull(list, name, sample), s.ok);
    EXPECT_EQ(list.GetSettings(0)->TextColor().Color32, s.expected) << s.ok;
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.GetSettings(0)->Default_style());
    if (s.ok) {
      EXPECT_EQ(name, "Default");
      EXPECT_EQ(sample, "Multi-line subtitle test zone. Type your text here.");
    }
  }
}

// ExecuteRestrained returns while the editor is still shown, so the test drives the controls
// directly and the two callbacks report back: one for each change, one at closing.
TEST_F(StyleEditor, RestrainedEditorReportsChangesAndKeepsEditsWhenAnotherStyleIsSelected) {
  auto w = Make();
  TTypeSettingList list;
  FillList(list, {"Default", "Second"});
  TTypeSettingEntry& first = *list.GetSettings(0);
  first.SetTextColor(TBGRA(0x80FFFFFF));  // alpha 128
  int updates = 0;
  // The closing callback gets the list by reference, so its contents are copied here to be checked
  // after the editor has closed.
  bool closedAccepted = false;
  TTypeSettingList closedList;
  w->ExecuteRestrained(
      first, list, nullptr, QPoint(10, 10),
      [&](QObject*, bool accept, TTypeSettingEntry&, TTypeSettingList& l, IMultimediaStream*) {
        closedAccepted = accept;
        closedList.Assign(l);
      },
      [&](QObject*, bool, TTypeSettingEntry&, IMultimediaStream*) { ++updates; });
  ASSERT_TRUE(w->Displayed());
  EXPECT_FALSE(w->PreviewPanel()->isVisible()) << "the settings panel alone";
  EXPECT_EQ(w->TextOpacity()->value(), 50);
  // Filling the controls from a style changes their values as well. Those changes must not reach
  // the update callback, or opening the editor would count as an edit.
  EXPECT_EQ(updates, 0) << "showing a style applies nothing";

  auto* left = w->findChild<QSpinBox*>(QStringLiteral("Left"));
  ASSERT_NE(left, nullptr);
  // setValue raises the spin box's change signal at once, so both the callback count and the
  // working style can be checked on the next lines.
  left->setValue(33);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(w->WorkingTs().LeftMargin(), 33);
  // Selecting another style replaces the working style. The margin of 33 must by then be in the
  // list's "Default" entry, or the edit would be lost with the switch.
  w->SelectStyle("Second");
  EXPECT_EQ(w->WorkingTs().Name(), "Second");
  EXPECT_EQ(w->SettingsTsList().GetSettingOf("Default")->LeftMargin(), 33)
      << "edits kept in the edited entry";
  EXPECT_TRUE(w->SettingsTsList().GetSettingOf("Default")->Default_style());

  // A size box holding a non-number is not applied.
  const double size = w->WorkingTs().Font()->size();
  // Typing passes through texts that are no number. The working style keeps its last size
  // meanwhile, and font_size() still returns a usable 24.
  w->FontSizes()->setEditText(QStringLiteral("abc"));
  EXPECT_EQ(w->WorkingTs().Font()->size(), size);
  EXPECT_EQ(w->font_size(), 24);
  w->FontSizes()->setEditText(QStringLiteral("31"));
  EXPECT_EQ(w->WorkingTs().Font()->size(), 31);

  w->OkButton()->click();
  EXPECT_FALSE(w->Displayed());
  EXPECT_TRUE(closedAccepted);
  ASSERT_NE(closedList.GetSettingOf("Default"), nullptr);
  EXPECT_EQ(closedList.GetSettingOf("Default")->LeftMargin(), 33);
}

TEST_F(StyleEditor, AngleControlsFollowEachOtherAndAlignmentReadsInOrder) {
  auto w = Make();
  TTypeSettingList list;
  FillList(list, {"Default"});
  // Both callbacks are null here, so every change below also checks that the editor works with
  // nobody listening.
  w->ExecuteRestrained(*list.GetSettings(0), list, nullptr, {}, nullptr, nullptr);
  struct Case {
    bool spin;
    int set, spinShows, pickerShows;
  };
  // The two controls measure from different directions: each shows 90 minus the other, brought
  // into 0 to 359. A spin value of 30 gives 60 on the dial, and a dial value of 300 gives 90 - 300
  // + 360 = 150. The spin box has to accept values such as 450 and -90 for them to be normalised.
  for (const Case& c : {Case{true, 450, 90, 0}, Case{true, -90, 270, 180}, Case{true, 30, 30, 60},
                        Case{false, 45, 45, 45}, Case{false, 300, 150, 300}, Case{false, 0, 90, 0}}) {
    if (c.spin)
      w->AngleSpin()->setValue(c.set);
    else
      w->AnglePicker()->setValue(c.set);
    // Both controls are read after either one is set, so an update echoing back and disturbing the
    // control that started it would show. The style stores the spin box's angle, not the dial's.
    EXPECT_EQ(w->AngleSpin()->value(), c.spinShows) << c.set;
    EXPECT_EQ(w->AnglePicker()->value(), c.pickerShows) << c.set;
    EXPECT_EQ(w->WorkingTs().Angle(), c.spinShows) << c.set;
  }
  // The first ticked square from bottom left to top right wins; none reads BOTTOM_RIGHT.
  struct AlignCase {
    std::initializer_list<EAlignment> ticked;
    EAlignment read;
  };
  for (const AlignCase& c :
       {AlignCase{{TOP_LEFT, BOTTOM_CENTER}, BOTTOM_CENTER}, AlignCase{{TOP_RIGHT, MIDDLE_LEFT}, MIDDLE_LEFT},
        AlignCase{{TOP_CENTER, TOP_RIGHT}, TOP_CENTER}, AlignCase{{MIDDLE_RIGHT, BOTTOM_LEFT}, BOTTOM_LEFT},
        AlignCase{{}, BOTTOM_RIGHT}}) {
    // setChecked can leave several squares ticked or none, states the click below does not leave
    // behind. TextAlign() must still give one answer for them.
    for (int i = 0; i < 9; ++i) w->AlignSquare(EAlignment(i))->setChecked(false);
    for (EAlignment a : c.ticked) w->AlignSquare(a)->setChecked(true);
    EXPECT_EQ(w->TextAlign(), c.read);
  }
  // Unlike setChecked, click() emits the clicked signal. That path stores the alignment in the
  // working style and unticks the other squares, which the loop after it confirms.
  w->AlignSquare(TOP_CENTER)->click();
  EXPECT_EQ(w->WorkingTs().GetAlign(), TOP_CENTER);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w->AlignSquare(EAlignment(i))->isChecked(), i == TOP_CENTER);
  w->CancelButton()->click();
}

TEST_F(StyleEditor, PreviewTextTakesTheStyleColourOnlyOnTextPixelsAndKeepsOtherScripts) {
  TBgState_saver bg;
  bg.SetImageColor(0xFF204060);
  TTypeSettingEntry style;
  TZELFont font;
  font.Assign(*style.Font());
  font.Setname("DejaVu Sans");
  font.Setsize(40);
  style.SetFont(&font);
  // Without outline and shadow, a pixel that differs from the background belongs to the glyphs'
  // fill, so the comparison below tells text from background by colour alone.
  style.SetOutlineSize(0);
  style.SetShadowOffset(0);
  style.SetTextColor(TBGRA(0xFFFFFFFF));
  const QSize frame(640, 360);
  // The two renderings differ only in text colour, so the glyphs cover the same pixels and the
  // images can be compared point by point.
  const QImage white = RenderStylePreview(style, "Sample text", bg, frame);
  style.SetTextColor(TBGRA(0xFFFF0000));
  const QImage red = RenderStylePreview(style, "Sample text", bg, frame);
  ASSERT_EQ(white.size(), frame);
  const QRgb back = qRgb(0x20, 0x40, 0x60);
  int text = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      // Blended pixels at the glyphs' edges count as text too, because they already differ from
      // the background.
      const bool isText = white.pixel(x, y) != back;
      text += isText;
      if (!isText) {
        EXPECT_EQ(red.pixel(x, y), back) << "only text pixels change: " << x << "," << y;
      }
    }
  EXPECT_GT(text, 500) << "the sample shows";
  EXPECT_NE(white, red);

  // Cyrillic and Greek reach libass as UTF-8: their glyphs differ from question marks.
  const QImage scripts = RenderStylePreview(style, "Привет Ελλάδα", bg, frame);
  // The question marks match the sample letter for letter, six and six around a space. Text that
  // lost its letters in a conversion would come out as this very picture.
  const QImage marks = RenderStylePreview(style, "?????? ??????", bg, frame);
  // A blank picture would differ from the question marks too, so the drawn pixels are counted as
  // well.
  int drawn = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) drawn += scripts.pixel(x, y) != back;
  EXPECT_GT(drawn, 500);
  EXPECT_NE(scripts, marks);

  EXPECT_TRUE(RenderStylePreview(style, "x", bg, QSize(0, 360)).isNull()) << "an empty area draws nothing";
}

// The blocks set the order: each editor writes its state when its block ends, and the next one
// reads it. Colour and picture exclude each other, so setting either clears the other.
TEST_F(StyleEditor, BackgroundStateRoundTripsAndADamagedPictureGivesTheColour) {
  const std::string good = Data + "/bg.png", damaged = Data + "/damaged.png";
  {
    QImage img(32, 18, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(QString::fromStdString(good)));
    QFile f(QString::fromStdString(damaged));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The PNG signature is followed by plain text, so the file looks like a PNG from its first
    // bytes but cannot be decoded. The file is closed at the end of the block, before it is copied
    // further down.
    f.write("\x89PNG\r\n\x1a\n not really a picture");
  }
  {
    auto w = Make();
    w->BackgroundData().SetImagePath(good);
    EXPECT_EQ(w->BackgroundData().ImageColor(), kBgColorNone);
    w->WideScreenBox()->setChecked(false);
    w->SafeAreaBox()->setChecked(true);
    w->BackgroundData().LastDir = Data;
  }  // written at destruction
  {
    auto w = Make();
    EXPECT_EQ(w->BackgroundData().ImagePath(), good);
    EXPECT_TRUE(w->BackgroundData().HasPicture());
    EXPECT_FALSE(w->BackgroundData().WideScreen);
    EXPECT_FALSE(w->WideScreenBox()->isChecked());
    EXPECT_TRUE(w->SafeAreaBox()->isChecked());
    EXPECT_EQ(w->BackgroundData().LastDir, Data);
    w->BackgroundData().SetImageColor(0xFF112233);
    EXPECT_EQ(w->BackgroundData().ImagePath(), "") << "a colour drops the picture";
  }
  {
    auto w = Make();
    EXPECT_EQ(w->BackgroundData().ImageColor(), 0xFF112233u);
    w->BackgroundData().SetImagePath(good);
  }
  // The file names a damaged picture: the editor still starts, with the colour background.
  QFile::remove(QString::fromStdString(good));
  // QFile::copy does not overwrite an existing file, so the good picture has to be removed first.
  // The saved state keeps naming the same path, which now holds damaged data.
  QFile::copy(QString::fromStdString(damaged), QString::fromStdString(good));
  // The log must be kept from before the editor is made, since the warning comes while its
  // constructor loads the state.
  TKeptLog log;
  auto w = Make();
  EXPECT_EQ(w->BackgroundData().ImagePath(), "");
  EXPECT_EQ(w->BackgroundData().ImageColor(), kBgDefaultColor);
  ASSERT_EQ(log.Texts(LK_WARNING).size(), 1u);
  EXPECT_NE(log.Texts(LK_WARNING)[0].find(good), std::string::npos);
  // A damaged state file leaves the defaults.
  QFile f(QString::fromStdString(StatePath));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The document breaks off inside an element, so loading reports failure. The editor made above
  // is still alive, but writes its own state only at the end of the test, after both loads below.
  f.write("<zel_ts_preview><background><ImageColor>");
  f.close();
  TBgState_saver fresh;
  EXPECT_FALSE(fresh.LoadFromFile(StatePath));
  EXPECT_EQ(fresh.ImageColor(), kBgDefaultColor);
  // A state with neither colour nor picture gets the colour background.
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(
      "<zel_ts_preview><background><ImageColor>536870911</ImageColor><ImagePath/></background></"
      "zel_ts_preview>");
  f.close();
  TBgState_saver neither;
  // This document is well formed, so loading succeeds, unlike the one that breaks off. Only the
  // missing background is replaced by the default colour.
  EXPECT_TRUE(neither.LoadFromFile(StatePath));
  EXPECT_FALSE(neither.HasPicture());
  EXPECT_EQ(neither.ImageColor(), kBgDefaultColor);
}

TEST(StyleEditorDialogs, TwoBodiesUnderTheirKeys) {
  TZELDialogManager m;
  DeclareStyleEditorDialogs(m);
  ASSERT_EQ(m.Dialogs().Count(), 2);
  const TZELDialogsBody* noFont = m.Dialogs().GetItemByRegKey(rkNoFontLoad);
  const TZELDialogsBody* save = m.Dialogs().GetItemByRegKey(rkSaveStyle);
  // Lookup by key gives a pointer, so both are asserted before the checks below go through them.
  ASSERT_TRUE(noFont && save);
  EXPECT_EQ(noFont->DialogType(), TMsgDlgType::mtWarning);
  EXPECT_TRUE(noFont->DisplaySystemCloseButton);
  EXPECT_FALSE(noFont->DlgEdit().Visible);
  EXPECT_EQ(save->DialogType(), TMsgDlgType::mtConfirmation);
  EXPECT_FALSE(save->DisplaySystemCloseButton);
  EXPECT_TRUE(save->DlgEdit().Visible);
  // With no system close button, the Cancel button is what lets the user leave this dialog without
  // saving.
  EXPECT_TRUE(save->Buttons.Contains(TMsgDlgBtn::mbCancel));
  EXPECT_EQ(save->ButtonsTexOverride().Caption(TMsgDlgBtn::mbOK), "Save");
}

}  // namespace zel

namespace zel {

// "Subtitles properties" of the settings window opens the full editor on the settings' styles.
TEST_F(StyleEditor, SettingsWindowButtonOpensTheFullEditorOnTheSettingsStyles) {
  // The editor and the settings are declared before the window and so outlive it, which matters
  // because the window is connected to the one and prepared with the other.
  auto editor = Make();
  TqarSettings settings("\\Software\\ZEL\\StyleEditorTest\\1.0");
  TfrmSettings window;
  ConnectStyleEditor(window, *editor);
  window.Prepare(settings);
  auto* button = window.findChild<QPushButton*>(QStringLiteral("btnEditStt"));
  ASSERT_NE(button, nullptr);
  const int before = settings.TypeSettings().Count();
  bool opened = false;
  // The button's click opens the editor and does not return until it closes, so the checks and the
  // answer are queued first. The visible preview panel tells the full editor from the restrained
  // one.
  QTimer::singleShot(0, editor.get(), [&] {
    opened = editor->Displayed() && editor->PreviewPanel()->isVisible();
    EXPECT_EQ(editor->SettingsTsList().Count(), settings.TypeSettings().Count());
    editor->TextColor()->Choose(Qt::yellow);
    editor->OkButton()->click();
  });
  button->click();
  EXPECT_TRUE(opened);
  // Settings without any style are expected to hold one afterwards, hence at least 1 and not
  // simply the earlier count.
  EXPECT_EQ(settings.TypeSettings().Count(), std::max(before, 1));
  // The mask drops the alpha byte, so only the colour chosen is compared: yellow is 0xFFFF00.
  EXPECT_EQ(settings.TypeSettings().GetDefaultSetting()->TextColor().Color32 & 0xFFFFFF, 0xFFFF00u);
}

}  // namespace zel
