#pragma once
// One running player per executable file name takes all requests to open media. The first
// process to start holds the lock on a lock file in the user's runtime folder (a file lock,
// which the system lets go however the process ends) and listens on a local socket of the
// same name; a process started after it hands its arguments over and ends,
// unless it has no arguments, in which case it runs as an independent instance.
//
// Request: the 32-bit little-endian byte length of what follows, then the 32-bit item count
// and each item as its 32-bit byte length and UTF-8 bytes. Switches ("-forceplay") come
// first, then the other arguments, paths made absolute against the sender's working folder.
// Answer: 4 bytes, the 32-bit little-endian integer 1, once the line is taken; the line is
// queued only when that answer reached a sender that still waits (one that gave up has closed
// its end). Any other answer, or none within the bounded waits, makes the sender report
// failure and exit non-zero, and then the line is not carried out.
//
// Threads: Start, SetReceiverWindow, SetQueueIncomingLines, TakePendingLines and
// FlushPendingLines on the UI thread; the server runs on a thread of its own, queues each line
// and has the UI thread hand the waiting lines to the receiver, in arrival order, through the
// process's UI dispatcher. The server never waits for the UI thread; it answers a sender and
// queues its line as one step against the UI thread's taking of the waiting lines.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QThread;

namespace zel {

using TForwardedLine = std::vector<std::string>;

// What the main window implements to take forwarded lines; called on the UI thread.
class IForwardedLineReceiver {
 public:
  virtual ~IForwardedLineReceiver() = default;
  virtual void ReceiveForwardedLine(const TForwardedLine& Line) = 0;
};

struct TLinkTimeouts {
  int ConnectAttempts = 20;  // tries to reach a first instance that holds the lock
  int ConnectWaitMs = 100;   // each try's wait, and the pause after a refused one
  // Wait for the whole exchange once connected: a first instance that is still launching
  // accepts only when its server thread runs.
  int ReplyWaitMs = 20000;
  int ServerReadWaitMs = 5000;  // server: wait for a connected sender's whole request
};

enum class TInstanceRole : uint8_t {
  irFirst,          // holds the lock and serves the link
  irIndependent,    // another instance runs, and this one has no arguments
  irForwarded,      // the arguments were handed over; end with exit code 0
  irForwardFailed,  // the hand-over failed (said on standard error and in the log); exit non-zero
};

class TInstanceLink {
 public:
  // A request larger than this is refused whole (never cut).
  static constexpr uint32_t kMaxRequestBytes = 64u << 20;
  static constexpr uint32_t kAck = 1;

  // Name: the executable's file name; Folder: where the lock file and socket live.
  TInstanceLink(std::string Name, std::string Folder, TLinkTimeouts Timeouts = {});
  // The running executable's file name, and $XDG_RUNTIME_DIR (a private folder of the temporary
  // folder when unset).
  TInstanceLink();
  // Stops the server and releases the lock.
  ~TInstanceLink();
  TInstanceLink(const TInstanceLink&) = delete;
  TInstanceLink& operator=(const TInstanceLink&) = delete;

  // Decides the role: Arguments without the program itself, WorkingFolder to make paths
  // absolute. The first instance starts queueing incoming lines.
  TInstanceRole Start(const std::vector<std::string>& Arguments, const std::string& WorkingFolder);

  bool IsFirstInstance() const { return FIsFirstInstance; }
  const std::string& LockFileName() const { return FLockFileName; }
  const std::string& ServerName() const { return FServerName; }

  // Lines go to PendingLines while queueing is on or no receiver is set.
  bool QueueIncomingLines() const;
  void SetQueueIncomingLines(bool Value);
  // The receiver must outlive the link, or be reset to nullptr first.
  void SetReceiverWindow(IForwardedLineReceiver* Receiver);
  // A copy of the lines waiting, in arrival order.
  std::vector<TForwardedLine> PendingLines() const;
  // Removes and returns the lines waiting (the main window's first activation).
  std::vector<TForwardedLine> TakePendingLines();
  // On the UI thread: hands every waiting line to the receiver, in order, and removes them
  // (unless queueing is on or no receiver is set). A line the receiver raises on is logged.
  void FlushPendingLines();

  // The line a sender hands over: switches first, then the paths made absolute (addresses
  // such as "http://..." as they are).
  static TForwardedLine MakeForwardedLine(const std::vector<std::string>& Arguments,
                                          const std::string& WorkingFolder);
  static std::string EncodeRequest(const TForwardedLine& Line);
  // Reads the body (after the total length); false for anything malformed.
  static bool DecodeRequest(std::string_view Body, TForwardedLine& Line);
  // Sends one line to a first instance and waits for its answer. True only on the
  // acknowledgement 1; otherwise Error says what went wrong.
  static bool SendLine(const std::string& ServerName, const TForwardedLine& Line,
                       const TLinkTimeouts& Timeouts, std::string& Error);

 private:
  void ServerLoop(std::shared_ptr<std::promise<bool>> listening);
  struct TState;
  // Server thread: whether a request may be answered with the acknowledgement.
  bool CanTakeLines() const;
  // Server thread, holding the state's lock (released here): queues the line, and has the UI
  // thread deliver it when forwarding.
  void PipeDataReceived(const TForwardedLine& Line, std::unique_lock<std::mutex>& Held);
  static void DeliverPending(TState& State);
  void StopServer();

  std::string FName;
  std::string FLockFileName;
  std::string FServerName;
  TLinkTimeouts FTimeouts;
  int FLockFd = -1;  // the lock file, locked, while this process is the first instance
  bool FIsFirstInstance = false;

  // What the server thread and callbacks on the UI thread share; a callback still queued
  // when the link goes keeps it alive.
  std::shared_ptr<TState> FState;
  std::unique_ptr<QThread> FServerThread;  // a Qt thread: the local server needs its notifiers
};

}  // namespace zel
