/*
 * Shows the player to the desktop's media controls over D-Bus, by the MPRIS interfaces. The
 * constructor registers a virtual object and then a bus name; from then on the object answers
 * calls, passing commands to OnCommand and building property values from the owner's FState.
 * SetState replaces that state and signals the properties that differ. The playing position is not
 * part of the state: it is asked from OnPosition whenever the player properties are built.
 */
#include "player/mpris_service.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// What clients are told must agree with what is answered: a property added here also needs its
// value, of the same type, in Properties, and a method its branch in handleMessage. QtDBus puts
// the surrounding node element around this text.
constexpr const char* kIntrospection = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="LoopStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="read"/>
  <property name="Shuffle" type="b" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="read"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

// The words are those MPRIS defines, so they are not translated. Stopped leaves the switch, and
// the return below it also serves a value outside the enumeration.
QString StatusText(TMprisState::EStatus s) {
  switch (s) {
    case TMprisState::Playing:
      return QStringLiteral("Playing");
    case TMprisState::Paused:
      return QStringLiteral("Paused");
    case TMprisState::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

}  // namespace

// The object on the bus: answers the methods and the properties of both interfaces.
class TMprisService::TObject : public QDBusVirtualObject {
 public:
  explicit TObject(TMprisService& owner) : FOwner(owner) {}

  QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

  // Returning true tells QtDBus that the message is dealt with, so each path that does so has sent
  // a reply or an error first; otherwise the caller would wait until its timeout.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    const QString& iface = m.interface();
    if (iface == kIntrospectableInterface) return false;  // QtDBus answers from introspect()
    if (iface == kPropertiesInterface) return HandleProperties(m, bus);
    static const std::pair<const char*, EMprisCommand> kCommands[] = {
        {"Previous", EMprisCommand::Previous}, {"PlayPause", EMprisCommand::PlayPause},
        {"Play", EMprisCommand::Play},         {"Pause", EMprisCommand::Pause},
        {"Stop", EMprisCommand::Stop},         {"Next", EMprisCommand::Next},
    };
    // D-Bus lets a call leave out its interface; such a call is matched by the method name alone.
    if (iface == kPlayerInterface || iface.isEmpty())
      for (const auto& [name, command] : kCommands)
        if (m.member() == QLatin1String(name)) {
          // Answered first: the command may open a modal window, which must not hold the caller.
          bus.send(m.createReply());
          // Without a handler the command is dropped, though the caller has had its normal reply.
          if (FOwner.OnCommand) FOwner.OnCommand(command);
          return true;
        }
    // Raise and Quit are accepted and do nothing; seeking is not offered (CanSeek false).
    if (m.member() == QLatin1String("Raise") || m.member() == QLatin1String("Quit") ||
        m.member() == QLatin1String("Seek") || m.member() == QLatin1String("SetPosition") ||
        m.member() == QLatin1String("OpenUri")) {
      bus.send(m.createReply());
      return true;
    }
    bus.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method: ") + m.member()));
    return true;
  }

  // Builds the full property map of one interface, for Get, GetAll and SetState alike. The C++
  // type decides the D-Bus type: 1.0 goes out as d, where a plain 1 would go out as an integer,
  // and qlonglong as the x announced for Position.
  QVariantMap Properties(const QString& iface) const {
    const TMprisState& s = FOwner.FState;
    if (iface == kRootInterface)
      return {{QStringLiteral("CanQuit"), false},
              {QStringLiteral("CanRaise"), false},
              {QStringLiteral("HasTrackList"), false},
              {QStringLiteral("Identity"), QStringLiteral("Zel Media Player")},
              {QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("file")}},
              {QStringLiteral("SupportedMimeTypes"), QStringList{}}};
    // An unknown interface has no properties: GetAll answers with an empty map, Get with an error.
    if (iface != kPlayerInterface) return {};
    return {{QStringLiteral("PlaybackStatus"), StatusText(s.Status)},
            {QStringLiteral("LoopStatus"), QStringLiteral("None")},
            {QStringLiteral("Rate"), 1.0},
            {QStringLiteral("Shuffle"), false},
            {QStringLiteral("Metadata"), Metadata()},
            {QStringLiteral("Volume"), 1.0},
            {QStringLiteral("Position"), qlonglong(Position())},
            {QStringLiteral("MinimumRate"), 1.0},
            {QStringLiteral("MaximumRate"), 1.0},
            {QStringLiteral("CanGoNext"), s.CanGoNext},
            {QStringLiteral("CanGoPrevious"), s.CanGoPrevious},
            {QStringLiteral("CanPlay"), s.CanPlay},
            {QStringLiteral("CanPause"), s.CanPause},
            {QStringLiteral("CanSeek"), false},
            {QStringLiteral("CanControl"), true}};
  }

  // With neither title nor URL there is no track, which MPRIS expresses by the NoTrack path.
  // Otherwise the path carries the owner's track count, so that with FTrack at 3 it is
  // /org/zel/track/3, and clients see a new track when SetState raises it.
  QVariantMap Metadata() const {
    const TMprisState& s = FOwner.FState;
    if (s.Title.isEmpty() && s.Url.isEmpty())
      return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                    "/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    QVariantMap m{
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/zel/track/%1").arg(FOwner.FTrack)))},
        {QStringLiteral("xesam:title"), s.Title}};
    // A length of zero or less is left out instead of being shown as a track without duration.
    if (s.LengthUs > 0) m.insert(QStringLiteral("mpris:length"), qlonglong(s.LengthUs));
    if (!s.Url.isEmpty()) m.insert(QStringLiteral("xesam:url"), s.Url);
    return m;
  }

  // SetState gets here too, through Properties, so the callback also runs in the middle of a state
  // change and must not call SetState itself.
  int64_t Position() const { return FOwner.OnPosition ? FOwner.OnPosition() : 0; }

 private:
  // Answers Get and GetAll; Set, like any other member, ends at the read-only error. A missing
  // argument reads as an empty string, because value() gives an invalid QVariant past the end of
  // the list.
  bool HandleProperties(const QDBusMessage& m, const QDBusConnection& bus) {
    const QList<QVariant> args = m.arguments();
    const QString iface = args.value(0).toString();
    if (m.member() == QLatin1String("GetAll")) {
      bus.send(m.createReply(QVariant(Properties(iface))));
      return true;
    }
    if (m.member() == QLatin1String("Get")) {
      const QVariantMap all = Properties(iface);
      const QString name = args.value(1).toString();
      if (!all.contains(name)) {
        bus.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property: ") + name));
        return true;
      }
      // Get returns a variant by its D-Bus signature, so the value is wrapped; unwrapped, it would
      // go out as its bare type.
      bus.send(m.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
      return true;
    }
    // Every property is read-only here.
    bus.send(m.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("The property is read-only")));
    return true;
  }

  TMprisService& FOwner;
};

