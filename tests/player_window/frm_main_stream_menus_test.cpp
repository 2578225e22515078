// The stream menus of the main window on a Matroska clip made by ffmpeg: audio in French and
// English, an SRT subtitle in English and an ASS subtitle in French. The entries, the choice by
// the preferred and backup languages, the entries' clicks, the subtitle styles, and the look
// of the open menu at the running scale factor; the pictures of the playlist tree's pop-up menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTreeView>
#include <fstream>

#include <unistd.h>

#include "support/look_reference.h"
#include "support/media_test_support.h"
#include "engine/base_zel_preview_window.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "picture/bgra_image.h"
#include "picture/zel_picture.h"
#include "player/windows/color_selector.h"
#include "player/main_window/frm_main.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/main_window/menu_style.h"
#include "player/settings/qar_settings.h"
#include "player/main_window/quick_settings_panel.h"
#include "player/main_window/stream_menus.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"
#include "subtitles/type_setting_list.h"
#include "window_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace test;

class FrmMainStreamMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    register_own_components();
    dir_ = TempDir("frm_main_stream_menus_" + std::to_string(getpid()));
    std::ofstream(dir_ / "en.srt") << "1\n00:00:00,000 --> 00:00:02,500\nHello\n";
    // The script's own style: red text (ASS colours are &HBBGGRR).
    std::ofstream(dir_ / "fr.ass")
        << "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
           "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
           "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default,DejaVu Sans,40,&H000000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,"
           "0,0,2,10,10,10,1\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,0:00:02.50,Default,,0,0,0,,Bonjour\n";
    clip_ = (dir_ / "clip.mkv").string();
    ASSERT_TRUE(MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=160x90:rate=10:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
        "-f lavfi -i sine=frequency=660:duration=3 -i " +
            Quote((dir_ / "en.srt").string()) + " -i " + Quote((dir_ / "fr.ass").string()) +
            " -map 0 -map 1 -map 2 -map 3 -map 4 -c:v mpeg4 -c:a pcm_s16le -c:s:0 srt -c:s:1 ass "
            "-metadata:s:a:0 language=fra -metadata:s:a:1 language=eng -metadata:s:s:0 language=eng "
            "-metadata:s:s:1 language=fra",
        clip_));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    FreshStore();
    w = std::make_unique<TWindow>();
  }
  void TearDown() override {
    if (media) win().PW().RemoveFromPlayback(media);
    w.reset();
  }
  TfrmMain& win() { return *w->w; }

  // The clip opened as the engine's playback, its menus built with these languages.
  void Build(const std::string& audio, const std::string& backupAudio, const std::string& stt = "",
             const std::string& backupStt = "") {
    TqarSettings& s = win().Settings();
    s.PreferedAudioLanguage = audio;
    s.BackupAudioLanguage = backupAudio;
    s.PreferedSttLanguage = stt;
    s.BackupSttLanguage = backupStt;
    if (!media) {
      media = std::make_shared<TFFmpegInputFileCluster>();
      media->Add_file(clip_, 0);
      ASSERT_EQ(win().PW().AddToPlayback(media), 0);
    }
    win().BuildStreamMenus(media);
  }
  QMenu* Menu(const char* name) { return win().mainPopUpMenu()->findChild<QMenu*>(name); }
  std::vector<std::string> Captions(const char* menu) {
    std::vector<std::string> out;
    for (QAction* a : Menu(menu)->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  std::vector<bool> Checks(const char* menu) {
    std::vector<bool> out;
    for (QAction* a : Menu(menu)->actions()) out.push_back(a->isChecked());
    return out;
  }
  std::vector<IMultimediaStreamPtr> Streams(AVMediaType kind) {
    std::vector<IMultimediaStreamPtr> out;
    for (const auto& s : media->streams()->items())
      if (s->codec_type() == kind) out.push_back(s);
    return out;
  }

  static inline fs::path dir_;
  static inline std::string clip_;
  std::unique_ptr<TWindow> w;
  std::shared_ptr<TFFmpegInputFileCluster> media;
};

TEST_F(FrmMainStreamMenus, EntriesAreTaggedFrom19AndThePreferredThenTheBackupLanguageChooses) {
  Build("en", "fr");
  ASSERT_EQ(Streams(AVMEDIA_TYPE_AUDIO).size(), 2u);
  // Tags in stream order: the video 19, audio 20 and 21, subtitles 22 and 23.
  std::vector<intptr_t> tags;
  for (const auto& s : media->streams()->items()) tags.push_back(s->Tag());
  EXPECT_EQ(tags, (std::vector<intptr_t>{19, 20, 21, 22, 23}));
  EXPECT_EQ(Captions("mnVideostream").size(), 2u);
  EXPECT_EQ(Captions("mnAudioTrack").size(), 3u);
  EXPECT_EQ(Captions("mnSubtitleStreams"),
            (std::vector<std::string>{"Add Subtitle", "-", " Disable", "English", "French"}));
  // Preferred "en": the second audio entry is checked; no subtitle language, not a playlist:
  // no subtitle.
  EXPECT_EQ(Checks("mnAudioTrack"), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(Checks("mnVideostream"), (std::vector<bool>{false, true}));
  EXPECT_EQ(win().SelectedAudioStream(), 21);
  EXPECT_EQ(win().SelectedVideoStream(), 19);
  EXPECT_EQ(win().SelectedPgStream(), kNoStreamTag);
  // Language pictures: the stream's own code.
  EXPECT_EQ(Menu("mnAudioTrack")->actions()[1]->property("zelPicture").toString(), ":/player/lang/fr.svg");

  const struct {
    const char *audio, *backupAudio, *stt, *backupStt;
    uint16_t chosenAudio, chosenStt;
  } cases[] = {
      {"de", "en", "", "", 21, kNoStreamTag},  // the backup language when the preferred one is missing
      {"de", "it", "", "", 20, kNoStreamTag},  // neither: the first audio stream
      {"fr", "en", "fr", "", 20, 23},          // a subtitle language
      {"fr", "en", "de", "en", 20, 22},        // the subtitle's backup language
  };
  for (const auto& c : cases) {
    Build(c.audio, c.backupAudio, c.stt, c.backupStt);
    EXPECT_EQ(win().SelectedAudioStream(), c.chosenAudio) << c.audio << "/" << c.backupAudio;
    EXPECT_EQ(win().SelectedPgStream(), c.chosenStt) << c.stt << "/" << c.backupStt;
    // The menus were emptied first: no entry twice, tags again from 19.
    EXPECT_EQ(Captions("mnAudioTrack").size(), 3u);
    EXPECT_EQ(Menu("mnAudioTrack")->actions()[1]->data().toInt(), 20);
  }

  win().ClearStreamMenus();
  EXPECT_EQ(Captions("mnVideostream"), (std::vector<std::string>{" Disable"}));
  EXPECT_EQ(Captions("mnSubtitleStreams"), (std::vector<std::string>{"Add Subtitle", "-", " Disable"}));
  EXPECT_EQ(win().SelectedAudioStream(), kNoStreamTag);
}

// MPEG-4 in AVI names its pixel format only in its pictures, which are not decoded yet when the
// menus are built: the video entry names it all the same, as ffprobe does.
TEST_F(FrmMainStreamMenus, AnAviVideoEntryNamesItsPixelFormat) {
  const std::string avi = (dir_ / "clip.avi").string();
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i testsrc=size=160x90:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                             "-c:v mpeg4 -c:a libmp3lame -f avi",
                             avi));
  ASSERT_EQ(Ffprobe("-select_streams v:0 -show_entries stream=pix_fmt", avi), (std::vector<std::string>{"yuv420p"}));
  media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(avi, 0);
  ASSERT_EQ(win().PW().AddToPlayback(media), 0);
  win().BuildStreamMenus(media);
  EXPECT_EQ(Captions("mnVideostream"), (std::vector<std::string>{" Disable", "#0 - mpeg4 video, 160x90, YUV420P"}));
}

