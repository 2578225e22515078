#pragma once
// Playback engine: plays media of the media model in a window. The preview window owns a video,
// an audio and a subtitle engine, a post thread (read, decode, hand units to the engines) and a
// pulse thread (clock, seek state machine, output, position reports, end of media). Events
// reach the user-interface thread only through the message poster, as owned values.
//
// This header: the enumerations the engine shares with the player.

#include <cstdint>

namespace zel {

enum TVideoEngine : int32_t {
  VIDEO_ENGINE_NONE,
  VIDEO_ENGINE_GDI,  // the software engine: pictures scaled into a BGRA back buffer
  VIDEO_ENGINE_DIRECTX,
  VIDEO_ENGINE_DIRECT3D,  // the OpenGL engine of engine/qt (VIDEO_ENGINE_OPENGL there)
  VIDEO_ENGINE_ACTIVEMOVIE,
};

enum TAudioEngine : int32_t {
  AUDIO_ENGINE_NONE,
  AUDIO_ENGINE_MCI,
  AUDIO_ENGINE_DIRECTSOUND,
  AUDIO_ENGINE_AC3
};

enum TEngineKind : int32_t { ekVideo, ekAudio, ekSubtitle };

enum TPlaybackEvent : int32_t {
  PBE_NONE,
  PBE_START,
  PBE_PAUSE,
  PBE_RESUME,
  PBE_END,
  PBE_STOP,
  PBE_ERROR,
  PBE_STARVING,
  PBE_PLAYING,
  PBE_STREAM_ADDED,
  PBE_STREAM_REMOVED,
  PBE_PLAYBACK_STARTED,
  PBE_PLAYBACK_FINISHED,
  PBE_SEEK_REQUESTED,
  PBE_SEEK_SUCCESS,
  PBE_SEEK_FAILED,
  PBE_REFRESH_DISPLAY,
};

enum TSeekState : int32_t { ssDisabled, ssArmed, ssRequested, ssNotified, ssSuccess, ssFailed };

enum TSeekStep : int32_t { seek_requested, seek_completed, seek_failed };

// Who sets the playback clock on the current pulse.
enum ESyncSource : int32_t {
  sync_none,         // nobody: the clock stands still until an engine sets it
  sync_freeze,       // a seek is under way: the clock is held at the target
  sync_pulsethread,  // the clock runs freely with the pulse timer
  sync_audio,        // the audio engine set it from the device position
  sync_video,        // a video engine set it from a picture
  sync_subtitle,     // the subtitle engine set it because nothing else did
};

enum TAlignMode : int32_t {
  amTopLeft,
  amTopCenter,
  amTopRight,
  amCenterLeft,
  amCentered,
  amCenterRight,
  amBottomLeft,
  amBottomCenter,
  amBottomRight,
  amCustom,
};

enum TScaleMode : int32_t { smNone, smStretch, smLetterBox, smPanScan };

// Window message of the engine's notifications.
constexpr uint32_t WM_PREVIEW_ENGINE = 1181;

}  // namespace zel
