#pragma once
// The player's settings: every setting is a published property with its default in the
// property table, stored under the player's key by the rules of TZelSettings. The main window
// creates, loads, applies and saves them on the user-interface thread.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_types.h"
#include "media/media_model.h"
#include "player/settings/zel_settings.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_color.h"

namespace zel {

// The media model's channel modes, stored by name (the audio chain gets ACM_MONO 1 channel,
// ACM_STEREO 2, any other 6).
ZEL_PUBLISHED_ENUM(EAudioChannelMode, ACM_SOURCE, ACM_MONO, ACM_STEREO, ACM_6CH, ACM_8CH, ACM_AC3)

// How the picture fills the video window (the engine's values), stored by name.
ZEL_PUBLISHED_ENUM(TScaleMode, smNone, smStretch, smLetterBox, smPanScan)

// Which media get resume points.
enum EAutoResumeMode : uint8_t { armNone, armVideo, armAudio, armAll };
ZEL_PUBLISHED_ENUM(EAutoResumeMode, armNone, armVideo, armAudio, armAll)

// What happens at the end of the playlist.
enum EEndAction : uint8_t { eaNothing, eaClose, eaPowerOff, eaHibernate, eaLogOff, eaReboot, eaSuspend };
ZEL_PUBLISHED_ENUM(EEndAction, eaNothing, eaClose, eaPowerOff, eaHibernate, eaLogOff, eaReboot, eaSuspend)

// What the mouse wheel changes.
enum EMwControls : uint8_t { mwcSeek, mwcVolume };
ZEL_PUBLISHED_ENUM(EMwControls, mwcSeek, mwcVolume)

// Normal window, or borderless window with its own caption buttons.
enum EUiMode : uint8_t { uimNormal, uimClean };
ZEL_PUBLISHED_ENUM(EUiMode, uimNormal, uimClean)

class TqarSettings : public TZelSettings {
  ZEL_PERSISTENT(TqarSettings, TZelSettings)
  static void Publish(TPublisher<TqarSettings>& p) {
    using C = TqarSettings;
    p.Prop("AllowAudioBoost", &C::AllowAudioBoost, true)
        .Prop("AllowMultipleInstances", &C::AllowMultipleInstances, false)
        .Prop("AnimationSpeed", &C::AnimationSpeed, 200)
        .Prop("AudioChannelMode", &C::AudioChannelMode, ACM_SOURCE)
        .Prop("AutoResumeMode", &C::AutoResumeMode, armVideo)
        .Prop("AutoResumeCount", &C::AutoResumeCount, -1)
        .Prop("AutoPinSideBar", &C::AutoPinSideBar, false)
        .Prop("BackGroundColor", &C::BackGroundColor, clBtnFace)
        .Prop("BackupAudioLanguage", &C::BackupAudioLanguage, "en")
        .Prop("BackupSttLanguage", &C::BackupSttLanguage, "")
        .Prop("Brightness", &C::Brightness, 0.0)
        .Prop("Contrast", &C::Contrast, 1.0)
        .Prop("EndAction", &C::EndAction, eaNothing)
        .Prop("FadeStayTime", &C::FadeStayTime, 2)
        .Prop("FrmHeight", &C::FrmHeight, 419)
        .Prop("FrmLeft", &C::FrmLeft, -1)
        .Prop("FrmTop", &C::FrmTop, -1)
        .Prop("FrmWidth", &C::FrmWidth, 681)
        .Prop("Gamma", &C::Gamma, 1.0)
        .Prop("LastAudioFilePath", &C::LastAudioFilePath, "")
        .Prop("LastPlaylistPath", &C::LastPlaylistPath, "")
        .Prop("LastPgFilePath", &C::LastPgFilePath, "")
        .Prop("LastVideoFilePath", &C::LastVideoFilePath, "")
        .Prop("LastVideoStructurePath", &C::LastVideoStructurePath, "")
        .Prop("MouseWheelControls", &C::MouseWheelControls, mwcSeek)
        .Prop("PanelTimeHeight", &C::PanelTimeHeight, 30)
        .Prop("PreferedAudioLanguage", &C::PreferedAudioLanguage, "en")
        .Prop("PreferedSttLanguage", &C::PreferedSttLanguage, "")
        .Prop("RememberLastOpenedFiles", &C::RememberLastOpenedFiles, false)
        .Prop("RollOutThreshold", &C::RollOutThreshold, 50)
        .Prop("UiMode", &C::UiMode, uimNormal)
        .Prop("UiOpacity", &C::UiOpacity, 230)
        .Prop("UseGdi", &C::UseGdi, true)
        .Prop("UseMultiProcessor", &C::UseMultiProcessor, true)
        .Prop("Saturation", &C::Saturation, 1.0)
        .Prop("ScaleMode", &C::ScaleMode, smLetterBox)
        .Prop("SeekStep", &C::SeekStep, 10)
        .Prop("StartFullScreen", &C::StartFullScreen, false)
        .Prop("UseCudaDecoder", &C::UseCudaDecoder, false)
        .Prop("TypeSettings", &C::FTypeSettings)
        .Prop("VolumeStep", &C::VolumeStep, 5)
        .Prop("Volume", &C::Volume, 32767)
        .Prop("AppVersion", &C::AppVersion, &C::SetAppVersion);
  }

