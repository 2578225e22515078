// The main window's side bar, the fades of its bars in full screen, the central button and
// the mouse on the video, the quick settings panel and the style editor's place, with the
// timers shortened.

#include <gtest/gtest.h>

#include <QAction>
#include <QFontComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "engine/qt/zel_video_widget.h"
#include "fades_test_support.h"
#include "foundation/rtl/persistent.h"
#include "media/multimedia_stream.h"
#include "media/stream_parameter_block.h"
#include "picture/image_filters.h"
#include "player/main_window/central_button.h"
#include "player/main_window/quick_settings_panel.h"
#include "player/windows/color_selector.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_track.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

TEST(FrmMainFades, TheCentralButtonsRectangleFollowsTheWindowAndItsBars) {
  // Full screen on 1000 x 700: x 372 to 627 and y 222 to 477, whatever the bars.
  const TCentralButtonRect full = CentralButtonRect({QSize(1000, 700), true, 300, 40, 80});
  EXPECT_EQ((std::array{full.Left, full.Top, full.Right, full.Bottom}), (std::array{372, 222, 628, 478}));
  EXPECT_TRUE(full.Contains({372, 222}));
  EXPECT_TRUE(full.Contains({627, 477}));
  EXPECT_FALSE(full.Contains({628, 300}));
  EXPECT_FALSE(full.Contains({500, 478}));
  EXPECT_FALSE(full.Contains({371, 300}));

  // Windowed: half a shown side bar to the left, twice the top bar and the control bar up.
  struct TCase {
    int side, top, control;
    std::array<int, 4> expected;  // left, top, right, bottom
  } cases[] = {
      {0, 0, 0, {372, 222, 628, 478}},  {300, 0, 0, {222, 222, 478, 478}},   {0, 30, 0, {372, 162, 628, 478}},
      {0, 0, 76, {372, 222, 628, 402}}, {301, 25, 60, {222, 172, 478, 418}},
  };
  for (const TCase& c : cases) {
    const TCentralButtonRect r = CentralButtonRect({QSize(1000, 700), false, c.side, c.top, c.control});
    EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}), c.expected)
        << c.side << " " << c.top << " " << c.control;
  }
}

