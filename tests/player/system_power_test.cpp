// The power actions against python3-dbusmock's logind on a private system bus: each asks
// logind once, without interactive authorisation; log off ends the caller's session.
#include "player/desktop/system_power.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/private_buses.h"
#include "qt_test_app.h"

namespace zel {
namespace {

// The mock's record of the calls made to it: "Method arg,arg".
std::vector<std::string> LogindCalls(TPrivateBuses& buses) {
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
  const QDBusMessage reply = buses.System().call(msg);
  std::vector<std::string> calls;
  // A failed query gives an empty list. It cannot pass for success, because the callers expect at
  // least one entry.
  if (reply.type() != QDBusMessage::ReplyMessage) return calls;
  const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
  // The reply is an array of structures, each with a time, a method name and an array of variants.
  // The reads must follow that nesting exactly, with every begin matched by its end.
  arg.beginArray();
  while (!arg.atEnd()) {
    qulonglong time = 0;
    QString method;
    QDBusVariant dummy;
    arg.beginStructure();
    // The time is read only to move on to the method name; it does not enter the result.
    arg >> time >> method;
    std::string line = method.toStdString();
    arg.beginArray();
    QStringList args;
    while (!arg.atEnd()) {
      QDBusVariant v;
      arg >> v;
      // Arguments become text, so a boolean reads as "false" and a call to PowerOff with it gives
      // "PowerOff false".
      args << v.variant().toString();
    }
    arg.endArray();
    arg.endStructure();
    if (!args.isEmpty()) line += " " + args.join(',').toStdString();
    calls.push_back(line);
  }
  arg.endArray();
  return calls;
}

// The call waits for its reply, so the record is empty before the next action adds to it.
void ClearCalls(TPrivateBuses& buses) {
  buses.System().call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("ClearCalls")));
}

TEST(SystemPower, EachActionAsksLogindOnceWithoutInteraction) {
  TestApp();
  TPrivateBuses buses;
  ASSERT_TRUE(buses.Ok()) << "dbus-daemon did not start";
  ASSERT_TRUE(buses.StartMock(true, QStringLiteral("org.freedesktop.login1"),
                              {QStringLiteral("--template"), QStringLiteral("logind")}));
  TSystemPower power(buses.System());
  const struct {
    bool (TSystemPower::*action)();
    const char* call;
  } cases[] = {
      {&TSystemPower::PowerOff, "PowerOff false"},
      {&TSystemPower::Reboot, "Reboot false"},
      {&TSystemPower::Suspend, "Suspend false"},
      {&TSystemPower::Hibernate, "Hibernate false"},
  };
  for (const auto& c : cases) {
    ClearCalls(buses);
    EXPECT_TRUE((power.*c.action)());
    // Comparing the whole list also catches a second or a stray call. The "false" is logind's
    // interactive argument, which rules out asking the user for authorisation.
    EXPECT_EQ(LogindCalls(buses), std::vector<std::string>{c.call});
  }
  ClearCalls(buses);
  // The same object logs off with the variable set and then unset, so the session must be looked
  // up at each call. Without it logind is given "auto", its name for the caller's own session.
  setenv("XDG_SESSION_ID", "c7", 1);
  EXPECT_TRUE(power.LogOff());
  unsetenv("XDG_SESSION_ID");
  EXPECT_TRUE(power.LogOff());
  EXPECT_EQ(LogindCalls(buses), (std::vector<std::string>{"TerminateSession c7", "TerminateSession auto"}));
}

TEST(SystemPower, WithoutLogindTheActionFailsAndSaysSo) {
  TestApp();
  TPrivateBuses buses;
  ASSERT_TRUE(buses.Ok());
  TSystemPower power(buses.System());  // nothing serves logind on this bus
  // The bus answers with an error because no service owns the name, and the action must turn that
  // into false.
  EXPECT_FALSE(power.PowerOff());
  EXPECT_FALSE(power.LogOff());
}

}  // namespace
}  // namespace zel
