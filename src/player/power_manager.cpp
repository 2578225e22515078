/*
 * Keeps the computer awake and the screen lit during playback by holding two inhibitors over
 * D-Bus: a descriptor from logind on the system bus and a cookie from the screen saver service on
 * the session bus. Playback reports and the two "required" settings only store flags and then run
 * Update_Settings, which compares the wanted state with what is held and acquires or releases the
 * difference. Separate calls query, start or stop the saver and reset the idle timers. Failures
 * are logged, not thrown.
 */
#include "player/power_manager.h"

#include <QDBusMessage>
#include <QDBusReply>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kWho = QStringLiteral("Zel Media Player");
const QString kWhy = QStringLiteral("Playing media");

// A desktop service that hangs must not freeze the window for the default 25 s.
constexpr int kCallTimeoutMs = 3000;

// Blocks the calling thread until the answer or the timeout, and a failure comes back as an error
// message for the caller to test. Update_Settings makes at most one call for each inhibitor, so
// two dead services can hold it for about 3 + 3 = 6 seconds.
QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QList<QVariant>& args = {}) {
  QDBusMessage msg = QDBusMessage::createMethodCall(service, path, interface, method);
  msg.setArguments(args);
  return bus.call(msg, QDBus::Block, kCallTimeoutMs);
}

}  // namespace

TPowerManager::TPowerManager() : TPowerManager(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

TPowerManager::TPowerManager(const QDBusConnection& systemBus, const QDBusConnection& sessionBus)
    : FSystemBus(systemBus), FSessionBus(sessionBus) {}

TPowerManager::~TPowerManager() {
  // Hands back the screen saver cookie and the sleep descriptor while the bus connections are
  // still alive.
  Release();
}

void TPowerManager::PlaybackChanged(bool playing, bool showsPicture) {
  // Both flags are stored before the single update, so no state between the two is acted on. With
  // both settings on, (true, false), as for sound alone, holds off sleep but leaves the screen
  // saver free to start.
  FPlaying = playing;
  FShowsPicture = showsPicture;
  Update_Settings();
}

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
  const bool wantSleep = FPlaying && Fsystem_required;
  const bool wantSaver = FPlaying && FShowsPicture && Fdisplay_required;
  // The validity of the descriptor is the only record that the sleep lock is held. After a failed
  // request it stays invalid, so the next update with the lock still wanted asks again.
  if (wantSleep && !FSleepInhibitor.isValid()) AcquireSleep();
  // logind ends the lock when its descriptor is closed, so overwriting ours with an empty one
  // releases it without a call.
  if (!wantSleep && FSleepInhibitor.isValid()) FSleepInhibitor = QDBusUnixFileDescriptor();
  if (wantSaver && !FScreenSaverHeld) AcquireScreenSaver();
  if (!wantSaver && FScreenSaverHeld) ReleaseScreenSaver();
}

void TPowerManager::AcquireSleep() {
  QDBusReply<QDBusUnixFileDescriptor> reply =
      Call(FSystemBus, kLogindService, kLogindPath, kLogindManager, QStringLiteral("Inhibit"),
           {QStringLiteral("sleep:idle"), kWho, kWhy, QStringLiteral("block")});
  if (reply.isValid() && reply.value().isValid())
    FSleepInhibitor = reply.value();
  else
    ReportUnavailable(kLogindService, reply.error().message());
}

void TPowerManager::AcquireScreenSaver() {
  QDBusReply<uint32_t> reply =
      Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface, QStringLiteral("Inhibit"), {kWho, kWhy});
  if (reply.isValid()) {
    FScreenSaverCookie = reply.value();
    // Set only on success, so a refused request is tried again by a later update and no UnInhibit
    // is sent for a cookie that was never given.
    FScreenSaverHeld = true;
  } else {
    ReportUnavailable(kSaverService, reply.error().message());
  }
}

void TPowerManager::ReleaseScreenSaver() {
  // Cleared before the call and left so even if the call fails: the release is tried once, and the
  // next acquire fetches a new cookie.
  FScreenSaverHeld = false;
  QDBusMessage answer = Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface,
                             QStringLiteral("UnInhibit"), {QVariant::fromValue(FScreenSaverCookie)});
  if (answer.type() == QDBusMessage::ErrorMessage) ReportUnavailable(kSaverService, answer.errorMessage());
}

bool TPowerManager::Screen_Saver_Running() {
  QDBusReply<bool> reply =
      Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface, QStringLiteral("GetActive"));
  if (!reply.isValid()) {
    ReportUnavailable(kSaverService, reply.error().message());
    // An unreachable service counts as no saver running.
    return false;
  }
  return reply.value();
}

void TPowerManager::start_screen_saver() {
  QDBusMessage answer =
      Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface, QStringLiteral("SetActive"), {true});
  if (answer.type() == QDBusMessage::ErrorMessage) ReportUnavailable(kSaverService, answer.errorMessage());
}

void TPowerManager::stop_screen_saver() {
  QDBusMessage answer =
      Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface, QStringLiteral("SetActive"), {false});
  if (answer.type() == QDBusMessage::ErrorMessage) ReportUnavailable(kSaverService, answer.errorMessage());
}

// logind counts the session idle from the same user activity the screen saver sees, so both
// timers are reset by one SimulateUserActivity.
bool TPowerManager::reset_display_idle_timer() {
  QDBusMessage answer =
      Call(FSessionBus, kSaverService, kSaverPath, kSaverInterface, QStringLiteral("SimulateUserActivity"));
  if (answer.type() != QDBusMessage::ReplyMessage) {
    ReportUnavailable(kSaverService, answer.errorMessage());
    return false;
  }
  return true;
}

bool TPowerManager::reset_system_idle_timer() {
  return reset_display_idle_timer();
}

void TPowerManager::ReportUnavailable(const QString& what, const QString& error) {
  if (FReportedUnavailable) return;
  // One flag serves both services, so only the first failure of this object is logged; retries on
  // later updates would otherwise repeat the warning.
  FReportedUnavailable = true;
  AddLogMessage(LK_WARNING, ("Power manager: " + what + " is not available (" + error +
                             "); the system may sleep or blank the screen during playback")
                                .toStdString());
}

}  // namespace zel
