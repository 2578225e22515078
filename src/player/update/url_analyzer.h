#pragma once
// One asynchronous HTTP request and what to do with its answer: nothing, report the size,
// keep the page as text lines, or collect the links the page holds. The end of each request
// is reported once through OnGetFinish with AZ_FINISH, AZ_ERROR (refused address, network
// error, any status but 200, size over the limit, headers over their limit) or AZ_TIMEOUT.
// Redirects are followed, never from https to http. The exchange runs over a socket of its
// own, so every byte of an answer is counted before it is kept: the status line and headers
// (of the server, or of a proxy's answer to a tunnel) at most kMaxHeaderBytes, the body at
// most the size limit. An HTTP proxy that the system names for the address (the environment's
// http_proxy, https_proxy, no_proxy) carries the request, https through a tunnel.
// User-interface thread only (the socket delivers its signals there). An owner that wants to
// free the analyzer from OnGetFinish uses deleteLater.

#include <QNetworkProxy>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "player/update/http_hdr.h"

class QSslSocket;

namespace zel {

enum TAnalyzeStatus : uint8_t { AZ_ERROR, AZ_FINISH, AZ_TIMEOUT };
enum TAnalyzeType : uint8_t { AT_SIMPLE_GET, AT_GET_FILE_PROPERTIES, AT_GET_HTML, AT_GRAB_URLS };

// The request line and header lines of a request for url (target as given: a path, or the
// whole address for a proxy) from the defaults of a request header: host, agent, accept,
// connection, referrer, languages, cookie, no-cache flag, and gzip as the one encoding taken;
// HTTP/1.1. Ends with the blank line.
std::string RequestText(const THttpOUT& out, const char* method, const std::string& target, const QUrl& url);

class TUrlAnalyzer : public QObject {
 public:
  using TOnGetFileProperties =
      std::function<void(TUrlAnalyzer*, const std::string& Url, int64_t ContentLength)>;
  using TOnGetFinish = std::function<void(TUrlAnalyzer*)>;

  // aMaxFileSizeKB: size limit in KiB, -1 = none; aTimeoutSeconds: 0 or less = none.
  TUrlAnalyzer(int aMaxFileSizeKB, int aTimeoutSeconds, QObject* parent = nullptr);
  ~TUrlAnalyzer() override;

  // False (after OnGetFinish with AZ_ERROR) when the address has no web scheme.
  bool AnalyseUrl(const std::string& aUrl, TAnalyzeType aAnalyzeType);
  bool Abort();

  TAnalyzeStatus Status() const { return FStatus; }
  bool Done() const { return FDone; }
  int StatusCode() const { return FStatusCode; }  // of the last answer; -1 without one
  const std::vector<std::string>& HtmlCode() const { return FHtmlCode; }
  const std::string& RawCode() const { return FRawCode; }
  const std::string& Body() const { return FBody; }
  int DetectedLinksCount() const { return static_cast<int>(FDetectedLinks.size()); }
  std::string GetDetectedLink(int index) const;
  int MaxFileSizeKB = -1;
  int TimeoutSeconds() const { return FTimeoutSeconds; }
  void SetTimeoutSeconds(int value);
  // The most that is ever received, whatever the limit, so an answer without an announced
  // length cannot grow without end.
  static constexpr int64_t kMaxBodyBytes = int64_t(64) << 20;
  // The most bytes the status line and headers of one answer may take.
  static constexpr int64_t kMaxHeaderBytes = int64_t(64) << 10;
  // Bytes read from the network by the running or last request, every hop counted.
  int64_t BytesReceived() const { return FBytesReceived; }
  // Why the last request ended with AZ_ERROR; empty otherwise.
  const std::string& ErrorText() const { return FErrorText; }

  TOnGetFinish OnGetFinish;
  TOnGetFileProperties OnGetFileProperties;

 private:
  enum TStage : uint8_t { stIdle, stTunnel, stHeaders, stBody, stChunkSize, stChunkData, stChunkEnd, stTrailer };
  void Connect();
  void SendRequest();
  void SocketReadable();
  void SocketClosed();
  void Feed(const char* p, size_t n);
  bool TakeLine(const char*& p, size_t& n, std::string& line);
  void HeadersRead(const std::string& head);
  void TakeBody(const char* p, size_t n);
  void Fail(const std::string& why);
  void CloseSocket();
  void HttpRequestDone();
  void TimerTimeoutTimer();
  void Finish(TAnalyzeStatus status);
  void ReadHtmlCode();
  void GrabUrls();
  int64_t SizeLimitBytes() const { return MaxFileSizeKB < 0 ? kMaxBodyBytes : int64_t(MaxFileSizeKB) * 1024; }

  std::string FUrl;
  QUrl FRequestUrl;                 // of the running hop
  QNetworkProxy FProxy;             // an HTTP proxy for the running hop, or NoProxy
  QSslSocket* FSocket = nullptr;    // the running request's connection, or none
  TStage FStage = stIdle;
  std::string FIn;                  // the header or line being read
  int64_t FHeaderBytes = 0;         // of the answer being read
  int64_t FBodyLeft = -1;           // bytes announced and not yet read; -1: up to the close
  int64_t FChunkLeft = 0;
  int64_t FAnnounced = -1;          // the final answer's Content-Length, -1 without one
  bool FGzip = false;               // the final answer's body is gzip: inflated at its end
  int FRedirects = 0;
  int64_t FBytesReceived = 0;
  std::string FErrorText;
  std::vector<std::string> FHtmlCode;
  std::set<std::string> FDetectedLinks;  // sorted, no duplicates
  std::string FBody;                     // the received body
  std::string FRawCode;
  TAnalyzeStatus FStatus = AZ_ERROR;
  TAnalyzeType FAnalyzeType = AT_SIMPLE_GET;
  THttpHdr FHttpHdr;  // request defaults
  bool FDone = false;
  int FStatusCode = -1;
  QTimer FTimerTimeout;
  int FTimeoutSeconds = 0;
};

}  // namespace zel
