#include "player/desktop/instance_link.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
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

// Whether a process holds the lock file open with its lock on it: the owner keeps both for its
// whole run, so the lock is free only once the owner is gone.
bool LockHeldByAProcess(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// A lock file whose owner is gone, however it reads (empty, garbled, another machine's), is
// removed; true when it was. Its owner holds the file lock from just after making the file,
// so a free one is looked at again after a moment before the file counts as ownerless.
bool TakeOverOwnerlessLock(QLockFile& lock, const std::string& fileName) {
  if (lock.error() != QLockFile::LockFailedError) return false;
  if (LockHeldByAProcess(fileName)) return false;
  usleep(200 * 1000);
  if (LockHeldByAProcess(fileName)) return false;
  AddLogFormatted(LK_INFO, "Single-instance lock file %s left by a process that is gone, taken over",
                  {fileName});
  return lock.removeStaleLockFile();
}

std::string RuntimeFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir.toStdString();
}

}  // namespace

TInstanceLink::TInstanceLink(std::string Name, std::string Folder, TLinkTimeouts Timeouts)
    : FLockFileName(Folder + "/" + Name + ".lock"),
      FServerName(Folder + "/" + Name + ".socket"),
      FTimeouts(Timeouts),
      FState(std::make_shared<TState>()) {}

TInstanceLink::TInstanceLink()
    : TInstanceLink(ExtractFileNamePart(GetModuleFileNameStr(nullptr)), RuntimeFolder()) {}

TInstanceLink::~TInstanceLink() {
  StopServer();
  if (FIsFirstInstance) QLocalServer::removeServer(QString::fromStdString(FServerName));
  FLock.reset();  // releases the lock file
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
  FLock = std::make_unique<QLockFile>(QString::fromStdString(FLockFileName));
  // Only a dead holder makes the lock stale, never its age: a first instance runs for hours.
  FLock->setStaleLockTime(0);
  if (FLock->tryLock(0) || (TakeOverOwnerlessLock(*FLock, FLockFileName) && FLock->tryLock(0))) {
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
  if (FLock->error() != QLockFile::LockFailedError)
    AddLogFormatted(LK_ERROR, "Single-instance lock file %s cannot be made", {FLockFileName});
  if (Arguments.empty()) return TInstanceRole::irIndependent;
  if (FLock->error() != QLockFile::LockFailedError) return TInstanceRole::irIndependent;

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
