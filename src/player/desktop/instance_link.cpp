#include "player/desktop/instance_link.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <future>

#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "player/desktop/cmd_line.h"

namespace zel {

struct TInstanceLink::TState {
  mutable std::mutex Lock;  // guards Pending and the decision to queue
  std::vector<TForwardedLine> Pending;
  std::atomic<bool> Queueing{false};
  std::atomic<IForwardedLineReceiver*> Receiver{nullptr};  // borrowed
  std::atomic<bool> Stop{false};
};

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool GetU32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[size_t(i)]);
  in.remove_prefix(4);
  return true;
}

// Reads exactly n bytes before the deadline.
bool ReadExactly(QLocalSocket& s, qint64 n, const QElapsedTimer& clock, int waitMs, QByteArray& out) {
  out.clear();
  while (out.size() < n) {
    const qint64 left = waitMs - clock.elapsed();
    if (s.bytesAvailable() == 0 && (left <= 0 || !s.waitForReadyRead(static_cast<int>(left)))) return false;
    out += s.read(n - out.size());
  }
  return true;
}

bool WriteAll(QLocalSocket& s, const QByteArray& data, const QElapsedTimer& clock, int waitMs) {
  if (s.write(data) != data.size()) return false;
  while (s.bytesToWrite() > 0) {
    const qint64 left = waitMs - clock.elapsed();
    if (left <= 0 || !s.waitForBytesWritten(static_cast<int>(left))) return false;
  }
  return true;
}

enum class TLockResult : uint8_t { lrTaken, lrHeld, lrFailed };

// The lock is the file lock on the lock file, never the file's being there: a file left by a
// process that is gone, however it reads, is locked again as it is, and of two starts that
// make or find the file at once only the first to lock it holds it, however long the other is
// held up in between. A holder removes the file as it goes, so a lock taken on the file just
// removed is let go and the file at the name tried again. LeftBehind: the file locked named a
// holder, which is gone (an empty one may also be another start's, not yet locked).
TLockResult TakeLock(const std::string& fileName, const std::string& name, int& fd, bool& leftBehind) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return TLockResult::lrFailed;
    struct stat locked {}, named {};
    if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
      ::close(fd);
      fd = -1;
      return TLockResult::lrFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      fd = -1;
      return error == EWOULDBLOCK ? TLockResult::lrHeld : TLockResult::lrFailed;
    }
    if (::stat(fileName.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
      leftBehind = named.st_size > 0;
      // Who holds it, for a person who looks: the process, the program and the machine. The
      // lock holds without it (a full disk).
      const std::string holder =
          fmt::format("{}\n{}\n{}\n", ::getpid(), name, QSysInfo::machineHostName().toStdString());
      (void)!(::ftruncate(fd, 0) == 0 && ::pwrite(fd, holder.data(), holder.size(), 0) > 0);
      return TLockResult::lrTaken;
    }
    ::close(fd);
    fd = -1;
  }
  return TLockResult::lrFailed;
}

std::string RuntimeFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir.toStdString();
}

}  // namespace

TInstanceLink::TInstanceLink(std::string Name, std::string Folder, TLinkTimeouts Timeouts)
    : FName(Name),
      FLockFileName(Folder + "/" + Name + ".lock"),
      FServerName(Folder + "/" + Name + ".socket"),
      FTimeouts(Timeouts),
      FState(std::make_shared<TState>()) {}

TInstanceLink::TInstanceLink()
    : TInstanceLink(ExtractFileNamePart(GetModuleFileNameStr(nullptr)), RuntimeFolder()) {}

TInstanceLink::~TInstanceLink() {
  StopServer();
  if (FIsFirstInstance) QLocalServer::removeServer(QString::fromStdString(FServerName));
  if (FLockFd >= 0) {
    // Removed while still locked: a start that opened it meanwhile finds its lock on a file gone.
    ::unlink(FLockFileName.c_str());
    ::close(FLockFd);
  }
}

void TInstanceLink::StopServer() {
  FState->Stop = true;
  if (FServerThread) {
    FServerThread->quit();  // ends its event loop, also one not yet entered
    FServerThread->wait();
    FServerThread.reset();
  }
}