// The object is registered before the name, so a client that sees the name appear finds the object
// already there. Each failure is only logged: the player goes on without media controls.
TMprisService::TMprisService(const QDBusConnection& bus)
    : FBus(bus), FObject(std::make_unique<TObject>(*this)) {
  if (!FBus.isConnected()) {
    AddLogMessage(LK_WARNING, "Media controls: no session bus");
    return;
  }
  if (!FBus.registerVirtualObject(QString::fromLatin1(kObjectPath), FObject.get())) {
    AddLogMessage(LK_WARNING, "Media controls: the object could not be registered");
    return;
  }
  // A second player keeps its own name beside the first one's.
  for (const QString& name : {QString::fromLatin1(kBaseName),
                              QString::fromLatin1(kBaseName) + QStringLiteral(".instance%1").arg(getpid())})
    if (FBus.registerService(name)) {
      // Kept for the destructor, which must give back the name that was obtained: the base name,
      // or for process 4711 the one ending in .instance4711.
      FServiceName = name;
      return;
    }
  // Without a name the object is taken off the bus here, since the destructor does so only when
  // Registered() holds.
  FBus.unregisterObject(QString::fromLatin1(kObjectPath));
  AddLogMessage(LK_WARNING, "Media controls: the bus name could not be registered");
}

// Undoes the registration in reverse, name first. FObject is still alive here, as members are
// destroyed after this body.
TMprisService::~TMprisService() {
  if (Registered()) {
    FBus.unregisterService(FServiceName);
    FBus.unregisterObject(QString::fromLatin1(kObjectPath));
  }
}

// Compares the property maps from before and after the change and sends the difference in one
// PropertiesChanged signal.
void TMprisService::SetState(const TMprisState& state) {
  if (state == FState) return;
  // Must come before FTrack and FState change, as Properties reads both.
  const QVariantMap before = FObject->Properties(QString(kPlayerInterface));
  // Pausing keeps the track's id; a new URL or title gives the next one.
  if (state.Url != FState.Url || state.Title != FState.Title) ++FTrack;
  // Stored even when not registered; only the signal is left out then.
  FState = state;
  if (!Registered()) return;
  const QVariantMap after = FObject->Properties(QString(kPlayerInterface));
  QVariantMap changed;
  // Position is left out, as it moves all the time while playing and MPRIS has clients ask for it.
  // Going from Playing to Paused puts PlaybackStatus, with its new value, into the map.
  for (auto it = after.begin(); it != after.end(); ++it)
    if (it.key() != QLatin1String("Position") && before.value(it.key()) != it.value())
      changed.insert(it.key(), it.value());
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), kPropertiesInterface,
                                                   QStringLiteral("PropertiesChanged"));
  // The empty list names properties changed without a value; here the values are sent along.
  signal << kPlayerInterface << changed << QStringList{};
  FBus.send(signal);
}

}  // namespace zel