TEST(FrmMainFades, TheWindowsCentralButtonIsLayerZeroWithFivePicturesAndAnswersOverItsRectangle) {
  FreshStore();
  TFadesWindow w;
  TCentralButton* b = w->CentralButton();
  ASSERT_NE(b, nullptr);
  TZelPreviewLayerPtr layer = w->PW().layers().layer(TCentralButton::kLayer);
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->Show_When_Stopped());
  EXPECT_FALSE(layer->Show_When_Playing());
  EXPECT_EQ(layer->ImageWidth(), TCentralButton::kEdge);
  // The windowed window's own rectangle: the centre answers, a corner does not.
  const QSize outer = w->frameGeometry().size();
  const TCentralButtonRect r =
      CentralButtonRect({outer, false, 0, w->PanelD3DTop()->height(), w->pnlTimeControl()->height()});
  EXPECT_TRUE(w->IsOverCentralButton({r.Left, r.Top}));
  EXPECT_FALSE(w->IsOverCentralButton({r.Right, r.Top}));
  EXPECT_FALSE(w->IsOverCentralButton({5, 5}));

  // Only the picture shown is drawn; the others wait for their state.
  EXPECT_TRUE(b->HasPicture(isNormal));
  for (const EImageState s : {isDisabled, isHover, isPressed, isOther})
    EXPECT_FALSE(b->HasPicture(s)) << int(s);

  // The pointer over it: hover, pressed with the button held, normal away from it.
  const QPoint centre((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  MoveOnVideo(*w.w, centre);
  EXPECT_EQ(b->State(), isHover);
  EXPECT_TRUE(b->HasPicture(isHover));
  EXPECT_EQ(layer->ImageWidth(), TCentralButton::kEdge);
  EXPECT_EQ(w->VideoWidget()->cursor().shape(), Qt::PointingHandCursor);
  QTest::mousePress(w->VideoWidget(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(b->State(), isPressed);
  QTest::mouseRelease(w->VideoWidget(), Qt::LeftButton, {}, centre);
  MoveOnVideo(*w.w, {5, 5});
  EXPECT_EQ(b->State(), isNormal);
  EXPECT_EQ(w->VideoWidget()->cursor().shape(), Qt::ArrowCursor);
}

TEST(FrmMainFades, SideBarWidthsAreRememberedCappedAtHalfAndHandSizedWithinLimits) {
  FreshStore();
  TFadesWindow w;
  w->resize(1000, 700);
  QTest::qWait(20);
  ASSERT_TRUE(w->IsRolled());
  w->RollIn();
  w.SettleRoll();
  EXPECT_FALSE(w->IsRolled());
  EXPECT_TRUE(w->PanelLeft()->isVisible());
  EXPECT_EQ(w->PanelLeft()->width(), 300);

  // A bar of 250 rolls out remembering 300, and rolls back in to 300.
  w->PanelLeft()->setFixedWidth(250);
  QTest::qWait(20);
  w->RollOut();
  w.SettleRoll();
  EXPECT_TRUE(w->IsRolled());
  EXPECT_FALSE(w->PanelLeft()->isVisible());
  w->RollIn();
  w.SettleRoll();
  EXPECT_EQ(w->PanelLeft()->width(), 300);

  // By hand: never narrower than 270 nor wider than half the window.
  TZELPanel* bar = w->PanelLeft();
  auto drag = [&](int dx) {
    const QPoint edge(bar->width() - 1, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, edge);
    QTest::mouseMove(bar, edge + QPoint(dx, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, edge + QPoint(dx, 0));
    QTest::qWait(20);
    return bar->width();
  };
  EXPECT_EQ(drag(-100), 270);
  EXPECT_EQ(drag(+60), 330);
  EXPECT_EQ(drag(+400), 500);

  // Rolled out at 500, the bar comes back at half of a narrower window.
  w->RollOut();
  w.SettleRoll();
  w->resize(800, 600);
  QTest::qWait(20);
  w->RollIn();
  w.SettleRoll();
  EXPECT_EQ(w->PanelLeft()->width(), 400);
  // A roll cannot start while the last one's grace lasts.
  w->FadeTimes.Grace = 60000;
  w->RollOut();
  ASSERT_TRUE(WaitFor([&] { return !w->IsRolling() && w->IsRolled(); }));
  ASSERT_TRUE(w->TimerRollingGrace()->isActive());
  w->RollIn();
  EXPECT_FALSE(w->IsRolling());
  EXPECT_TRUE(w->IsRolled());
}

TEST(FrmMainFades, FullScreenFadesTheBarsAfterTheStayAndAMoveOfMoreThanTwoPixelsBringsThemBack) {
  FreshStore();
  TFadesWindow w;
  const QRect windowed = w->geometry();
  const QRect monitor = w->screen()->geometry();
  QCursor::setPos(monitor.center());
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);

  w->SetFullScreen(true);
  EXPECT_TRUE(w->IsFullScreen());
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == monitor; })) << w->geometry().width();
  // Entering fades the bars (the pointer over the new video may bring them back for a stay);
  // the video then fills the screen.
  EXPECT_TRUE(WaitFor([&] { return w->IsFaded() && !w->PanelD3DTop()->isVisible(); }));
  EXPECT_FALSE(w->PanelD3DTop()->isVisible());
  EXPECT_FALSE(w->pnlTimeControl()->isVisible());
  EXPECT_EQ(w->VideoWidget()->size(), monitor.size());

  const QPoint p0(300, 300);
  w->FadeTimes.FadeStay = 600;
  MoveOnVideo(*w.w, p0);
  EXPECT_FALSE(w->IsFaded());
  EXPECT_TRUE(w->TimerFade()->isActive());
  EXPECT_TRUE(WaitFor([&] { return w->PanelD3DTop()->isVisible() && w->pnlTimeControl()->isVisible(); }));
  // Shown, the bar is laid out at the screen's bottom (the layout may follow the show).
  EXPECT_TRUE(WaitFor([&] { return w->pnlTimeControl()->geometry().bottom() == monitor.height() - 1; }))
      << w->pnlTimeControl()->geometry().bottom();
  // The stay ends with the pointer above the control bar: faded again.
  EXPECT_TRUE(WaitFor([&] { return w->IsFaded(); }));
  // Faded with the side bar away, the pointer hides over the picture.
  EXPECT_TRUE(WaitFor([&] { return w->VideoWidget()->cursor().shape() == Qt::BlankCursor; }));
  w.Settle();
  MoveOnVideo(*w.w, p0 + QPoint(1, 0));
  EXPECT_TRUE(w->IsFaded());
  MoveOnVideo(*w.w, p0 + QPoint(1, 0) + QPoint(2, 2));
  EXPECT_FALSE(w->IsFaded());
  EXPECT_NE(w->VideoWidget()->cursor().shape(), Qt::BlankCursor);

  // Leaving shows the bars and restores the exact bounds.
  w->SetFullScreen(false);
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == windowed; }))
      << w->geometry().x() << "," << w->geometry().y() << " " << w->geometry().width() << "x"
      << w->geometry().height();
  EXPECT_FALSE(w->IsFaded());
  EXPECT_TRUE(w->PanelD3DTop()->isVisible());
  EXPECT_TRUE(w->pnlTimeControl()->isVisible());
  EXPECT_EQ(w->PanelD3DTop()->geometry().top(), 0);
  // Each bar back in its place: the top bar over the video, the control bar under it.
  const QLayout* column = w->panelMain()->layout();
  EXPECT_EQ(column->indexOf(w->PanelD3DTop()), 0);
  EXPECT_EQ(column->indexOf(w->VideoWidget()), 1);
  EXPECT_EQ(column->indexOf(w->pnlTimeControl()), 2);
  w.Settle();
  EXPECT_EQ(w->pnlTimeControl()->geometry().bottom(), w->panelMain()->height() - 1);
}

