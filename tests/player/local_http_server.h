#pragma once
// A small HTTP server on 127.0.0.1 for the network tests: each path answers with canned raw
// bytes, not at all ("hang"), or with a head followed by one piece sent again and again until
// the client goes or kMaxEndlessBytes went out. The path of a proxy's request is the whole
// address ("http://host/page"), of a tunnel "host:port". Runs on the test's thread through
// the Qt event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/state_wait.h"

namespace zel {

class TLocalHttpServer {
 public:
  TLocalHttpServer() {
    if (!FServer.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no local port");
    QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = FServer.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FServer.serverPort()) + path;
  }
  // A whole answer: status line, headers (Content-Length added) and body.
  void Answer(const std::string& path, const std::string& status, const std::string& headers,
              const std::string& body) {
    FAnswers[path] = "HTTP/1.1 " + status + "\r\n" + headers +
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                     body;
  }
  void Raw(const std::string& path, const std::string& raw) { FAnswers[path] = raw; }
  void Endless(const std::string& path, const std::string& head, const std::string& piece) {
    FEndless[path] = {head, piece};
  }
  static constexpr qint64 kMaxEndlessBytes = qint64(1) << 30;
  int Requests(const std::string& path) const { return FCount.count(path) ? FCount.at(path) : 0; }
  std::string LastRequest;

 private:
  void Serve(QTcpSocket* s) {
    std::string& buf = FBuffers[s];
    buf += s->readAll().toStdString();
    if (buf.find("\r\n\r\n") == std::string::npos) return;
    LastRequest = buf;
    const size_t b = buf.find(' '), e = buf.find(' ', b + 1);
    const std::string path = buf.substr(b + 1, e - b - 1);
    const bool head = buf.rfind("HEAD ", 0) == 0;
    FBuffers.erase(s);
    ++FCount[path];
    if (auto e = FEndless.find(path); e != FEndless.end()) {
      const std::string head = e->second.first, piece = e->second.second;
      s->write(head.data(), qint64(head.size()));
      auto sent = std::make_shared<qint64>(0);
      auto pump = [s, piece, sent] {
        while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < (1 << 20) &&
               *sent < kMaxEndlessBytes)
          *sent += s->write(piece.data(), qint64(piece.size()));
      };
      QObject::connect(s, &QTcpSocket::bytesWritten, s, pump);
      pump();
      return;
    }
    auto it = FAnswers.find(path);
    if (it == FAnswers.end()) {
      s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (it->second == "hang") {
      return;
    } else {
      std::string raw = it->second;
      if (head) raw = raw.substr(0, raw.find("\r\n\r\n") + 4);
      s->write(raw.data(), static_cast<qint64>(raw.size()));
    }
    s->disconnectFromHost();
  }
  QTcpServer FServer;
  std::map<std::string, std::string> FAnswers;
  std::map<std::string, std::pair<std::string, std::string>> FEndless;
  std::map<std::string, int> FCount;
  std::map<QTcpSocket*, std::string> FBuffers;
};

// Runs the event loop until done(); false when the bound of a state wait passed first. A
// shorter bound is only for letting events run a while, for something that must not come.
inline bool SpinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = test::kStateDeadline) {
  return test::WaitUntil(
      [&] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return false;
      },
      std::chrono::microseconds(0), bound);
}

}  // namespace zel