TEST_F(FrmMainStreamMenus, DisableDeselectsEveryAudioStreamAndAnEntrySelectsItsStream) {
  Build("en", "fr");
  QMenu* audio = Menu("mnAudioTrack");
  audio->actions()[1]->trigger();  // French
  const auto streams = Streams(AVMEDIA_TYPE_AUDIO);
  EXPECT_TRUE(streams[0]->selected());
  EXPECT_FALSE(streams[1]->selected());
  EXPECT_EQ(win().SelectedAudioStream(), 20);
  EXPECT_EQ(Checks("mnAudioTrack"), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(win().lblD3DInfo()->text(), "Switching sound to: " + audio->actions()[1]->text());

  audio->actions()[0]->trigger();  // " Disable"
  EXPECT_FALSE(streams[0]->selected());
  EXPECT_FALSE(streams[1]->selected());
  EXPECT_EQ(win().lblD3DInfo()->text(), "Disabling audio");
  EXPECT_EQ(Checks("mnAudioTrack"), (std::vector<bool>{true, false, false}));

  // A subtitle entry: its stream shows, the others not; " Disable" hides them all.
  QMenu* subtitles = Menu("mnSubtitleStreams");
  subtitles->actions()[4]->trigger();  // French
  const auto stt = Streams(AVMEDIA_TYPE_SUBTITLE);
  EXPECT_FALSE(stt[0]->selected());
  EXPECT_TRUE(stt[1]->selected());
  EXPECT_EQ(win().CurrentPgStream(), stt[1]);
  EXPECT_EQ(win().lblD3DInfo()->text(), "Switching subtitles to: French");
  subtitles->actions()[2]->trigger();
  EXPECT_FALSE(stt[1]->selected());
  EXPECT_EQ(win().CurrentPgStream(), nullptr);
  EXPECT_EQ(Checks("mnSubtitleStreams"), (std::vector<bool>{false, false, true, false, false}));
}

// The quick settings' subtitle controls show the working style; a subtitle with one style
// leaves them enabled.
TEST_F(FrmMainStreamMenus, TheSubtitleControlsShowTheWorkingStyle) {
  // The quick settings panel's controls.
  TQuickSettingsPanel& quick = *win().pnlQuickSettings();
  QWidget* panel = quick.pnlPgSettings;
  QComboBox* name = quick.cbbFontName;
  TColorSelector* colour = quick.clrbxFontColor;
  QLineEdit* size = quick.edtFontSize;
  QLineEdit* margin = quick.edtFontMargin;

  TTypeSettingEntry style;
  style.Assign(win().WorkingTs());
  style.Font()->Setname("DejaVu Sans");
  style.Font()->Setsize(41.6);
  style.SetVertMargin(30);
  style.SetTextColor(TBGRA(0xFF336699u));
  win().SetWorkingTs(style);
  Build("en", "fr", "en", "");
  win().SetCurrentPgStream(Streams(AVMEDIA_TYPE_SUBTITLE)[0]);  // the SRT one: one style
  bool changingSeen = false;
  QObject::connect(size, &QLineEdit::textChanged, [&] { changingSeen = win().ValueChanging(); });
  win().RefreshSubtitleControls();
  EXPECT_TRUE(panel->isEnabled());
  EXPECT_EQ(name->currentText(), "DejaVu Sans");
  EXPECT_EQ(colour->Color(), QColor(0x33, 0x66, 0x99));
  EXPECT_EQ(size->text(), "42");
  EXPECT_EQ(margin->text(), "30");
  EXPECT_TRUE(changingSeen);
  EXPECT_FALSE(win().ValueChanging());

  // A script with styles of its own keeps them: the panel is disabled, the boxes untouched.
  const std::string styles2 = std::string(
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
      "Style: Default,DejaVu Sans,20\nStyle: Sign,DejaVu Serif,30\n");
  auto& ass = *Streams(AVMEDIA_TYPE_SUBTITLE)[1]->ass_track();
  ass.process_extradata(styles2.data(), int(styles2.size()));
  ASSERT_GE(ass.own_styles(), 2);
  win().SetCurrentPgStream(Streams(AVMEDIA_TYPE_SUBTITLE)[1]);
  size->setText("7");
  win().RefreshSubtitleControls();
  EXPECT_FALSE(panel->isEnabled());
  EXPECT_EQ(size->text(), "7");
}

// The track of a subtitle stream drawn on black at 384 x 288 at 1 s; the colour of the
// brightest pixel.
QRgb RenderedColour(Tass_track& track) {
  Tass_renderer renderer(ass_get_lib());
  renderer.Setwidth(384);
  renderer.Setheight(288);
  renderer.Setdisplay_aspect_ratio(384.0 / 288);
  renderer.Setstorage_aspect_ratio(384.0 / 288);
  bool changed = false;
  TRect at;
  TBgraImage target(384, 288);
  target.Clear(0xFF000000u);
  if (const TZelPicture* text = track.render_zel(changed, &renderer, at, 1.0)) {
    TZelPicture over;
    over.FPicture = text->FPicture.View();
    over.FPicture.blend_mode = BM_ALPHAOVER;
    over.FPicture.main_alpha = 255;
    over.RenderTo(target, at.Left, at.Top);
  }
  QRgb best = 0;
  int bestSum = -1;
  for (int y = 0; y < 288; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(target.ScanLine(y));
    for (int x = 0; x < 384; ++x) {
      const int sum = qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]);
      if (sum > bestSum) bestSum = sum, best = line[x];
    }
  }
  return best & 0xFFFFFF;
}

