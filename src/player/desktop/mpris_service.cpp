/*
 * Offers the player on the session bus through the MPRIS interfaces, so desktop media controls can
 * steer it and show what plays. TObject receives each call, checks it, answers it, and passes the
 * wish on through the owner's optional callbacks; property reads are answered from FState. The
 * owner reports changes through SetState, which sends PropertiesChanged with just the properties
 * that differ, while jumps in time go out through AnnounceSeek. The constructor registers the
 * object and then a bus name; if it gets neither the connection nor a name, a warning is logged
 * and the player goes on without media controls.
 */
#include "player/desktop/mpris_service.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/rtl/log_base.h"
#include "player/desktop/mime_associations.h"

namespace zel {

namespace {

const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The methods and signals of each interface; the properties are written from their values.
constexpr const char* kRootMembers = R"(  <method name="Raise"/>
  <method name="Quit"/>
)";
// The argument types here must agree with the signatures HandleSeek and HandleOpenUri check: "x"
// for Seek, "ox" for SetPosition and "s" for OpenUri.
constexpr const char* kPlayerMembers = R"(  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
)";

// The commands, each on its interface.
struct TCommandRow {
  // Refers to one of the constants above, which live as long as the table.
  const QString& iface;
  const char* member;
  EMprisCommand command;
};
// Dispatch looks only here, while introspection shows the XML above: a new command needs an entry
// in both.
const TCommandRow kCommands[] = {
    {kRootInterface, "Raise", EMprisCommand::Raise},
    {kRootInterface, "Quit", EMprisCommand::Quit},
    {kPlayerInterface, "Previous", EMprisCommand::Previous},
    {kPlayerInterface, "PlayPause", EMprisCommand::PlayPause},
    {kPlayerInterface, "Play", EMprisCommand::Play},
    {kPlayerInterface, "Pause", EMprisCommand::Pause},
    {kPlayerInterface, "Stop", EMprisCommand::Stop},
    {kPlayerInterface, "Next", EMprisCommand::Next},
};

// The order is used both ways: Properties() indexes the table with the enum value, and Written()
// turns the index of a found name back into the enum. "Playlist" at index 2 must therefore be the
// enum's value 2.
const char* const kLoopNames[] = {"None", "Track", "Playlist"};  // by EMprisLoop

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

// Each name listed here needs its own branch in Written(), whose last branch treats whatever is
// left as LoopStatus.
bool Writable(const QString& iface, const QString& name) {
  return iface == kPlayerInterface &&
         (name == QLatin1String("Volume") || name == QLatin1String("LoopStatus") ||
          name == QLatin1String("Shuffle"));
}

}  // namespace

// The object on the bus: answers the methods and the properties of both interfaces.
class TMprisService::TObject : public QDBusVirtualObject {
 public:
  explicit TObject(TMprisService& owner) : FOwner(owner) {}

  // The property types are taken from the current values, so the description cannot drift from
  // what Get returns: the double 1.0 gives "d", a bool gives "b" and a qlonglong gives "x".
  QString introspect(const QString&) const override {
    QString xml;
    for (const auto& [iface, members] :
         {std::pair{kRootInterface, kRootMembers}, {kPlayerInterface, kPlayerMembers}}) {
      xml += QStringLiteral("<interface name=\"%1\">\n").arg(iface) + QLatin1String(members);
      const QVariantMap all = Properties(iface);
      for (auto it = all.begin(); it != all.end(); ++it)
        xml += QStringLiteral("  <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                   .arg(it.key(), QLatin1String(QDBusMetaType::typeToSignature(it.value().metaType())),
                        Writable(iface, it.key()) ? QStringLiteral("readwrite") : QStringLiteral("read"));
      xml += QStringLiteral("</interface>\n");
    }
    return xml;
  }