TInstanceRole TInstanceLink::Start(const std::vector<std::string>& Arguments,
                                   const std::string& WorkingFolder) {
  bool leftBehind = false;
  const TLockResult lock = TakeLock(FLockFileName, FName, FLockFd, leftBehind);
  if (lock == TLockResult::lrTaken) {
    if (leftBehind)
      AddLogFormatted(LK_INFO, "Single-instance lock file %s left by a process that is gone, taken over",
                      {FLockFileName});
    FIsFirstInstance = true;
    FState->Queueing = true;
    auto listening = std::make_shared<std::promise<bool>>();
    std::future<bool> ok = listening->get_future();
    FServerThread.reset(QThread::create([this, listening] { ServerLoop(listening); }));
    FServerThread->start();
    if (!ok.get()) {
      // Without the link the player still runs; later starts then run on their own.
      AddLogFormatted(LK_ERROR, "Single-instance link not started on %s", {FServerName});
      StopServer();
    }
    return TInstanceRole::irFirst;
  }
  if (lock == TLockResult::lrFailed)
    AddLogFormatted(LK_ERROR, "Single-instance lock file %s cannot be made", {FLockFileName});
  if (Arguments.empty()) return TInstanceRole::irIndependent;
  if (lock == TLockResult::lrFailed) return TInstanceRole::irIndependent;

  std::string error;
  if (SendLine(FServerName, MakeForwardedLine(Arguments, WorkingFolder), FTimeouts, error))
    return TInstanceRole::irForwarded;
  const std::string text = "The running player did not take the files: " + error;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  AddLogFormatted(LK_ERROR, "%s", {text});
  return TInstanceRole::irForwardFailed;
}

bool TInstanceLink::QueueIncomingLines() const {
  return FState->Queueing.load();
}

void TInstanceLink::SetQueueIncomingLines(bool Value) {
  std::lock_guard g(FState->Lock);
  FState->Queueing = Value;
}

void TInstanceLink::SetReceiverWindow(IForwardedLineReceiver* Receiver) {
  std::lock_guard g(FState->Lock);
  FState->Receiver = Receiver;
}

std::vector<TForwardedLine> TInstanceLink::PendingLines() const {
  std::lock_guard g(FState->Lock);
  return FState->Pending;
}

std::vector<TForwardedLine> TInstanceLink::TakePendingLines() {
  std::lock_guard g(FState->Lock);
  return std::exchange(FState->Pending, {});
}

void TInstanceLink::FlushPendingLines() {
  DeliverPending(*FState);
}

bool TInstanceLink::CanTakeLines() const {
  return !FState->Stop.load();
}

void TInstanceLink::PipeDataReceived(const TForwardedLine& Line, std::unique_lock<std::mutex>& Held) {
  const std::shared_ptr<TState> state = FState;
  state->Pending.push_back(Line);
  const bool forward = state->Receiver.load() && !state->Queueing;
  Held.unlock();
  if (!forward) return;
  // The UI thread hands every waiting line over, in order; the lines stay queued when it
  // cannot be reached.
  if (std::shared_ptr<IUiDispatcher> dispatcher = UiDispatcher())
    dispatcher->Post([state] { DeliverPending(*state); });
}

void TInstanceLink::DeliverPending(TState& State) {
  IForwardedLineReceiver* receiver = nullptr;
  std::vector<TForwardedLine> lines;
  {
    std::lock_guard g(State.Lock);
    receiver = State.Receiver.load();
    if (!receiver || State.Queueing) return;
    lines = std::exchange(State.Pending, {});
  }
  for (const TForwardedLine& line : lines) {
    try {
      receiver->ReceiveForwardedLine(line);
    } catch (const std::exception& e) {
      AddLogFormatted(LK_ERROR, "Forwarded line not taken: %s", {std::string(e.what())});
    }
  }
}