TEST(FrmMainFades, AudioAndAnOpacityOfZeroNeverFadeTheBars) {
  for (const bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "audio" : "opacity 0");
    FreshStore();
    TFadesWindow w;
    QCursor::setPos(w->screen()->geometry().center());
    TFadesTestAccess::SetPlaying(*w.w, psPlaying, audio ? mkAudio : mkVideo);
    if (!audio) w->Settings().UiOpacity = 0;
    w->SetFullScreen(true);
    w.Settle();
    EXPECT_FALSE(w->IsFaded());
    MoveOnVideo(*w.w, {200, 200});
    QTest::qWait(w->FadeTimes.FadeStay + 100);
    w->FadeOut();
    EXPECT_FALSE(w->IsFaded());
    EXPECT_TRUE(w->pnlTimeControl()->isVisible());
    w->SetFullScreen(false);
  }
}

TEST(FrmMainFades, TheLeftEdgeRollsTheSideBarInOnlyForAPlaylistOfTwoOrMore) {
  TMediaNames media("fades_edge");
  const std::string a = media.Make("a.mkv"), b = media.Make("b.mkv");
  for (const auto& files : {std::vector<std::string>{a}, std::vector<std::string>{a, b}}) {
    SCOPED_TRACE(files.size());
    FreshStore();
    Store([](TqarSettings& s) { s.UseGdi = true; });
    TFadesWindow w(files);
    ASSERT_TRUE(WaitFor([&] { return w->Playlist() && w->Playlist()->Count() == int(files.size()); }));
    // A new playlist of several items may have rolled the bar in already: away with it first.
    ASSERT_TRUE(WaitFor([&] { return !w->IsRolling(); }));
    w.Settle();
    if (!w->IsRolled()) {
      w->RollOut();
      w.SettleRoll();
    }
    ASSERT_TRUE(w->IsRolled());
    MoveOnVideo(*w.w, {200, 200});
    MoveOnVideo(*w.w, {10, 200});
    if (files.size() < 2) {
      w.Settle(150);
      EXPECT_TRUE(w->IsRolled());
      continue;
    }
    EXPECT_TRUE(WaitFor([&] { return !w->IsRolled() && !w->IsRolling(); }));
    w.Settle();
    // Playing and far from the edge, an unpinned bar rolls away again.
    TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
    MoveOnVideo(*w.w, {200, 200});
    EXPECT_TRUE(WaitFor([&] { return w->IsRolled(); }));
  }
}