  // True means the message has been answered here; false hands it back to QtDBus. Every path that
  // returns true must have sent one reply or error, or the caller waits until its call times out.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    const QString& iface = m.interface();
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable"))
      return false;  // QtDBus answers from introspect()
    if (iface == kPropertiesInterface) return HandleProperties(m, bus);
    // D-Bus lets a caller leave the interface out, and then the member name alone decides. With an
    // interface given both must match, so "Play" on the root interface is not taken as the
    // command.
    for (const TCommandRow& row : kCommands)
      if (m.member() == QLatin1String(row.member) && (iface == row.iface || iface.isEmpty())) {
        // Answered first: the command may open a modal window, which must not hold the caller.
        bus.send(m.createReply());
        if (FOwner.OnCommand) FOwner.OnCommand(row.command);
        return true;
      }
    if (m.member() == QLatin1String("Seek") || m.member() == QLatin1String("SetPosition"))
      return HandleSeek(m, bus);
    if (m.member() == QLatin1String("OpenUri")) return HandleOpenUri(m, bus);
    bus.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method: ") + m.member()));
    return true;
  }

  // The one source of property values, shared by introspection, Get, GetAll and the comparison in
  // SetState. The C++ type of each value becomes its type on the bus, so an int in place of a
  // double would change the interface. An unknown interface gives an empty map.
  QVariantMap Properties(const QString& iface) const {
    const TMprisState& s = FOwner.FState;
    if (iface == kRootInterface)
      return {{QStringLiteral("CanQuit"), true},
              {QStringLiteral("CanRaise"), true},
              {QStringLiteral("HasTrackList"), false},
              {QStringLiteral("Identity"), QStringLiteral("Zel Media Player")},
              {QStringLiteral("DesktopEntry"), DesktopEntry()},
              {QStringLiteral("SupportedUriSchemes"), SupportedUriSchemes()},
              {QStringLiteral("SupportedMimeTypes"), FOwner.FMimeTypes}};
    if (iface != kPlayerInterface) return {};
    return {{QStringLiteral("PlaybackStatus"), StatusText(s.Status)},
            {QStringLiteral("LoopStatus"), QLatin1String(kLoopNames[size_t(s.Loop)])},
            {QStringLiteral("Rate"), 1.0},
            {QStringLiteral("Shuffle"), s.Shuffle},
            {QStringLiteral("Metadata"), Metadata()},
            {QStringLiteral("Volume"), s.Volume},
            {QStringLiteral("Position"), qlonglong(Position())},
            {QStringLiteral("MinimumRate"), 1.0},
            {QStringLiteral("MaximumRate"), 1.0},
            {QStringLiteral("CanGoNext"), s.CanGoNext},
            {QStringLiteral("CanGoPrevious"), s.CanGoPrevious},
            {QStringLiteral("CanPlay"), s.CanPlay},
            {QStringLiteral("CanPause"), s.CanPause},
            {QStringLiteral("CanSeek"), s.CanSeek},
            {QStringLiteral("CanControl"), true}};
  }

  bool HasTrack() const { return !FOwner.FState.Title.isEmpty() || !FOwner.FState.Url.isEmpty(); }
  // The number changes with the track, so a client can name the track it means; with FTrack at 3
  // the path is "/org/zel/track/3". The NoTrack path is the one MPRIS reserves for an empty
  // player.
  QString TrackId() const {
    return HasTrack() ? QStringLiteral("/org/zel/track/%1").arg(FOwner.FTrack)
                      : QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
  }

  QVariantMap Metadata() const {
    const TMprisState& s = FOwner.FState;
    QVariantMap m{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId()))}};
    if (!HasTrack()) return m;
    m.insert(QStringLiteral("xesam:title"), s.Title);
    // A length of zero or less counts as unknown and is left out, so clients do not show a track
    // of no duration.
    if (s.LengthUs > 0) m.insert(QStringLiteral("mpris:length"), qlonglong(s.LengthUs));
    if (!s.Url.isEmpty()) m.insert(QStringLiteral("xesam:url"), s.Url);
    return m;
  }

  int64_t Position() const { return FOwner.OnPosition ? FOwner.OnPosition() : 0; }

 private:
  // Seek by an offset, or SetPosition to a point of the current track. A position before the
  // start is the start for Seek and ignored for SetPosition; past the end Seek is Next and
  // SetPosition is ignored, as is a SetPosition for a track that no longer plays.
  bool HandleSeek(const QDBusMessage& m, const QDBusConnection& bus) {
    const bool absolute = m.member() == QLatin1String("SetPosition");
    // Once the signature matches, the args.at() calls below are within range and hold the expected
    // types.
    if (m.signature() != (absolute ? QLatin1String("ox") : QLatin1String("x"))) {
      bus.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Wrong arguments")));
      return true;
    }
    // Sent before the range checks, because a position that gets ignored is not an error for the
    // caller.
    bus.send(m.createReply());
    const TMprisState& s = FOwner.FState;
    if (!s.CanSeek) return true;
    const QList<QVariant> args = m.arguments();
    int64_t target = 0;
    if (absolute) {
      target = args.at(1).toLongLong();
      // A client may send a position just as the track changes. Its path then still has the old
      // number, differs from TrackId() and is dropped, so the new track does not jump.
      if (args.at(0).value<QDBusObjectPath>().path() != TrackId() || target < 0 ||
          (s.LengthUs > 0 && target > s.LengthUs))
        return true;
    } else {
      // Five seconds into a track, an offset of -10,000,000 microseconds gives -5,000,000, which
      // becomes 0.
      target = std::max<int64_t>(0, Position() + args.at(0).toLongLong());
      // At 55 s of a 60 s track, an offset of 10 s gives 65,000,000 against 60,000,000 and turns
      // into Next. A target exactly at the end is still a seek, and with an unknown length there
      // is no end to pass.
      if (s.LengthUs > 0 && target > s.LengthUs) {
        if (FOwner.OnCommand) FOwner.OnCommand(EMprisCommand::Next);
        return true;
      }
    }
    if (FOwner.OnSeek) FOwner.OnSeek(target);
    // Clients work out the position by themselves between signals, so they must be told of the
    // jump. The value sent is the target asked for, not one read back from the player.
    FOwner.AnnounceSeek(target);
    return true;
  }

  // Only local files are opened (the schemes offered); anything else is refused.
  bool HandleOpenUri(const QDBusMessage& m, const QDBusConnection& bus) {
    // Read with value(0), which gives an empty string when the call has no argument, so this line
    // may stand before the signature check.
    const QUrl url(m.arguments().value(0).toString());
    if (m.signature() != QLatin1String("s") || !url.isLocalFile() || url.toLocalFile().isEmpty()) {
      bus.send(m.createErrorReply(QDBusError::NotSupported,
                                  QStringLiteral("Only local files open here: ") + url.toString()));
      return true;
    }
    bus.send(m.createReply());
    if (FOwner.OnOpen) FOwner.OnOpen(url.toLocalFile());
    return true;
  }

  bool HandleProperties(const QDBusMessage& m, const QDBusConnection& bus) {
    // Runs before any property is read, so whatever the owner updates in it is already in this
    // answer.
    if (FOwner.OnRefresh) FOwner.OnRefresh();
    const QList<QVariant> args = m.arguments();
    // value() yields an empty string for a missing argument; a Get without a name thus ends as "No
    // such property" instead of reading past the list.
    const QString iface = args.value(0).toString();
    const QString name = args.value(1).toString();
    const QVariantMap all = Properties(iface);
    if (m.member() == QLatin1String("GetAll")) {
      bus.send(m.createReply(QVariant(all)));
      return true;
    }
    if (!all.contains(name)) {
      bus.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property: ") + name));
      return true;
    }
    if (m.member() == QLatin1String("Get")) {
      // The interface defines the result of Get as a variant; without the QDBusVariant wrapper the
      // reply would carry the bare type, such as "d".
      bus.send(m.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
      return true;
    }
    if (m.member() != QLatin1String("Set") || !Writable(iface, name)) {
      bus.send(m.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("The property is read-only")));
      return true;
    }
    // A Set without its third argument gives an invalid variant here, which fails the type checks
    // in Written() and is answered as a bad value.
    std::optional<TMprisState> wanted = Written(name, args.value(2).value<QDBusVariant>().variant());
    if (!wanted) {
      bus.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Bad value for ") + name));
      return true;
    }
    bus.send(m.createReply());
    // FState is not changed here. The new value becomes visible, and is announced, only when the
    // owner accepts it and hands it back through SetState.
    if (FOwner.OnWrite) FOwner.OnWrite(*wanted);
    return true;
  }

  // The state with a written value; nothing for a value of the wrong type or none of the names.
  std::optional<TMprisState> Written(const QString& name, const QVariant& value) const {
    // Works on a copy with one field replaced, so the callback receives a complete state and a
    // refused value leaves no trace.
    TMprisState s = FOwner.FState;
    if (name == QLatin1String("Volume")) {
      // The type must be exactly double, so an integer is refused. NaN is tested apart because
      // std::clamp would let it through.
      if (value.metaType() != QMetaType::fromType<double>() || std::isnan(value.toDouble())) return {};
      // Values out of range are moved to the nearest limit, not refused: -0.5 becomes 0.0.
      s.Volume = std::clamp(value.toDouble(), 0.0, FOwner.MaxVolume);
    } else if (name == QLatin1String("Shuffle")) {
      if (value.metaType() != QMetaType::fromType<bool>()) return {};
      s.Shuffle = value.toBool();
    } else {
      if (value.metaType() != QMetaType::fromType<QString>()) return {};
      const QString text = value.toString();
      // The comparison is case-sensitive: "Track" is found at index 1 and becomes that enum value,
      // while "track" is refused.
      const auto found = std::find_if(std::begin(kLoopNames), std::end(kLoopNames),
                                      [&](const char* n) { return text == QLatin1String(n); });
      if (found == std::end(kLoopNames)) return {};
      s.Loop = EMprisLoop(found - std::begin(kLoopNames));
    }
    return s;
  }

  TMprisService& FOwner;
};

