/*
 * Holds two inhibitions, one against sleep at logind and one at the desktop's screen saver, for as
 * long as the playback state and the requirement flags ask for them. A change of either is stored
 * in fields and then settled in Update_Settings, which compares what is wanted with what is held
 * and acquires or releases the difference. The other screen-saver methods are direct blocking
 * calls to that service. Failures of both services end in ReportUnavailable, which logs the first
 * one alone.
 */
#include "player/desktop/power_manager.h"

#include <QDBusMessage>
#include <QDBusReply>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

// A desktop service that hangs must not freeze the window for the default 25 s.
constexpr int kCallTimeoutMs = 3000;

// One object of a desktop service: its bus name, path and interface.
struct TServiceObject {
  const char* service;
  const char* path;
  const char* interface;
  // Blocks the calling thread until the service answers or the timeout passes. A timeout comes
  // back as an error message, so callers must test for a reply.
  QDBusMessage Call(const QDBusConnection& bus, const char* method, const QList<QVariant>& args = {}) const {
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                      QLatin1String(interface), QLatin1String(method));
    msg.setArguments(args);
    return bus.call(msg, QDBus::Block, kCallTimeoutMs);
  }
};
constexpr TServiceObject kLogind{"org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager"};
constexpr TServiceObject kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver"};

const QString kWho = QStringLiteral("Zel Media Player");
const QString kWhy = QStringLiteral("Playing media");

}  // namespace

TPowerManager::TPowerManager() : TPowerManager(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

TPowerManager::TPowerManager(const QDBusConnection& systemBus, const QDBusConnection& sessionBus)
    : FSystemBus(systemBus), FSessionBus(sessionBus) {}

TPowerManager::~TPowerManager() {
  Release();
}

// There is no early return on equal values: nothing is sent for what is already held, and a
// repeated call gives an inhibition that failed before another try.
void TPowerManager::PlaybackChanged(bool playing, bool showsPicture) {
  FPlaying = playing;
  FShowsPicture = showsPicture;
  Update_Settings();
}

// Clears the wishes, not the held things, so that the common path gives them back; a second call
// finds nothing held and sends nothing.
void TPowerManager::Release() {
  FPlaying = false;
  FShowsPicture = false;
  Update_Settings();
}

void TPowerManager::Setsystem_required(bool value) {
  if (value == Fsystem_required) return;
  Fsystem_required = value;
  Update_Settings();
}

void TPowerManager::Setdisplay_required(bool value) {
  if (value == Fdisplay_required) return;
  Fdisplay_required = value;
  Update_Settings();
}

void TPowerManager::Setscreensaver_disabled(bool value) {
  Fscreensaver_disabled = value;
  if (!value && Screen_Saver_Running()) stop_screen_saver();
}

// Brings what is held in line with what is wanted; each side is asked for only on a change.
void TPowerManager::Update_Settings() {
  // A song without a picture gives wantSleep true and wantSaver false: the computer stays awake
  // while the display may blank. A pause makes both false.
  const bool wantSleep = FPlaying && Fsystem_required;
  const bool wantSaver = FPlaying && FShowsPicture && Fdisplay_required;
  if (wantSleep && !FSleepInhibitor.isValid()) AcquireSleep();
  // Dropping the descriptor is the whole release; no call to logind is needed.
  if (!wantSleep && FSleepInhibitor.isValid()) FSleepInhibitor = QDBusUnixFileDescriptor();
  if (wantSaver && !FScreenSaverHeld) AcquireScreenSaver();
  if (!wantSaver && FScreenSaverHeld) ReleaseScreenSaver();
}

void TPowerManager::AcquireSleep() {
  QDBusReply<QDBusUnixFileDescriptor> reply = kLogind.Call(
      FSystemBus, "Inhibit", {QStringLiteral("sleep:idle"), kWho, kWhy, QStringLiteral("block")});
  // On failure the field stays invalid, so the next update that wants the inhibitor asks again.
  if (reply.isValid() && reply.value().isValid())
    FSleepInhibitor = reply.value();
  else
    ReportUnavailable(QLatin1String(kLogind.service), reply.error().message());
}

QDBusMessage TPowerManager::SaverCall(const char* method, const QList<QVariant>& args) {
  QDBusMessage answer = kScreenSaver.Call(FSessionBus, method, args);
  if (answer.type() != QDBusMessage::ReplyMessage)
    ReportUnavailable(QLatin1String(kScreenSaver.service), answer.errorMessage());
  return answer;
}

void TPowerManager::AcquireScreenSaver() {
  QDBusReply<uint32_t> reply = SaverCall("Inhibit", {kWho, kWhy});
  if (!reply.isValid()) return;
  // UnInhibit needs this cookie. Whether it is held is told by the flag and not by the cookie's
  // value, so a cookie of 0 works too.
  FScreenSaverCookie = reply.value();
  FScreenSaverHeld = true;
}

void TPowerManager::ReleaseScreenSaver() {
  // Cleared whatever the service answers, so a failed UnInhibit is not repeated at the next
  // update.
  FScreenSaverHeld = false;
  SaverCall("UnInhibit", {QVariant::fromValue(FScreenSaverCookie)});
}

bool TPowerManager::Screen_Saver_Running() {
  QDBusReply<bool> reply = SaverCall("GetActive");
  // A failed call counts as not running.
  return reply.isValid() && reply.value();
}

void TPowerManager::start_screen_saver() {
  SaverCall("SetActive", {true});
}

void TPowerManager::stop_screen_saver() {
  SaverCall("SetActive", {false});
}

// logind counts the session idle from the same user activity the screen saver sees, so both
// timers are reset by one SimulateUserActivity.
bool TPowerManager::reset_display_idle_timer() {
  return SaverCall("SimulateUserActivity").type() == QDBusMessage::ReplyMessage;
}

bool TPowerManager::reset_system_idle_timer() {
  return reset_display_idle_timer();
}

void TPowerManager::ReportUnavailable(const QString& what, const QString& error) {
  // Both services share this flag: after a screen-saver failure, a later logind failure is not
  // logged.
  if (FReportedUnavailable) return;
  FReportedUnavailable = true;
  AddLogFormatted(
      LK_WARNING,
      "Power manager: %s is not available (%s); the system may sleep or blank the screen during playback",
      {what.toStdString(), error.toStdString()});
}

}  // namespace zel
