#pragma once
// One asynchronous HTTP request and what to do with its answer: nothing, report the size,
// keep the page as text lines, or collect the links the page holds. The end of each request
// is reported once through OnGetFinish with AZ_FINISH, AZ_ERROR (refused address, network
// error, any status but 200, size over the limit) or AZ_TIMEOUT. Redirects are followed.
// User-interface thread only (the network manager delivers its signals there). An owner that
// wants to free the analyzer from OnGetFinish uses deleteLater.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "player/update/http_hdr.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace zel {

enum TAnalyzeStatus : uint8_t { AZ_ERROR, AZ_FINISH, AZ_TIMEOUT };
enum TAnalyzeType : uint8_t { AT_SIMPLE_GET, AT_GET_FILE_PROPERTIES, AT_GET_HTML, AT_GRAB_URLS };

// The request defaults of a request header copied onto a network request: agent, accept,
// connection, referrer, languages, cookie, no-cache flag, HTTP/1.x.
bool FillNetworkRequest(const THttpOUT& out, QNetworkRequest& request);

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

  TOnGetFinish OnGetFinish;
  TOnGetFileProperties OnGetFileProperties;

 private:
  void HttpHeaderEnd();
  void HttpDataAvailable();
  void HttpRequestDone();
  void TimerTimeoutTimer();
  void Finish(TAnalyzeStatus status);
  void ReadHtmlCode();
  void GrabUrls();
  int64_t SizeLimitBytes() const { return MaxFileSizeKB < 0 ? kMaxBodyBytes : int64_t(MaxFileSizeKB) * 1024; }

  std::string FUrl;
  QNetworkAccessManager* FManager;  // owned (child)
  QNetworkReply* FReply = nullptr;  // the running request, or none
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
