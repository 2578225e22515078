#pragma once
// What the disc tests of the main window share: loading a source as the load road does, the
// tree's texts and playable titles, the Blu-ray discs written by our writers and their library
// metadata, UDF images of written folders, the DVD discs of scripts/make-fixtures, a log kept
// from every thread, and a suite base that lets the real engine report to the window through
// the Qt event loop with the disc demultiplexers registered.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QModelIndex>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "bluray/hd_structure_demuxer.h"
#include "dvd/dvd_demuxer.h"
#include "engine/base_zel_preview_window.h"
#include "engine/pulse_clock.h"
#include "media/own_components.h"
#include "player/discs/disc_tree_model.h"
#include "player/discs/disc_tree_walk.h"
#include "player/playlist/title_tree_walk.h"
#include "player_window.h"
#include "support/disc_table_maker.h"
#include "support/ffmpeg_test_support.h"
#include "window_test_support.h"

namespace zel::test {

// W: a window under test (TWindow, TPlayerWindow).
template <class W>
bool LoadSource(W& w, const std::string& source) {
  return w->PendingSource().ClassifySources({source}) && w->ActLoadExecute();
}

inline QString NodeText(const QModelIndex& i, int column = 0) {
  return i.sibling(i.row(), column).data().toString();
}

// A length shown in the tree in seconds; pattern captures hours, minutes and seconds. -1 when
// the text is not one.
inline int ShownSeconds(const QString& text, const std::regex& pattern) {
  std::smatch m;
  const std::string s = text.toStdString();
  if (!std::regex_match(s, m, pattern)) return -1;
  return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

// Every title node that can be played, at any depth, in tree order.
inline void PlayableTitles(const TDiscTreeModel& m, const QModelIndex& parent,
                           std::vector<QModelIndex>& out) {
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    if (m.IsPlayable(i)) out.push_back(i);
    PlayableTitles(m, i, out);
  }
}

// The window of the next start after one that loaded source with the last opened files
// remembered; remembered gets the disc's source path as that first window kept it.
inline std::unique_ptr<TWindow> NextStartAfterLoading(const std::string& source, std::string& remembered) {
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
  {
    TWindow first;
    EXPECT_TRUE(LoadSource(first, source));
    remembered = first->DiscSourcePath();
    EXPECT_FALSE(remembered.empty());
  }
  return std::make_unique<TWindow>();
}

// The titles the player plays one after the other, in tree order.
inline std::vector<QModelIndex> TitlesInTreeOrder(const TDiscTreeModel& m) {
  std::vector<QModelIndex> out;
  for (QModelIndex n = FirstPlayableTitleInTree(m); n.isValid(); n = NextPlayableTitle(m, n))
    out.push_back(n);
  return out;
}

// Rolls the side bar in and double-clicks the node's line once it shows; false when the line
// never came into view.
template <class W>
bool DoubleClickNode(W& w, const QModelIndex& node) {
  w->RollIn();
  QRect line;
  const bool shown = WaitFor([&] {
    w->vtV2SorterResult()->scrollTo(node);
    line = w->vtV2SorterResult()->visualRect(node);
    return w->vtV2SorterResult()->isVisible() && line.isValid() &&
           w->vtV2SorterResult()->viewport()->rect().contains(line.center());
  });
  if (shown) QTest::mouseDClick(w->vtV2SorterResult()->viewport(), Qt::LeftButton, {}, line.center());
  return shown;
}

// The Blu-ray discs of the tests over a one-second clip (a movie with bonuses, episodes with a
// play-all, a playlist per angle, a series), written once.
struct TDiscs {
  static constexpr double kMin = 60;
  std::filesystem::path root;
  TClipFacts clip;
  std::map<std::string, std::vector<TPlaylistSpec>> specs;