TEST(FrmMainFades, ClicksOnTheVideoOpenTheMenuPlayMoveTheWindowAndToggleFullScreen) {
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = true; });
  int chosen = 0;
  TMainWindowStart start;
  start.ChooseSource = [&](QWidget*) {
    ++chosen;
    return 2;
  };
  TFadesWindow w(std::move(start));
  const QPoint corner(20, 40);
  // Right: the main menu at the pointer.
  QTest::mouseClick(w->VideoWidget(), Qt::RightButton, {}, corner);
  EXPECT_TRUE(WaitFor([&] { return w->mainPopUpMenu()->isVisible(); }));
  w->mainPopUpMenu()->hide();
  // Middle: the main button (its routing alone: the window's handler stays out).
  QObject::disconnect(w->actMainButtonClick(), &QAction::triggered, w.w.get(), nullptr);
  w->actMainButtonClick()->setEnabled(true);
  QSignalSpy main(w->actMainButtonClick(), &QAction::triggered);
  QTest::mouseClick(w->VideoWidget(), Qt::MiddleButton, {}, corner);
  EXPECT_EQ(main.count(), 1);
  // Left on the central button with nothing loaded: the source choice.
  const QPoint centre = w->VideoWidget()->rect().center();
  ASSERT_TRUE(w->IsOverCentralButton(centre));
  QTest::mouseClick(w->VideoWidget(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(chosen, 1);
  QTest::mouseClick(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_EQ(chosen, 1);

  // A windowed press outside the button waits to move the window; in full screen it does not.
  QTest::mousePress(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_TRUE(TFadesTestAccess::MovePending(*w.w));
  QTest::mouseRelease(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_FALSE(TFadesTestAccess::MovePending(*w.w));

  // Double-clicks: audio and the central button leave the mode alone; video toggles it.
  w->actToggleFullScreen()->setEnabled(true);
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkAudio);
  w->CentralButton()->SetShowWhenStopped(false);
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_FALSE(w->IsFullScreen());
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
  w->CentralButton()->SetShowWhenStopped(true);
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, {}, centre);
  EXPECT_FALSE(w->IsFullScreen());
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_TRUE(w->IsFullScreen());
  QTest::mousePress(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_FALSE(TFadesTestAccess::MovePending(*w.w));
  QTest::mouseRelease(w->VideoWidget(), Qt::LeftButton, {}, corner);
  // Leaving always works, whatever the action's state.
  w->actToggleFullScreen()->setEnabled(false);
  QTest::mouseDClick(w->VideoWidget(), Qt::LeftButton, {}, corner);
  EXPECT_FALSE(w->IsFullScreen());
}

// The OpenGL engine's native window covers the video widget: the mouse on it is the video's.
// The engine is chosen at the end of the window's build, after the video's mouse is set up.
TEST(FrmMainFades, TheOpenGLEnginesWindowTakesTheMouseAsTheVideoDoes) {
  TestApp();  // the probe needs the application
  if (!TOpenGLPreviewEngine::Unavailable().empty()) GTEST_SKIP() << "no OpenGL here";
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = false; });
  TFadesWindow w;
  ASSERT_EQ(w->PW().video_engine(), VIDEO_ENGINE_OPENGL);
  auto* video = dynamic_cast<TZelVideoWidget*>(w->VideoWidget());
  ASSERT_NE(video, nullptr);
  TOpenGLVideoWindow* surface = video->OpenGLSurface();
  w->actToggleFullScreen()->setEnabled(true);
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
  w->CentralButton()->SetShowWhenStopped(false);
  // A double-click on the picture toggles full screen, there and back.
  for (const bool full : {true, false}) {
    const QPointF corner(20, 40);
    QMouseEvent click(QEvent::MouseButtonDblClick, corner, surface->mapToGlobal(corner), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &click);
    EXPECT_EQ(w->IsFullScreen(), full);
  }
}

TEST(FrmMainFades, ASourceLoadedButStoppedKeepsTheCentralButtonFromTheSourceChoice) {
  TMediaNames media("fades_loaded");
  FreshStore();
  int chosen = 0;
  TMainWindowStart start{{media.Make("a.mkv")}, nullptr};
  start.ChooseSource = [&](QWidget*) { return ++chosen, 2; };
  TFadesWindow w(std::move(start));
  ASSERT_TRUE(WaitFor([&] { return w->Playlist() != nullptr; }));
  QTest::mouseClick(w->VideoWidget(), Qt::LeftButton, {}, w->VideoWidget()->rect().center());
  EXPECT_EQ(chosen, 0);
}

TEST(FrmMainFades, TheMenuEnablesItsStreamEntriesByTheirContent) {
  FreshStore();
  TFadesWindow w;
  QMenu* video = w->mainPopUpMenu()->findChild<QMenu*>("mnVideostream");
  QMenu* subs = w->mainPopUpMenu()->findChild<QMenu*>("mnSubtitleStreams");
  ASSERT_TRUE(video && subs);
  w->PopUpMenu(w->mapToGlobal(QPoint(50, 50)));
  EXPECT_FALSE(video->isEnabled());
  EXPECT_FALSE(subs->isEnabled());
  w->mainPopUpMenu()->hide();
  video->addAction("Stream 1");
  subs->addAction("Subtitle 1");
  w->PopUpMenu(w->mapToGlobal(QPoint(50, 50)));
  EXPECT_TRUE(video->isEnabled());
  EXPECT_TRUE(w->mainPopUpMenu()->findChild<QMenu*>("mnVideo")->isEnabled());
  EXPECT_TRUE(subs->isEnabled());
  EXPECT_TRUE(w->findChild<QAction*>("mnDisableSubttle")->isEnabled());
  EXPECT_FALSE(w->mainPopUpMenu()->findChild<QMenu*>("mnAudioTrack")->isEnabled());
  // Its showing puts the quick settings away.
  w->mainPopUpMenu()->hide();
  w->actShowEqualizerFormExecute();
  ASSERT_TRUE(w->IsImageEqualizerPanelShown());
  w->PopUpMenu(w->mapToGlobal(QPoint(50, 50)));
  EXPECT_FALSE(w->IsImageEqualizerPanelShown());
  w->mainPopUpMenu()->hide();
}

// A text subtitle: SubRip (the track's one default style), or an SSA script header with
// styles of its own besides the library's default one.
class TTextSubtitle : public TMultimediaStream {
 public:
  explicit TTextSubtitle(int scriptStyles) : TMultimediaStream(Params()), FTrack(Lib()) {
    if (scriptStyles == 0) {
      FTrack.prepare_srt(0);
      return;
    }
    std::string header =
        "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, "
        "PrimaryColour\n";
    for (int i = 0; i < scriptStyles; ++i)
      header += "Style: S" + std::to_string(i) + ",DejaVu Sans,20,&H00FFFFFF\n";
    header += "\n[Events]\nFormat: Layer, Start, End, Style, Text\n";
    FTrack.process_extradata(header.data(), int(header.size()));
  }
  Tass_track* ass_track() override { return &FTrack; }
  AVCodecID codec_id() override { return AV_CODEC_ID_SUBRIP; }
  void Setoptions(const TFFOptions* value) override {
    ++Writes;
    Options = value ? *value : TFFOptions{};
  }
  // The value of the option line whose name ends with the style field's name.
  std::string Option(const std::string& field) const {
    for (const auto& l : Options.lines) {
      const std::string n = l.name();
      if (n.size() >= field.size() && n.compare(n.size() - field.size(), field.size(), field) == 0)
        return l.value();
    }
    return {};
  }
  int Writes = 0;
  TFFOptions Options;

 private:
  static TPreviewParam Params() {
    EnsureFFmpeg();
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_SUBTITLE);
    return p;
  }
  static Tass_lib& Lib() {
    Tass_lib& lib = ass_get_lib();
    lib.init();
    return lib;
  }
  Tass_track FTrack;
};

