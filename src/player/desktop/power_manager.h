#pragma once
// Keeps the computer and the display awake while the player plays, over the desktop's D-Bus
// services: while a media plays, a logind "sleep:idle" inhibitor (a file descriptor that logind
// watches; closing it ends the inhibition) is held on the system bus; while a picture shows,
// an org.freedesktop.ScreenSaver inhibition cookie is held on the session bus. Both go back
// when playback pauses or stops and when the manager is destroyed, so nothing is kept awake
// while the player merely runs.
//
// A missing bus or service costs one log record for the manager's lifetime; playback goes on.
// Windows' away mode and the owner window's screen-saver and monitor-power messages have no
// counterpart here: the desktop asks through the services above, not through our window.
//
// Threads: the UI thread only (the D-Bus calls block for at most a short timeout).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstdint>

namespace zel {

class TPowerManager {
 public:
  // The buses default to the process's system and session buses; tests pass private ones.
  TPowerManager();
  TPowerManager(const QDBusConnection& systemBus, const QDBusConnection& sessionBus);
  ~TPowerManager();
  TPowerManager(const TPowerManager&) = delete;
  TPowerManager& operator=(const TPowerManager&) = delete;

  // Called by the main window at every change of the playback state: `playing` while a media
  // plays (not paused, not stopped); `showsPicture` when what plays has a picture on screen.
  void PlaybackChanged(bool playing, bool showsPicture);
  // Gives back everything held (closing, stop).
  void Release();

  // What is held now.
  bool SleepInhibited() const { return FSleepInhibitor.isValid(); }
  bool ScreenSaverInhibited() const { return FScreenSaverHeld; }

  // The requirements: `system_required` governs the sleep inhibitor, `display_required` the
  // screen-saver inhibition. A change applies at once to what is playing.
  bool Getsystem_required() const { return Fsystem_required; }
  void Setsystem_required(bool value);
  bool Getdisplay_required() const { return Fdisplay_required; }
  void Setdisplay_required(bool value);
  bool Getscreensaver_disabled() const { return Fscreensaver_disabled; }
  // Turning the refusal off while a screen saver runs stops it, as the user then asked for.
  void Setscreensaver_disabled(bool value);

  // The screen saver: running is its GetActive; start and stop are SetActive.
  bool Screen_Saver_Running();
  void start_screen_saver();
  void stop_screen_saver();
  // One reset of the idle timer (SimulateUserActivity); true when the service answered.
  bool reset_display_idle_timer();
  bool reset_system_idle_timer();

 private:
  void Update_Settings();
  void AcquireSleep();
  void AcquireScreenSaver();
  void ReleaseScreenSaver();
  // A call to the screen saver; an answer other than a reply is reported once.
  QDBusMessage SaverCall(const char* method, const QList<QVariant>& args = {});
  void ReportUnavailable(const QString& what, const QString& error);

  QDBusConnection FSystemBus;
  QDBusConnection FSessionBus;
  bool Fsystem_required = true;
  bool Fdisplay_required = true;
  bool Fscreensaver_disabled = true;
  bool FPlaying = false;
  bool FShowsPicture = false;
  QDBusUnixFileDescriptor FSleepInhibitor;  // owned; closing it ends the inhibition
  uint32_t FScreenSaverCookie = 0;          // valid while FScreenSaverHeld
  bool FScreenSaverHeld = false;
  bool FReportedUnavailable = false;  // the one log record was written
};

}  // namespace zel