  explicit TqarSettings(const std::string& iFullRegistryPath = {});
  ~TqarSettings() override;

  // Every default of the table; the text styles become one style flagged as the default.
  // The event sound settings of the base stay as they are.
  void SetDefaults() override;

  void SetAppVersion(const std::string& value) { FAppVersion = value; }
  TTypeSettingList& TypeSettings() const { return *FTypeSettings; }

  bool AllowAudioBoost;
  bool AllowMultipleInstances;  // stored only
  uint16_t AnimationSpeed;      // milliseconds of the side-bar roll and panel slide
  EAudioChannelMode AudioChannelMode;
  EAutoResumeMode AutoResumeMode;
  int32_t AutoResumeCount;  // most resume points kept; negative: no limit
  bool AutoPinSideBar;
  TColor BackGroundColor;           // clBtnFace is stored as -16777201
  std::string BackupAudioLanguage;  // two-letter codes, as the preferred ones
  std::string BackupSttLanguage;
  double Brightness;
  double Contrast;
  EEndAction EndAction;
  int32_t FadeStayTime;  // seconds
  int32_t FrmHeight;     // pixels, as the other window values
  int32_t FrmLeft;       // negative: centre at the next show
  int32_t FrmTop;
  int32_t FrmWidth;
  double Gamma;
  std::string LastAudioFilePath;  // folders of the dialogs
  std::string LastPlaylistPath;
  std::string LastPgFilePath;  // stored only
  std::string LastVideoFilePath;
  std::string LastVideoStructurePath;
  EMwControls MouseWheelControls;
  int32_t PanelTimeHeight;
  std::string PreferedAudioLanguage;
  std::string PreferedSttLanguage;
  bool RememberLastOpenedFiles;
  int32_t RollOutThreshold;  // pixels from the window's left edge
  EUiMode UiMode;
  uint8_t UiOpacity;  // alpha
  bool UseGdi;
  bool UseMultiProcessor;
  double Saturation;
  TScaleMode ScaleMode;
  int32_t SeekStep;  // seconds
  bool StartFullScreen;
  bool UseCudaDecoder;
  int32_t VolumeStep;  // volume points
  uint32_t Volume;     // percent, 0 to 200; 32767 until first saved

 protected:
  // Only to another TqarSettings; raises EConvertError "Cannot assign a <dest> to a <this>".
  void AssignTo(TPersistent& dest) const override;

 private:
  std::unique_ptr<TTypeSettingList> FTypeSettings;  // owned
};

}  // namespace zel