// MPRIS wants the desktop file's name without its extension: cutting the 8 characters of
// ".desktop" from "zel-media-player.desktop" leaves "zel-media-player".
QString TMprisService::DesktopEntry() {
  QString id = QString::fromLatin1(TMimeAssociations::kDesktopId);
  id.chop(int(qstrlen(".desktop")));
  return id;
}

TMprisService::TMprisService(const QDBusConnection& bus)
    : FBus(bus), FObject(std::make_unique<TObject>(*this)) {
  if (!FBus.isConnected()) {
    AddLogMessage(LK_WARNING, "Media controls: no session bus");
    return;
  }
  // The object goes up before the name is requested, so a client that sees the name appear finds
  // the object already answering.
  if (!FBus.registerVirtualObject(QString::fromLatin1(kObjectPath), FObject.get())) {
    AddLogMessage(LK_WARNING, "Media controls: the object could not be registered");
    return;
  }
  // A second player keeps its own name beside the first one's.
  for (const QString& name : {QString::fromLatin1(kBaseName),
                              QString::fromLatin1(kBaseName) + QStringLiteral(".instance%1").arg(getpid())})
    if (FBus.registerService(name)) {
      // Keeps the name that was really obtained, plain or with the process number, since the
      // destructor must release that same one.
      FServiceName = name;
      return;
    }
  FBus.unregisterObject(QString::fromLatin1(kObjectPath));
  AddLogMessage(LK_WARNING, "Media controls: the bus name could not be registered");
}