TEST_F(FrmMainStreamMenus, TheAssSubtitleKeepsItsScriptsColourAndTheSrtOneTakesTheWorkingStyle) {
  // A green working style.
  TTypeSettingEntry style;
  style.Assign(win().WorkingTs());
  style.SetTextColor(TBGRA(0xFF00FF00u));
  win().SetWorkingTs(style);
  Build("en", "fr", "en", "");
  const auto stt = Streams(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_EQ(stt.size(), 2u);
  EXPECT_EQ(stt[0]->codec_id(), AV_CODEC_ID_SUBRIP);
  EXPECT_TRUE(IsSsaCodec(stt[1]->codec_id()));
  ASSERT_NE(stt[0]->ass_track(), nullptr);
  ASSERT_NE(stt[1]->ass_track(), nullptr);
  EXPECT_FALSE(stt[0]->options().empty());
  EXPECT_TRUE(stt[1]->options().empty());

  // The engine decodes both subtitle streams' events from the clip.
  ASSERT_TRUE(win().PW().Start());
  // Both lines start at 0: once the clock passed 1 s, their packets were read and decoded.
  ASSERT_TRUE(WaitFor([&] { return win().PW().PlayPosition() >= 1.0; }));
  win().PW().Stop_Immediate();
  const QRgb srt = RenderedColour(*stt[0]->ass_track());
  const QRgb ass = RenderedColour(*stt[1]->ass_track());
  EXPECT_GT(qGreen(srt), 200) << std::hex << srt;
  EXPECT_LT(qRed(srt), 60) << std::hex << srt;
  EXPECT_GT(qRed(ass), 200) << std::hex << ass;
  EXPECT_LT(qGreen(ass), 60) << std::hex << ass;
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

using namespace test;

// Counts the paints a widget was given.
class TPaints : public QObject {
 public:
  explicit TPaints(QWidget& widget) { widget.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == QEvent::Paint;
    return false;
  }
};

// What the screen shows of an open menu with the hovered entry under the mouse, once the menu
// drew itself with it. Until then the screen may show what was there before (black, or the
// menu shown before at the same place), the longer the more loaded the machine.
QImage GrabOnceDrawn(QMenu& menu, int hovered) {
  TPaints paints(menu);
  menu.setActiveAction(menu.actions()[hovered]);
  menu.update();
  const int scale = qRound(menu.devicePixelRatioF());
  const QRect entry = menu.actionGeometry(menu.actions()[hovered]);
  const auto at = [&](const QImage& shot, int x, int y) { return shot.pixel(x * scale, y * scale) & 0xFFFFFF; };
  QImage shot;
  WaitFor([&] {
    if (paints.count == 0) return false;
    const QRect g = menu.geometry();
    shot = menu.screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage().convertToFormat(
        QImage::Format_RGB32);
    return shot.size() == g.size() * scale &&
           at(shot, g.width() - 4, g.height() - 3) == (TMenuStyle::kBackground.rgb() & 0xFFFFFF) &&
           at(shot, entry.right() - 4, entry.center().y()) == (TMenuStyle::kSelectedField.rgb() & 0xFFFFFF);
  });
  return shot;
}

// The look of the open stream menus at the running scale factor (1, and 2 in the second run):
// a grab of the screen under each menu compared with its reference.
TEST(FrmMainLook, TheOpenStreamMenusMatchTheirReferences) {
  EnsureFFmpeg();
  register_own_components();
  const fs::path dir = TempDir("frm_main_menu_look_" + std::to_string(getpid()));
  const std::string clip = (dir / "clip.mkv").string();
  ASSERT_TRUE(MakeWithFfmpeg(
      "-f lavfi -i testsrc=size=160x90:rate=10:duration=1 -f lavfi -i sine=duration=1 "
      "-f lavfi -i sine=duration=1 -f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 "
      "-c:a pcm_s16le -metadata:s:a:0 language=fra -metadata:s:a:1 language=eng "
      "-metadata:s:a:2 language=ltz",
      clip));
  FreshStore();
  TWindow w;
  w->Settings().PreferedAudioLanguage = "en";
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(clip, 0);
  ASSERT_EQ(w->PW().AddToPlayback(media), 0);
  w->BuildStreamMenus(media);
  const int scale = qRound(w->devicePixelRatioF());
  // Every language picture is in the resources and draws; the codes are the 39 of the list.
  ASSERT_EQ(LanguagePictureCodes().size(), 39u);
  for (int i = 0; i <= 39; ++i) {
    const QImage picture = QIcon(QString::fromStdString(LanguagePicturePath(i))).pixmap(24, 16).toImage();
    ASSERT_FALSE(picture.isNull()) << i;
    EXPECT_EQ(qAlpha(picture.pixel(12, 8)), 255) << LanguagePicturePath(i);
  }
  EXPECT_EQ(LanguagePictureIndex("EN"), 9);
  EXPECT_EQ(LanguagePictureIndex("lb"), 0);
  // Luxembourgish has no picture of its own: the "UnKnown" one.
  EXPECT_EQ(
      w->mainPopUpMenu()->findChild<QMenu*>("mnAudioTrack")->actions()[3]->property("zelPicture").toString(),
      ":/player/lang/unknown.svg");

  const struct {
    const char* menu;
    int hovered;  // the entry under the mouse
    const char* reference;
  } looks[] = {{"mnAudioTrack", 1, "stream_menu_audio"}, {"mnSubtitleStreams", 2, "stream_menu_subtitles"}};
  for (const auto& look : looks) {
    QMenu* menu = w->mainPopUpMenu()->findChild<QMenu*>(look.menu);
    ASSERT_NE(menu, nullptr);
    ApplyMenuStyle(w->mainPopUpMenu());
    menu->popup(w->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    // Every caption fits its entry.
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      QFont bold = menu->font();
      bold.setBold(true);
      EXPECT_LE(TMenuStyle::kTextLeft + QFontMetrics(bold).horizontalAdvance(a->text()),
                menu->actionGeometry(a).width())
          << a->text().toStdString();
    }
    const QImage shot = GrabOnceDrawn(*menu, look.hovered);
    ASSERT_EQ(shot.size(), menu->size() * scale);
    // The dark field and the hovered entry's dark blue.
    EXPECT_EQ(shot.pixel(shot.width() - 4 * scale, shot.height() - 3 * scale) & 0xFFFFFF, 0x454545u);
    const QRect hovered = menu->actionGeometry(menu->actions()[look.hovered]);
    EXPECT_EQ(shot.pixel((hovered.right() - 4) * scale, hovered.center().y() * scale) & 0xFFFFFF, 0x1E459Eu);
    ExpectMatchesReferenceIn(shot, "player_window", QString("%1_scale%2.png").arg(look.reference).arg(scale));
    menu->hide();
  }
  w->PW().RemoveFromPlayback(media);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

using namespace test;

// The playlist tree's pop-up menu at the running scale factor: each entry shows its own
// picture (faded when the entry is disabled) in the box from x 8 to 22, 4 pixels in from the
// entry's top and bottom, and nothing else in front of its caption.
TEST(FrmMainLook, TheTreePopUpMenuShowsEachEntrysPictureInItsBox) {
  FreshStore();
  const fs::path dir = TempDir("frm_main_tree_menu_" + std::to_string(getpid()));
  const std::string file = (dir / "film.mkv").string();
  std::ofstream(file) << "not media";
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain& window, const QModelIndex& node) {
    window.SetCurrentNodePlayed(node);
    return psPlaying;
  };
  TWindow w(std::move(start));
  ASSERT_TRUE(w->LoadPlaylist({file}));
  w->vtV2SorterResult()->setCurrentIndex(w->PlaylistModel()->RootNode(0));
  const int scale = qRound(w->devicePixelRatioF());
  QMenu* menu = w->TreePopupMenu();
  menu->popup(w->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  const int hovered = 0;
  const QImage shot = GrabOnceDrawn(*menu, hovered);
  ASSERT_EQ(shot.size(), menu->size() * scale);

  int enabled = 0, disabled = 0;
  for (int i = 0; i < menu->actions().size(); ++i) {
    QAction* a = menu->actions()[i];
    if (a->isSeparator()) continue;
    SCOPED_TRACE(a->objectName().toStdString());
    const QIcon picture = a->property("zelActionPicture").value<QIcon>();
    ASSERT_FALSE(picture.isNull());
    (a->isEnabled() ? enabled : disabled)++;
    const QRect entry = menu->actionGeometry(a);
    const QRect box(entry.left() + 8, entry.top() + 4, 14, entry.height() - 8);
    // The picture as it is drawn into that box on the entry's field.
    const QColor field = i == hovered ? TMenuStyle::kSelectedField : TMenuStyle::kBackground;
    QImage expected(box.size() * scale, QImage::Format_RGB32);
    expected.setDevicePixelRatio(scale);
    expected.fill(field);
    {
      QPainter p(&expected);
      p.setOpacity(a->isEnabled() ? 1.0 : TMenuStyle::kDisabledPictureOpacity);
      picture.paint(&p, QRect(QPoint(), box.size()), Qt::AlignCenter);
    }
    expected.setDevicePixelRatio(1);
    const QImage drawn = shot.copy(QRect(box.topLeft() * scale, box.size() * scale));
    // Compared at the box's own size: at a scale factor the window system may take another
    // size of the same picture.
    const auto logical = [&](const QImage& i) {
      return i.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    EXPECT_LE(DifferingPixelShare(logical(drawn), logical(expected)), 0.08);  // another picture: 0.16 or more
    int pictured = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) pictured += QColor(drawn.pixel(x, y)) != field;
    EXPECT_GT(pictured, drawn.width() * drawn.height() / 8);  // not an empty box
    if (i == hovered) continue;
    // Nothing between the frame and the box, nor between the box and the caption.
    for (const QRect strip : {QRect(entry.left(), entry.top(), 8, entry.height()),
                              QRect(entry.left() + 22, entry.top(), 16, entry.height())})
      for (int y = strip.top() * scale; y < (strip.bottom() + 1) * scale; ++y)
        for (int x = strip.left() * scale; x < (strip.right() + 1) * scale; ++x)
          ASSERT_EQ(QColor(shot.pixel(x, y)), TMenuStyle::kBackground) << x << "," << y;
  }
  EXPECT_GT(enabled, 0);
  EXPECT_GT(disabled, 0);  // a single item moves neither up nor down
  ExpectMatchesReferenceIn(shot, "player_window", QString("tree_menu_scale%1.png").arg(scale));
  menu->hide();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