void TInstanceLink::ServerLoop(std::shared_ptr<std::promise<bool>> listening) {
  QLocalServer server;
  const QString name = QString::fromStdString(FServerName);
  QLocalServer::removeServer(name);  // a socket left by a killed first instance
  server.setSocketOptions(QLocalServer::UserAccessOption);
  const bool ok = server.listen(name);
  listening->set_value(ok);
  if (!ok) return;
  // The thread sleeps in its event loop until a sender connects or the link stops.
  QObject::connect(&server, &QLocalServer::newConnection, [this, &server] {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      std::unique_ptr<QLocalSocket> socket(s);
      socket->setParent(nullptr);
      QElapsedTimer clock;
      clock.start();
      QByteArray head, body;
      TForwardedLine line;
      uint32_t size = 0;
      if (ReadExactly(*socket, 4, clock, FTimeouts.ServerReadWaitMs, head)) {
        std::string_view h(head.constData(), size_t(head.size()));
        GetU32(h, size);
      }
      if (size == 0 || size > kMaxRequestBytes) {
        AddLogFormatted(LK_ERROR, "Forwarded request refused: %d bytes", {size});
        continue;
      }
      if (!ReadExactly(*socket, size, clock, FTimeouts.ServerReadWaitMs, body) ||
          !DecodeRequest(std::string_view(body.constData(), size_t(body.size())), line)) {
        AddLogMessage(LK_ERROR, "Forwarded request incomplete or malformed");
        continue;
      }
      std::string answer;
      const bool take = CanTakeLines();
      PutU32(answer, take ? kAck : 0);
      QElapsedTimer replyClock;
      replyClock.start();
      // The line is taken only when its sender still waits for the answer: one that gave up
      // (its bound passed while this process was stopped, say) has closed its end, reported
      // failure and may be retried, so carrying it out would open it twice. The answer goes
      // out and the line is queued under the lock the UI thread takes the waiting lines with,
      // so a sender answered before the first activation has its line among the lines taken
      // there, never handed over after it. (A four-byte answer to a local socket is written at
      // once; the wait is bounded all the same.)
      std::unique_lock held(FState->Lock);
      const bool answered =
          socket->state() == QLocalSocket::ConnectedState &&
          WriteAll(*socket, QByteArray(answer.data(), qsizetype(answer.size())), replyClock, 1000);
      if (take && answered) {
        PipeDataReceived(line, held);
      } else {
        held.unlock();
        if (take) AddLogMessage(LK_ERROR, "Forwarded request dropped: its sender no longer waits");
      }
      socket->disconnectFromServer();
    }
  });
  QEventLoop loop;
  loop.exec();
}

TForwardedLine TInstanceLink::MakeForwardedLine(const std::vector<std::string>& Arguments,
                                                const std::string& WorkingFolder) {
  TForwardedLine line;
  for (const std::string& a : Arguments)
    if (IsSwitch(a)) line.push_back(a);
  // The running player may have another working folder: paths travel whole, made as the
  // player's own command line makes them.
  for (const std::string& a : Arguments)
    if (!IsSwitch(a) && !a.empty()) line.push_back(WholeCommandLinePath(a, WorkingFolder));
  return line;
}

std::string TInstanceLink::EncodeRequest(const TForwardedLine& Line) {
  std::string body;
  PutU32(body, static_cast<uint32_t>(Line.size()));
  for (const std::string& item : Line) {
    PutU32(body, static_cast<uint32_t>(item.size()));
    body += item;
  }
  std::string out;
  PutU32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

bool TInstanceLink::DecodeRequest(std::string_view Body, TForwardedLine& Line) {
  Line.clear();
  uint32_t count = 0;
  // Each item needs at least its 4-byte length, which bounds the count by the body's size.
  if (!GetU32(Body, count) || count > Body.size() / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!GetU32(Body, len) || len > Body.size()) return false;
    Line.emplace_back(Body.substr(0, len));
    Body.remove_prefix(len);
  }
  return Body.empty();
}

bool TInstanceLink::SendLine(const std::string& ServerName, const TForwardedLine& Line,
                             const TLinkTimeouts& Timeouts, std::string& Error) {
  const std::string request = EncodeRequest(Line);
  if (request.size() - 4 > kMaxRequestBytes) {
    Error = "the arguments are too long";
    return false;
  }
  QLocalSocket socket;
  const QString name = QString::fromStdString(ServerName);
  bool connected = false;
  for (int attempt = 0; attempt < Timeouts.ConnectAttempts && !connected; ++attempt) {
    socket.connectToServer(name);
    connected = socket.waitForConnected(Timeouts.ConnectWaitMs);
    if (!connected) {
      socket.abort();
      // A first instance that holds the lock may not be listening yet.
      usleep(static_cast<useconds_t>(Timeouts.ConnectWaitMs) * 1000);
    }
  }
  if (!connected) {
    Error = fmt::format("no first instance answers on {}", ServerName);
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  QByteArray answer;
  if (!WriteAll(socket, QByteArray(request.data(), qsizetype(request.size())), clock, Timeouts.ReplyWaitMs)) {
    Error = "the request could not be sent";
    return false;
  }
  if (!ReadExactly(socket, 4, clock, Timeouts.ReplyWaitMs, answer)) {
    Error = fmt::format("no answer within {} ms", Timeouts.ReplyWaitMs);
    return false;
  }
  std::string_view a(answer.constData(), 4);
  uint32_t ack = 0;
  GetU32(a, ack);
  if (ack != kAck) {
    Error = "the first instance refused the line";
    return false;
  }
  return true;
}

}  // namespace zel