TEST(FrmMainFades, QuickSettingsShowTheSubtitleGroupOnlyForOneStyleAndApplyItsChangesAtOnce) {
  FreshStore();
  TFadesWindow w;
  TQuickSettingsPanel* panel = w->pnlQuickSettings();
  for (const int scriptStyles : {2, 0}) {
    SCOPED_TRACE(scriptStyles);
    auto stream = std::make_shared<TTextSubtitle>(scriptStyles);
    const bool oneStyle = scriptStyles == 0;
    w->SetCurrentPgStream(std::static_pointer_cast<IMultimediaStream>(stream));
    w->actShowEqualizerFormExecute();
    EXPECT_TRUE(WaitFor([&] { return panel->isVisible() && !w.AnyAnimationRuns(); }));
    EXPECT_TRUE(panel->pnlMain->isVisible());
    EXPECT_EQ(panel->pnlPgSettings->isVisible(), oneStyle);
    // Bottom right of the video, above the control bar.
    const QRect video(w->VideoWidget()->mapTo(w->panelMain(), QPoint(0, 0)), w->VideoWidget()->size());
    EXPECT_EQ(panel->geometry().right(), video.right());
    EXPECT_EQ(panel->geometry().bottom(), video.bottom());
    if (oneStyle) {
      // A cleared margin box shows 62 and sets 62; the size box and the colour apply too.
      panel->SetSubtitleMargin(40);
      EXPECT_EQ(w->WorkingTs().VertMargin(), 40);
      EXPECT_EQ(stream->Writes, 1);
      EXPECT_EQ(stream->Option("MarginV"), "40");
      panel->edtFontMargin->clear();
      EXPECT_EQ(panel->edtFontMargin->text().toInt(), TQuickSettingsPanel::kDefaultMargin);
      EXPECT_EQ(w->WorkingTs().VertMargin(), 62);
      EXPECT_EQ(stream->Writes, 2);
      EXPECT_EQ(stream->Option("MarginV"), "62");
      panel->SetSubtitleSize(41);
      EXPECT_EQ(panel->edtFontSize->text().toInt(), 41);
      EXPECT_FLOAT_EQ(w->WorkingTs().Font()->size(), 41);
      // The step buttons beside the box.
      QTest::mouseClick(panel->findChild<QToolButton*>("spBtnFontSizeUp"), Qt::LeftButton);
      EXPECT_EQ(panel->edtFontSize->text(), "42");
      EXPECT_FLOAT_EQ(w->WorkingTs().Font()->size(), 42);
      EXPECT_EQ(stream->Option("FontSize"), "42");
      const int writes = stream->Writes;
      panel->clrbxFontColor->Choose(QColor(255, 0, 0));
      EXPECT_EQ(w->WorkingTs().TextColor().R, 255);
      EXPECT_EQ(w->WorkingTs().TextColor().G, 0);
      EXPECT_GT(stream->Writes, writes);
      EXPECT_EQ(stream->Option("PrimaryColour"), w->WorkingTs().TextColor().ToAssColor());
      // Each font entry is drawn in its own face.
      EXPECT_GT(panel->cbbFontName->count(), 0);
    }
    w->actShowEqualizerFormExecute();
    EXPECT_TRUE(WaitFor([&] { return !panel->isVisible(); }));
  }
  // A press on the video puts a shown panel away.
  w->actShowEqualizerFormExecute();
  QTest::mouseClick(w->VideoWidget(), Qt::LeftButton, {}, {20, 40});
  EXPECT_FALSE(w->IsImageEqualizerPanelShown());
}

