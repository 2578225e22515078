// The media controls' root interface against the desktop's own tools: the desktop entry it
// names is the one the desktop finds as the default player once the settings window has
// associated a type.
#include "player/desktop/mpris_service.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include "support/desktop_controls.h"
#include "player/windows/frm_settings.h"
#include "player/desktop/mime_associations.h"
#include "player/settings/qar_settings.h"
#include "qt_test_app.h"
#include "xdg_tree.h"

namespace zel {
namespace {

class MprisService : public TXdgTree {};

TEST_F(MprisService, DesktopEntryIsTheFileTheDesktopOpensAnMkvWith) {
  TestApp();
  TDesktopControls desktop;
  ASSERT_TRUE(desktop.buses.Ok());
  TMprisService service(desktop.buses.Session());
  ASSERT_TRUE(service.Registered());
  ASSERT_NE(DefaultOf("video/x-matroska"), TMimeAssociations::kDesktopId);

  // The settings window associates .mkv, as the user would.
  TqarSettings settings{"\\Software\\ZEL\\MprisServiceTest\\1.0"};
  TfrmSettings window;
  std::vector<std::string> dialogs;
  window.ShowDialog = [&](const std::string& key) { dialogs.push_back(key); };
  window.Prepare(settings);
  auto* video = window.findChild<QListWidget*>(QStringLiteral("cblVideo"));
  ASSERT_NE(video, nullptr);
  const auto mkv = video->findItems(QStringLiteral("MKV (Matroska)"), Qt::MatchExactly);
  ASSERT_EQ(mkv.size(), 1);
  mkv.front()->setCheckState(Qt::Checked);
  window.OkClicked();
  EXPECT_TRUE(dialogs.empty());

  const std::string file = DefaultOf("video/x-matroska");
  ASSERT_TRUE(file.ends_with(".desktop")) << file;
  EXPECT_TRUE(std::filesystem::is_regular_file(Data + "/applications/" + file));
  EXPECT_EQ(desktop.Property("DesktopEntry", "org.mpris.MediaPlayer2"),
            "s \"" + file.substr(0, file.size() - std::string(".desktop").size()) + "\"");
}

}  // namespace
}  // namespace zel
