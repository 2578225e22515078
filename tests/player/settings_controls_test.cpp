#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/rtl/string_list.h"
#include "player/settings/qar_settings.h"
#include "qt_test_app.h"
#include "widgets/zel_track_bar.h"

// Fontconfig keeps its configuration, made when the first widget measures text, until the
// process ends; the sanitizer's leak check is told so. Unused in other builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace zel {
namespace {

// A small settings window: controls named like settings, some inside a nested panel and one
// named in another letter case.
struct TSettingsWindow {
  QApplication& app = TestApp();  // before any widget
  QWidget window;
  QCheckBox* useGdi;
  QComboBox* resumeMode;
  QComboBox* language;
  QLineEdit* seekStep;
  QSpinBox* volumeStep;
  QSlider* frmWidth;
  QDoubleSpinBox* contrast;
  QLineEdit* lastVideo;
  QCheckBox* notASetting;
  TZelTrackBar* brightness;
  TZelTrackBar* volume;

  template <class W>
  W* Add(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    parent->layout()->addWidget(w);
    return w;
  }

  TSettingsWindow() {
    window.setObjectName("frmSettings");
    new QVBoxLayout(&window);
    auto* panel = Add<QWidget>(&window, "pnlPlayback");
    new QVBoxLayout(panel);
    useGdi = Add<QCheckBox>(&window, "UseGdi");
    resumeMode = Add<QComboBox>(panel, "AutoResumeMode");
    resumeMode->addItems({"none", "video", "audio", "all"});
    language = Add<QComboBox>(panel, "PreferedAudioLanguage");
    language->addItems({"de", "en", "fr"});
    seekStep = Add<QLineEdit>(panel, "SeekStep");
    volumeStep = Add<QSpinBox>(panel, "VolumeStep");
    frmWidth = Add<QSlider>(&window, "FrmWidth");
    frmWidth->setRange(0, 2000);
    contrast = Add<QDoubleSpinBox>(panel, "Contrast");
    contrast->setDecimals(3);
    lastVideo = Add<QLineEdit>(panel, "lastvideofilepath");
    notASetting = Add<QCheckBox>(panel, "chkOther");
    brightness = Add<TZelTrackBar>(panel, "Brightness");
    brightness->SetMin(-1);
    brightness->SetMax(1);
    volume = Add<TZelTrackBar>(&window, "Volume");
    volume->SetMax(200);
  }
};

TEST(SettingsControls, ComponentListHoldsTheWindowAndEverythingBelowIt) {
  TSettingsWindow w;
  TStringList list;
  const int n = TZelSettings::BuildComponentList(&w.window, list);
  EXPECT_EQ(n, list.Count());
  EXPECT_EQ(list[0], "frmSettings");
  EXPECT_GE(list.IndexOf("pnlPlayback"), 0);
  EXPECT_GE(list.IndexOf("CONTRAST"), 0);  // names compared without letter case
}

TEST(SettingsControls, SettingsToControlsAndBack) {
  TSettingsWindow w;
  TqarSettings s("\\Software\\ZEL\\A\\1.0");
  s.UseGdi = false;
  s.AutoResumeMode = armAll;
  s.PreferedAudioLanguage = "fr";
  s.SeekStep = 15;
  s.VolumeStep = 7;
  s.FrmWidth = 1024;
  s.Contrast = 1.375;
  s.LastVideoFilePath = "/films";
  s.Brightness = 0.25;
  s.Volume = 80;
  w.notASetting->setChecked(true);
  s.PutToComp(&w.window);
  EXPECT_FALSE(w.useGdi->isChecked());
  EXPECT_EQ(w.resumeMode->currentIndex(), 3);
  EXPECT_EQ(w.language->currentIndex(), 2);
  EXPECT_EQ(w.seekStep->text(), "15");
  EXPECT_EQ(w.volumeStep->value(), 7);
  EXPECT_EQ(w.frmWidth->value(), 1024);
  EXPECT_DOUBLE_EQ(w.contrast->value(), 1.375);
  EXPECT_EQ(w.lastVideo->text(), "/films");
  EXPECT_DOUBLE_EQ(w.brightness->Position(), 0.25);
  EXPECT_DOUBLE_EQ(w.volume->Position(), 80);
  EXPECT_TRUE(w.notASetting->isChecked());

  // A language the combo box does not list selects nothing; an empty one too.
  s.PreferedAudioLanguage = "ja";
  s.PutToComp(&w.window);
  EXPECT_EQ(w.language->currentIndex(), -1);
  s.PreferedAudioLanguage = "";
  w.language->setCurrentIndex(0);
  s.PutToComp(&w.window);
  EXPECT_EQ(w.language->currentIndex(), -1);

  w.useGdi->setChecked(true);
  w.resumeMode->setCurrentIndex(2);
  w.language->setCurrentIndex(1);
  w.seekStep->setText("30");
  w.volumeStep->setValue(3);
  w.frmWidth->setValue(800);
  w.contrast->setValue(0.5);
  w.lastVideo->setText("/elsewhere");
  w.brightness->SetPosition(-0.5);
  w.volume->SetPosition(150.4);  // an integer setting takes the rounded position
  s.GetFromComp(&w.window);
  EXPECT_TRUE(s.UseGdi);
  EXPECT_EQ(s.AutoResumeMode, armAudio);
  EXPECT_EQ(s.PreferedAudioLanguage, "en");
  EXPECT_EQ(s.SeekStep, 30);
  EXPECT_EQ(s.VolumeStep, 3);
  EXPECT_EQ(s.FrmWidth, 800);
  EXPECT_DOUBLE_EQ(s.Contrast, 0.5);
  EXPECT_EQ(s.LastVideoFilePath, "/elsewhere");
  EXPECT_DOUBLE_EQ(s.Brightness, -0.5);
  EXPECT_EQ(s.Volume, 150u);
}

TEST(SettingsControls, UnreadableControlValues) {
  TSettingsWindow w;
  TqarSettings s("\\Software\\ZEL\\A\\1.0");
  s.PutToComp(&w.window);
  w.seekStep->setText("ten");       // not a number: 0
  w.language->setCurrentIndex(-1);  // nothing selected: empty
  w.resumeMode->addItem("more");
  w.resumeMode->setCurrentIndex(4);  // beyond the enumeration: the setting keeps its value
  s.GetFromComp(&w.window);
  EXPECT_EQ(s.SeekStep, 0);
  EXPECT_EQ(s.PreferedAudioLanguage, "");
  EXPECT_EQ(s.AutoResumeMode, armVideo);
  EXPECT_TRUE(s.UseGdi);  // read from the check box the defaults were put to
}

// Settings whose names are properties of the window itself go to those properties.
class TWindowSettings : public TZelSettings {
  ZEL_PERSISTENT(TWindowSettings, TZelSettings)
  static void Publish(TPublisher<TWindowSettings>& p) {
    p.Prop("windowTitle", &TWindowSettings::Title).Prop("enabled", &TWindowSettings::Enabled);
  }
  TWindowSettings() : TZelSettings("\\Software\\ZEL\\W\\1.0") {}
  std::string Title = "Réglages";
  bool Enabled = false;
};

TEST(SettingsControls, PropertiesOfTheWindowItself) {
  TSettingsWindow w;
  TWindowSettings s;
  s.PutToComp(&w.window);
  EXPECT_EQ(w.window.windowTitle(), QString::fromUtf8("Réglages"));
  EXPECT_FALSE(w.window.isEnabled());
  w.window.setWindowTitle("Settings");
  w.window.setEnabled(true);
  s.GetFromComp(&w.window);
  EXPECT_EQ(s.Title, "Settings");
  EXPECT_TRUE(s.Enabled);
}

}  // namespace
}  // namespace zel