TEST(FrmMainFades, MoreOpensTheStyleEditorWhoseLiveChangesCancelUndoesAndOkKeeps) {
  FreshStore();
  TFadesWindow w;
  auto stream = std::make_shared<TTextSubtitle>(0);
  w->SetCurrentPgStream(std::static_pointer_cast<IMultimediaStream>(stream));
  w->actShowEqualizerFormExecute();
  w.Settle();
  TQuickSettingsPanel* panel = w->pnlQuickSettings();
  ASSERT_TRUE(panel->pnlPgSettings->isVisible());
  ASSERT_TRUE(w->actEditCurrentSttEnabled());
  const std::string name = w->WorkingTs().Name();
  const int listed = Stored()->TypeSettings().GetSettingOf(name)->LeftMargin();
  const std::string before = std::to_string(w->WorkingTs().LeftMargin());
  TFrm_LesserTypeSettings& editor = SharedStyleEditor(w.w.get());
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    QTest::mouseClick(panel->btnMoreSttOptions, Qt::LeftButton);
    ASSERT_TRUE(editor.Displayed());
    EXPECT_FALSE(w->actEditCurrentSttEnabled()) << "once at a time";
    EXPECT_FALSE(panel->pnlPgSettings->isEnabled());
    auto* left = editor.findChild<QSpinBox*>(QStringLiteral("Left"));
    ASSERT_NE(left, nullptr);
    left->setValue(listed + 17);
    EXPECT_EQ(stream->Option("MarginL"), std::to_string(listed + 17)) << "live in the stream";
    (ok ? editor.OkButton() : editor.CancelButton())->click();
    EXPECT_FALSE(editor.Displayed());
    EXPECT_TRUE(panel->pnlPgSettings->isEnabled());
    if (!ok) {
      EXPECT_EQ(stream->Option("MarginL"), before) << "the working style again";
      EXPECT_EQ(w->Settings().TypeSettings().GetSettingOf(name)->LeftMargin(), listed);
    } else {
      EXPECT_EQ(stream->Option("MarginL"), std::to_string(listed + 17));
      EXPECT_EQ(w->WorkingTs().LeftMargin(), listed + 17);
      EXPECT_EQ(w->Settings().TypeSettings().GetSettingOf(name)->LeftMargin(), listed + 17);
    }
  }
}

