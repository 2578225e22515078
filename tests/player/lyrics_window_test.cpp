// The lyrics window: its text, its places and its resize bands, and lyrics read from an MP3's
// USLT frame made by an outside tagger.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <filesystem>

#include "player/windows/frm_lyrics.h"
#include "player/tags/id3v2_tag.h"
#include "player/tags/tagged_media.h"
#include "qt_test_app.h"

namespace zel {

TEST(LyricsWindow, HitTestAnswersEdgesAndCorners) {
  // With a band of 20 on a 200 by 100 window, x from 0 to 19 is left and 180 to 199 right; y from
  // 0 to 19 is top and 80 to 99 bottom. The cases sit on both sides of these limits: 19 still
  // resizes, 20 does not. Where two bands meet, the corner wins, as at (10, 90).
  const QSize client(200, 100);
  struct TCase {
    int x, y;
    TLyricsHit hit;
  } const cases[] = {
      {0, 0, HTTOPLEFT},      {199, 0, HTTOPRIGHT},     {0, 99, HTBOTTOMLEFT},  {199, 99, HTBOTTOMRIGHT},
      {19, 19, HTTOPLEFT},    {180, 80, HTBOTTOMRIGHT}, {5, 50, HTLEFT},        {195, 50, HTRIGHT},
      {100, 5, HTTOP},        {100, 95, HTBOTTOM},      {19, 50, HTLEFT},       {20, 50, kHitDefault},
      {179, 50, kHitDefault}, {180, 50, HTRIGHT},       {100, 20, kHitDefault}, {100, 79, kHitDefault},
      {10, 90, HTBOTTOMLEFT}, {190, 10, HTTOPRIGHT},    {100, 50, kHitDefault},
  };
  for (const TCase& c : cases) EXPECT_EQ(LyricsHitTest(client, {c.x, c.y}, 20), c.hit) << c.x << "," << c.y;
  EXPECT_EQ(LyricsHitEdges(HTBOTTOMLEFT), Qt::BottomEdge | Qt::LeftEdge);
  EXPECT_EQ(LyricsHitEdges(HTTOP), Qt::TopEdge);
  // A point outside the bands maps to no edge at all.
  EXPECT_EQ(LyricsHitEdges(kHitDefault), Qt::Edges());
}

TEST(LyricsWindow, SetLyricsReplacesOrEmpties) {
  // Qt needs its application object before the first widget is built, so this call comes first.
  TestApp();
  TfrmLyrics w;
  const std::vector<std::string> three{"first line", "second line", "third line"};
  w.SetLyrics(&three);
  EXPECT_EQ(w.Lines(), three);
  w.SetLyrics(nullptr);
  EXPECT_TRUE(w.Lines().empty());
  // The editor is found by its object name, spelled exactly so; under another name findChild
  // returns null and this line would dereference it.
  EXPECT_TRUE(w.findChild<QPlainTextEdit*>("mmLylrics")->isReadOnly());
}

TEST(LyricsWindow, FirstShowCoversTheVideoAreaLaterShowsKeepTheUsersPlace) {
  TestApp();
  QWidget main;
  main.setGeometry(100, 80, 640, 400);
  auto* video = new QWidget(&main);
  video->setGeometry(0, 30, 640, 340);
  main.show();
  // The place goes up by the 30 given and is then inset by 2 on each side: the top is 110 - 30 + 2
  // = 82, the width 640 - 4 = 636 and the height 340 - 4 = 336.
  EXPECT_EQ(FirstLyricsPlace({100, 110}, {640, 340}, 30), QRect(102, 82, 636, 336));
  TfrmLyrics w(&main);
  w.ShowOver(video, 30);
  // The real screen position is asked for, since a window system may put the main window elsewhere
  // than requested.
  const QPoint origin = video->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(w.geometry(), QRect(origin.x() + 2, origin.y() - 30 + 2, 636, 336));
  const QRect moved(300, 200, 250, 180);
  w.hide();
  // Stands for the user moving and resizing the window; the second ShowOver must leave this place
  // alone.
  w.setGeometry(moved);
  w.ShowOver(video, 30);
  EXPECT_EQ(w.geometry(), moved);
}

// An MP3 whose USLT frame, written by the system's mutagen (Debian's Python, whatever python3
// comes first on the path), holds three lines: an audio item shows them, a
// video item afterwards hides and empties the window.
TEST(LyricsWindow, AnMp3sUnsynchronisedLyricsAreShown) {
  TestApp();
  const std::string mp3 = (std::filesystem::temp_directory_path() / "zel-lyrics.mp3").string();
  // The -y lets ffmpeg overwrite a file left under this fixed name. A program that cannot be
  // started gives a negative result, so a missing ffmpeg fails here too.
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a",
                                         "libmp3lame", QString::fromStdString(mp3)}),
            0);
  // The doubled backslashes reach Python as \n inside its string, which makes the line breaks of
  // the lyrics. The path travels as an argument and needs no quoting.
  ASSERT_EQ(
      QProcess::execute("/usr/bin/python3",
                        {"-c",
                         "import sys\n"
                         "from mutagen.id3 import ID3, USLT\n"
                         "t = ID3()\n"
                         "t.add(USLT(encoding=3, lang='eng', desc='', text='Oh la\\nla la\\nthe end'))\n"
                         "t.save(sys.argv[1])\n",
                         QString::fromStdString(mp3)}),
      0);
  RegisterId3TagClasses();
  TTaggedMedia media;
  ASSERT_GT(media.parse_file(mp3), 0);
  const std::vector<std::string> lyrics = LyricsOf(media);
  EXPECT_EQ(lyrics, (std::vector<std::string>{"Oh la", "la la", "the end"}));

  QWidget main;
  auto* video = new QWidget(&main);
  video->setGeometry(0, 30, 400, 300);
  main.resize(400, 360);
  main.show();
  TfrmLyrics w(&main);
  UpdateLyricsWindow(w, true, lyrics, video, 30);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Lines(), lyrics);
  // The same lyrics are passed again, so it is the false that hides and empties the window, not a
  // lack of text.
  UpdateLyricsWindow(w, false, lyrics, video, 30);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.Lines().empty());
  std::filesystem::remove(mp3);
}

}  // namespace zel
