#pragma once
// The player on the desktop's media controls: the MPRIS2 interfaces org.mpris.MediaPlayer2
// and org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2 on the session bus, under the
// name org.mpris.MediaPlayer2.zel_media_player (with ".instance<pid>" added when another
// player holds that name). Media keys, panels and playerctl send previous, play/pause, play,
// pause, stop, next, raise and quit, seek and set the position, open a local file, and write
// the volume, the loop status and shuffle; they read the playback status, the track's title,
// length and address, the position, those settings and what the player takes (its desktop
// entry, the types of its file table).
//
// The main window owns the service, hands it its state whenever that may have changed (only
// real changes are announced with PropertiesChanged) and takes the commands and the written
// settings. The position is read when asked for, never announced, as the interface wants it;
// a jump, made from the bus or by the player, is announced with Seeked.
//
// Threads: the user-interface thread (QtDBus delivers the calls there).

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace zel {

enum class EMprisCommand : uint8_t { Previous, PlayPause, Play, Pause, Stop, Next, Raise, Quit };
// The loop status: no repeat, repeat one ("Track"), repeat all ("Playlist").
enum class EMprisLoop : uint8_t { None, Track, Playlist };

// What the desktop sees of the player.
struct TMprisState {
  enum EStatus : uint8_t { Stopped, Playing, Paused };
  EStatus Status = Stopped;
  bool CanGoNext = false;
  bool CanGoPrevious = false;
  bool CanPlay = false;
  bool CanPause = false;
  QString Title;         // empty: no track
  int64_t LengthUs = 0;  // microseconds; 0: unknown
  QString Url;           // the track's file as a file URL
  bool CanSeek = false;
  EMprisLoop Loop = EMprisLoop::None;
  bool Shuffle = false;
  double Volume = 1.0;  // 0 silent, 1 full gain, above 1 amplified
  bool operator==(const TMprisState&) const = default;
};

class TMprisService {
 public:
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kBaseName = "org.mpris.MediaPlayer2.zel_media_player";

  // Registers on bus; a bus that cannot be reached costs one log record and nothing more.
  explicit TMprisService(const QDBusConnection& bus = QDBusConnection::sessionBus());
  ~TMprisService();
  TMprisService(const TMprisService&) = delete;
  TMprisService& operator=(const TMprisService&) = delete;

  bool Registered() const { return !FServiceName.isEmpty(); }
  const QString& ServiceName() const { return FServiceName; }

  // Commands from the desktop, and the position (microseconds) when it is read.
  std::function<void(EMprisCommand)> OnCommand;
  std::function<int64_t()> OnPosition;
  // A seek from the desktop to a position in microseconds, already checked against the track
  // and its length; Seeked follows with that position.
  std::function<void(int64_t)> OnSeek;
  // A local file the desktop asked to open (OpenUri with a file URL).
  std::function<void(const QString& path)> OnOpen;
  // Asked before properties are read or written, so that they are the player's of the moment.
  std::function<void()> OnRefresh;
  // The desktop wrote the volume (clamped at 0 and at MaxVolume), the loop status or shuffle:
  // the state as it is, with the written value. The window's answer comes back by SetState.
  std::function<void(const TMprisState&)> OnWrite;

  // What the player takes: its desktop entry's name without ".desktop", the MIME types of its
  // file table, the URI schemes it opens.
  static QString DesktopEntry();
  void SetSupportedMimeTypes(const QStringList& types) { FMimeTypes = types; }
  static QStringList SupportedUriSchemes() { return {QStringLiteral("file")}; }
  // The highest volume the desktop may set (the volume bar's end).
  double MaxVolume = 1.0;

  // The new state; what changed is announced.
  void SetState(const TMprisState& state);
  // The player jumped to a position (microseconds) on its own: Seeked tells the desktop.
  void AnnounceSeek(int64_t positionUs);
  const TMprisState& State() const { return FState; }

 private:
  class TObject;
  QDBusConnection FBus;
  QString FServiceName;
  TMprisState FState;
  QStringList FMimeTypes;
  uint64_t FTrack = 0;  // numbers the track ids; a new title or file is a new track
  std::unique_ptr<TObject> FObject;
};

// Connects the process to the session bus on a thread of its own and returns that thread (joined
// when it goes). A bus that is started on demand (no session bus address in the environment) takes
// tens of milliseconds to come up; made ahead, the start goes on meanwhile, and the first
// widget that asks the accessibility bridge, and the media controls, find the connection made.
// Call with the application object made.
std::jthread ConnectSessionBusAhead();

}  // namespace zel