double Value(const Tequalizer_filter& eq, const char* name) {
  return GetFloatProp(eq, *eq.ClassInfo().FindProperty(name));
}

TEST(FrmMainFades, TheSlidersDriveTheEqualiserAndResetWhilePausedRepaintsTheStillPicture) {
  FreshStore();
  Store([](TqarSettings& s) { s.UseGdi = true; });
  TFadesWindow w;
  ASSERT_TRUE(PlayClip(*w.w));
  ASSERT_TRUE(w->PW().Pause());
  QTest::qWait(200);
  const QPoint probe(w->VideoWidget()->width() / 2, w->VideoWidget()->height() / 2);
  const QImage before = w->VideoWidget()->grab().toImage();
  TQuickSettingsPanel* panel = w->pnlQuickSettings();
  w->actShowEqualizerFormExecute();
  w.Settle();
  Tequalizer_filter* eq = w->ImageChain().equalize();
  ASSERT_NE(eq, nullptr);
  panel->Contrast->SetPosition(1.4);
  panel->Brightness->SetPosition(0.5);
  panel->Gamma->SetPosition(2.0);
  panel->Saturation->SetPosition(0.2);
  EXPECT_DOUBLE_EQ(Value(*eq, "contrast"), 1.4);
  EXPECT_DOUBLE_EQ(Value(*eq, "brightness"), 0.5);
  EXPECT_DOUBLE_EQ(Value(*eq, "gamma"), 2.0);
  EXPECT_DOUBLE_EQ(Value(*eq, "saturation"), 0.2);
  QTest::qWait(200);
  const QImage changed = w->VideoWidget()->grab().toImage();
  EXPECT_NE(changed.pixel(probe), before.pixel(probe)) << "the paused picture shows the change";

  QTest::mouseClick(panel->btnReset, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(Value(*eq, "contrast"), 1.0);
  EXPECT_DOUBLE_EQ(Value(*eq, "brightness"), 0.0);
  EXPECT_DOUBLE_EQ(Value(*eq, "gamma"), 1.0);
  EXPECT_DOUBLE_EQ(Value(*eq, "saturation"), 1.0);
  QTest::qWait(200);
  const QImage reset = w->VideoWidget()->grab().toImage();
  EXPECT_EQ(reset.pixel(probe), before.pixel(probe)) << "the still picture is repainted as it was";
  w->StopPreview(STOP_STOPPED);
}

TEST(FrmMainFades, TheStyleEditorOpensBesideTheWindowOnItsMonitor) {
  struct TCase {
    QRect window;
    bool fullScreen;
    QPoint expected;
  } cases[] = {
      {{300, 50, 800, 600}, false, {1100, 50}},
      {{1200, 50, 800, 600}, false, {800, 50}},
      {{300, 50, 1500, 600}, false, {0, 50}},
      {{0, 0, 1920, 1080}, true, {5, 40 + 5}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TfrmMain::StyleEditorPosition(c.window, 1920, c.fullScreen, 40), c.expected) << c.window.x();
}

TEST(FrmMainFades, ThePlayPauseFeedbackShowsAfter200MsFor2SecondsAtOpacity160) {
  FreshStore();
  TFadesWindow w;
  w->FadeTimes.FeedbackDelay = 40;
  w->FadeTimes.FeedbackShow = 500;
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
  TZelPreviewLayerPtr layer = w->PW().layers().layer(TCentralButton::kFeedbackLayer);
  ASSERT_NE(layer, nullptr);
  w->ShowPlayPauseFeedback(true);
  EXPECT_EQ(layer->Main_Alpha(), 0);
  EXPECT_FALSE(layer->ImageEmpty());
  EXPECT_TRUE(WaitFor([&] { return layer->Main_Alpha() == 160; }));
  EXPECT_TRUE(layer->Show_When_Playing());
  EXPECT_TRUE(WaitFor([&] { return layer->Main_Alpha() == 0; }));
  EXPECT_FALSE(layer->Show_When_Playing());
}

TEST(FrmMainFades, TheWaitWindowDisablesTheMainWindowWhileItShows) {
  FreshStore();
  TFadesWindow w;
  w->ShowWaitWindow();
  EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(w->SecondaryFormVisible());
  w->ShowWaitWindow();  // once only
  w->HideWaitWindow();
  EXPECT_TRUE(w->isEnabled());
  EXPECT_FALSE(w->SecondaryFormVisible());
}

TEST(FrmMainFades, TheCleanModeIsFramelessWithItsOwnWindowButtons) {
  FreshStore();
  TFadesWindow w;
  w->SwitchUiMode(uimClean);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w->btnPngD3DTopClose()->isVisible());
  EXPECT_TRUE(w->btnPngD3DTopMinimize()->isVisible());
  EXPECT_EQ(w->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
  w->SwitchUiMode(uimNormal);
  EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(w->btnPngD3DTopClose()->isVisible());
  EXPECT_EQ(w->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

}  // namespace
}  // namespace zel::test