  static TDiscs& Get() {
    static TDiscs* discs = [] {
      auto* d = new TDiscs;
      d->root = std::filesystem::path(std::getenv("ZEL_TEST_ROOT")) / "discs";
      std::filesystem::remove_all(d->root);
      std::filesystem::create_directories(d->root);
      EXPECT_TRUE(MakeClip(d->root / "clip.ts", 1)) << "ffmpeg must be installed";
      d->clip = ProbeClip(d->root / "clip.ts", "00001", "eng");
      d->specs["movie"] = {{0, {{1, 100 * kMin}}},
                           {1, {{2, 2 * kMin}}},
                           {2, {{3, 20 * kMin}}},
                           {3, {{4, 40}, {5, 40}, {6, 40}}, false}};
      d->specs["episodes"] = {{0, {{1, 25 * kMin}}},
                              {1, {{2, 25 * kMin}}},
                              {2, {{3, 25 * kMin}}},
                              {3, {{4, 25 * kMin}}},
                              {4, {{1, 25 * kMin}, {2, 25 * kMin}, {3, 25 * kMin}, {4, 25 * kMin}}}};
      d->specs["angles"] = {{0, {{1, 10 * kMin}, {2, 80 * kMin, 5}, {4, 10 * kMin, 5}}},
                            {1, {{1, 10 * kMin}, {3, 80 * kMin, 5}, {4, 10 * kMin, 5}}}};
      d->specs["series"] = {{0, {{1, 45 * kMin}}}, {1, {{2, 45 * kMin}}}, {2, {{3, 45 * kMin}}}};
      return d;
    }();
    return *discs;
  }
  // A fresh folder of the named disc.
  std::string Folder(const std::string& disc, const std::string& as) {
    const std::filesystem::path folder = root / as;
    std::filesystem::remove_all(folder);
    WriteTableDisc(folder, clip, specs.at(disc), false);
    return folder.string();
  }
};

// A library metadata entry of the disc in folder: its title in language, with thumbnails (file
// names in its metadata folder).
inline void WriteMetadata(const std::filesystem::path& folder, const std::string& language,
                          const std::string& title, const std::vector<std::string>& thumbnails) {
  const std::filesystem::path dl = folder / "BDMV" / "META" / "DL";
  std::filesystem::create_directories(dl);
  std::ofstream xml(dl / ("bdmt_" + language + ".xml"));
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:di=\"urn:BDA:bdmv;discinfo\">\n"
         " <di:discinfo><di:title><di:name>"
      << title << "</di:name></di:title><di:description>";
  for (const std::string& t : thumbnails) xml << "<di:thumbnail href=\"" << t << "\" size=\"416x240\"/>";
  xml << "</di:description></di:discinfo>\n</disclib>\n";
}

// A picture of the size given whose file size grows with its edge.
inline void WritePicture(const std::filesystem::path& file, int edge) {
  QImage image(edge, edge, QImage::Format_RGB32);
  for (int y = 0; y < edge; ++y)
    for (int x = 0; x < edge; ++x) image.setPixel(x, y, qRgb((x * 37) % 256, (y * 91) % 256, (x * y) % 256));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

// A genisoimage UDF image of a folder, beside it.
inline std::string UdfImage(const std::string& folder) {
  const std::string iso = folder + ".iso";
  int status = 0;
  const std::string out =
      RunCommand("genisoimage -quiet -udf -o " + Quote(iso) + " " + Quote(folder) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return iso;
}

// The discs of scripts/make-fixtures dvd-titles, made once a run into the test's tree.
inline const std::string& DvdTitleDiscs() {
  static const std::string folder = [] {
    const std::string out = std::string(std::getenv("ZEL_TEST_ROOT")) + "/dvd-titles";
    int status = 0;
    const std::string log = RunCommand(
        Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " dvd-titles " + Quote(out) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << log;
    return out;
  }();
  return folder;
}

// The process log kept from every thread, with its lines for a failure's message.
struct TThreadLog : TLockedLog {
  std::string Dump() {
    std::lock_guard g(lock);
    std::string out;
    for (const auto& l : lines) out += l.second + "\n";
    return out;
  }
};

// Answers every generic dialog with OK and keeps its text.
struct TAllDialogs {
  TZelApplication& app = TestApp();
  QTimer poll;
  std::vector<std::string> texts;
  TAllDialogs() {
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this] {
      if (!GenericDialog().isVisible()) return;
      texts.push_back(GenericDialog().HtmlLabel()->text().toStdString());
      GenericDialog().Button(TMsgDlgBtn::mbOK)->click();
    });
    poll.start();
  }
  bool Saw(const std::string& part) const {
    for (const std::string& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

// The first picture the engine draws, caught as it goes to the screen: 8-bit 4:2:0 planes
// packed Y, U, V, and its time on the media's zero-based line.
struct TFirstPicture {
  std::mutex lock;
  bool taken = false;
  int format = -1;  // FFmpeg's pixel format
  int width = 0, height = 0;
  double timestamp = NAN;  // seconds
  std::vector<uint8_t> yuv;

  void Take(const TZelPictureBase& p) {
    std::lock_guard g(lock);
    if (taken) return;
    taken = true;
    format = p.ff_pixfmt();
    width = p.width, height = p.height;
    timestamp = p.timestamp;
    if (format != AV_PIX_FMT_YUV420P) return;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
      for (int y = 0; y < h; ++y) {
        const uint8_t* line = p.data[size_t(plane)] + size_t(y) * size_t(p.linesize[size_t(plane)]);
        yuv.insert(yuv.end(), line, line + w);
      }
    }
  }
  bool Taken() {
    std::lock_guard g(lock);
    return taken;
  }
};

// Hooks the window's picture processing: the first picture drawn is kept, then every picture
// goes on through the window's own processing. Set while nothing plays.
inline std::shared_ptr<TFirstPicture> CatchFirstPicture(TfrmMain& w) {
  auto caught = std::make_shared<TFirstPicture>();
  w.PW().OnVideoProcessing = [previous = w.PW().OnVideoProcessing, caught](
                                 const IMultimediaStreamPtr& stream, const TZelPictureBase& src,
                                 TZelPictureBase& dst, bool& render_time) {
    if (render_time) caught->Take(src);
    if (previous) previous(stream, src, dst, render_time);
  };
  return caught;
}

// Waits for the first picture drawn while the engine's clock moves on in steps of half a
// millisecond, never to 40 ms, a frame at 25 per second (the engine pulses once or twice in
// that time): the picture drawn first is the one at position 0, however late the machine gets
// to draw it. False when none was drawn.
inline bool WaitForFirstPicture(TFirstPicture& caught, TManualPulseClock& clock) {
  double moved = 0;
  return WaitFor([&] {
    if (moved < 0.039) {
      clock.Advance(0.0005, 100);
      moved += 0.0005;
    }
    return caught.Taken();
  });
}

// ffmpeg's first decoded picture of a file as 8-bit 4:2:0 planes; empty when it fails.
inline std::vector<uint8_t> FfmpegFirstPicture(const std::string& file, const std::string& out) {
  int status = 0;
  RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(file) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p " +
                 Quote(out) + " 2>&1",
             &status);
  if (status != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Peak signal-to-noise ratio of two pictures of the same bytes, decibels; 0 when the sizes
// differ, 99 when equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// The caught picture is ffmpeg's first picture of the clip (4:2:0 planes, PSNR at least
// 35 dB), the first of the media's line: at `at` seconds or up to half a frame (20 ms) after.
// label names it in the printed figures.
inline void ExpectFfmpegsFirstPicture(TFirstPicture& caught, const std::vector<uint8_t>& reference, double at,
                                      const std::string& label) {
  std::lock_guard g(caught.lock);
  EXPECT_EQ(caught.format, AV_PIX_FMT_YUV420P);
  EXPECT_GE(caught.timestamp, at - 0.001);
  EXPECT_LT(caught.timestamp, at + 0.02);
  const double psnr = Psnr(caught.yuv, reference);
  EXPECT_GE(psnr, 35.0);
  std::printf("%s: first picture %dx%d at %.3f s, PSNR %.2f dB against ffmpeg's decode\n", label.c_str(),
              caught.width, caught.height, caught.timestamp, psnr);
}

inline std::string PlayingLine(const std::string& key) {
  return "Playing file: '" + key + "'";
}

// A suite whose windows play through the real engine: its events reach the window through the
// Qt dispatcher while the suite runs; the disc demultiplexers are registered as at start-up.
class TRealEngineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrepareRealPlaying();
    Installed() = std::make_unique<TUiDispatcherScope>(NewQtDispatcher());
    register_own_components({&HdStructureDemuxerRecord(), &DvdDemuxerRecord()});
  }
  static void TearDownTestSuite() { Installed().reset(); }
  static std::unique_ptr<TUiDispatcherScope>& Installed() {
    static std::unique_ptr<TUiDispatcherScope> scope;
    return scope;
  }
};

}  // namespace zel::test