TMprisService::~TMprisService() {
  // This runs while FObject still exists, as members are destroyed after the body, so the bus lets
  // go of the object before it is freed.
  if (Registered()) {
    FBus.unregisterService(FServiceName);
    FBus.unregisterObject(QString::fromLatin1(kObjectPath));
  }
}

void TMprisService::SetState(const TMprisState& state) {
  if (state == FState) return;
  // Must be taken before FState and FTrack change, because Properties() reads both; taken later,
  // the two maps would be equal and no signal would go out.
  const QVariantMap before = FObject->Properties(QString(kPlayerInterface));
  // A new title or address counts as a new track: FTrack goes from 4 to 5, the track path changes
  // with it, and Metadata is announced. A change of volume or status keeps the number.
  if (state.Url != FState.Url || state.Title != FState.Title) ++FTrack;
  // Stored even when the service is not registered, so the state is current in either case.
  FState = state;
  if (!Registered()) return;
  const QVariantMap after = FObject->Properties(QString(kPlayerInterface));
  QVariantMap changed;
  for (auto it = after.begin(); it != after.end(); ++it)
    if (it.key() != QLatin1String("Position") && before.value(it.key()) != it.value())
      changed.insert(it.key(), it.value());
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), kPropertiesInterface,
                                                   QStringLiteral("PropertiesChanged"));
  // The last argument lists properties that changed without their value being sent; it is empty
  // because each changed value is in the map. A volume going from 0.5 to 0.8 sends a map with
  // Volume alone.
  signal << kPlayerInterface << changed << QStringList{};
  FBus.send(signal);
}

// SetState leaves Position out of its signal, as it changes all the time during playback, so a
// jump reaches clients through this signal. The position is in microseconds.
void TMprisService::AnnounceSeek(int64_t positionUs) {
  if (!Registered()) return;
  QDBusMessage seeked = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), kPlayerInterface,
                                                   QStringLiteral("Seeked"));
  seeked << qlonglong(positionUs);
  FBus.send(seeked);
}

// The first sessionBus() call opens the connection and may block; later calls get the same shared
// one. The caller must keep the returned jthread, because its destructor joins: dropping it at
// once would wait here for the connection after all.
std::jthread ConnectSessionBusAhead() {
  return std::jthread([] { QDBusConnection::sessionBus(); });
}

}  // namespace zel
