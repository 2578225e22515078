#include "player/update/url_analyzer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "player/update/update_page.h"
#include "player/update/web_utils.h"

namespace zel {

bool FillNetworkRequest(const THttpOUT& out, QNetworkRequest& request) {
  request.setRawHeader("User-Agent", QByteArray::fromStdString(out.UserAgent));
  request.setRawHeader("Accept", QByteArray::fromStdString(out.Accept));
  request.setRawHeader("Connection", QByteArray::fromStdString(out.Connection));
  const std::pair<const char*, const std::string*> optional[] = {
      {"Referer", &out.Referer}, {"Accept-Language", &out.AcceptLanguage}, {"Cookie", &out.Cookie}};
  for (const auto& [name, value] : optional)
    if (!value->empty()) request.setRawHeader(name, QByteArray::fromStdString(*value));
  if (out.NoCacheFlag())
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Our header model speaks HTTP/1.x.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  return true;
}

TUrlAnalyzer::TUrlAnalyzer(int aMaxFileSizeKB, int aTimeoutSeconds, QObject* parent)
    : QObject(parent), MaxFileSizeKB(aMaxFileSizeKB), FManager(new QNetworkAccessManager(this)) {
  FTimerTimeout.setSingleShot(true);
  SetTimeoutSeconds(aTimeoutSeconds);
  connect(&FTimerTimeout, &QTimer::timeout, this, [this] { TimerTimeoutTimer(); });
}

TUrlAnalyzer::~TUrlAnalyzer() {
  FTimerTimeout.stop();
  OnGetFinish = nullptr;
  if (FReply) {
    FReply->disconnect(this);
    FReply->abort();
    FReply->deleteLater();
  }
}

void TUrlAnalyzer::SetTimeoutSeconds(int value) {
  FTimeoutSeconds = value;
  FTimerTimeout.setInterval(std::max(value, 0) * 1000);
}

std::string TUrlAnalyzer::GetDetectedLink(int index) const {
  if (index < 0 || index >= DetectedLinksCount()) return {};
  return *std::next(FDetectedLinks.begin(), index);
}

bool TUrlAnalyzer::AnalyseUrl(const std::string& aUrl, TAnalyzeType aAnalyzeType) {
  size_t b = 0, e = aUrl.size();
  while (b < e && static_cast<unsigned char>(aUrl[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aUrl[e - 1]) <= ' ') --e;
  FUrl = aUrl.substr(b, e - b);
  FAnalyzeType = aAnalyzeType;
  FDone = false;
  FStatusCode = -1;
  if (!HasWebScheme(FUrl)) {
    Finish(AZ_ERROR);
    return false;
  }
  Abort();  // one request at a time
  FDone = false;
  FHtmlCode.clear();
  FRawCode.clear();
  FBody.clear();
  QNetworkRequest request(QUrl(QString::fromStdString(FUrl)));
  FillNetworkRequest(FHttpHdr.HttpOUT, request);
  FReply = aAnalyzeType == AT_GET_FILE_PROPERTIES ? FManager->head(request) : FManager->get(request);
  QNetworkReply* reply = FReply;
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    if (reply == FReply) HttpHeaderEnd();
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (reply == FReply) HttpDataAvailable();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    if (reply == FReply) HttpRequestDone();
    reply->deleteLater();
  });
  if (FTimeoutSeconds > 0) FTimerTimeout.start();
  return true;
}

bool TUrlAnalyzer::Abort() {
  QNetworkReply* reply = FReply;
  FReply = nullptr;
  if (reply) reply->abort();
  return true;
}

void TUrlAnalyzer::HttpHeaderEnd() {
  // A redirect announces the length of its own (small) body: only the final answer counts.
  if (FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3) return;
  const qint64 announced = FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (announced > 0 && announced > SizeLimitBytes()) {
    FStatusCode = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Abort();
    Finish(AZ_ERROR);
  }
}

void TUrlAnalyzer::HttpDataAvailable() {
  const QByteArray chunk = FReply->readAll();
  if (static_cast<int64_t>(FBody.size() + chunk.size()) > SizeLimitBytes()) {
    Abort();
    Finish(AZ_ERROR);
    return;
  }
  FBody.append(chunk.constData(), chunk.size());
}

void TUrlAnalyzer::HttpRequestDone() {
  QNetworkReply* reply = FReply;
  FReply = nullptr;
  FStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                    ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                    : -1;
  if (reply->error() != QNetworkReply::NoError || FStatusCode != 200) {
    Finish(AZ_ERROR);
    return;
  }
  const QByteArray rest = reply->readAll();
  if (static_cast<int64_t>(FBody.size() + rest.size()) > SizeLimitBytes()) {
    Finish(AZ_ERROR);
    return;
  }
  FBody.append(rest.constData(), rest.size());
  FDone = true;
  FTimerTimeout.stop();
  switch (FAnalyzeType) {
    case AT_GET_FILE_PROPERTIES:
      if (OnGetFileProperties)
        OnGetFileProperties(this, reply->url().toString().toStdString(),
                            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
      break;
    case AT_GET_HTML:
      ReadHtmlCode();
      break;
    case AT_GRAB_URLS:
      GrabUrls();
      return;
    case AT_SIMPLE_GET:
      break;
  }
  Finish(AZ_FINISH);
}

void TUrlAnalyzer::TimerTimeoutTimer() {
  FTimerTimeout.stop();
  if (FDone) return;
  Abort();
  Finish(AZ_TIMEOUT);
}

void TUrlAnalyzer::Finish(TAnalyzeStatus status) {
  FDone = true;
  FStatus = status;
  FTimerTimeout.stop();
  if (OnGetFinish) OnGetFinish(this);
}

void TUrlAnalyzer::ReadHtmlCode() {
  FHtmlCode.clear();
  FRawCode.clear();
  for (std::string& line : SplitTextLines(FBody)) {
    if (line.empty()) continue;
    FRawCode += line;
    FHtmlCode.push_back(std::move(line));
  }
}

void TUrlAnalyzer::GrabUrls() {
  ReadHtmlCode();
  std::string page;
  for (size_t i = 0; i < FHtmlCode.size(); ++i) page += (i ? "\n" : "") + FHtmlCode[i];
  std::vector<std::string> found;
  for (const char* pattern : {"<a.*?href=[\"|\'](.*?)[\"|\'].*?>(.*?)</a>", "data\\=[\"|\'](.*?)[\"|\']",
                              "src\\=[\"|\'](.*?)[\"|\']"}) {
    if (!RegexCollectGroups(page, pattern, found)) {
      Finish(AZ_ERROR);
      return;
    }
  }
  FDetectedLinks.clear();
  for (std::string& text : found) {
    RegexReplace("<.*?>", "", text);
    if (HasWebScheme(text)) FDetectedLinks.insert(text);
  }
  Finish(AZ_FINISH);
}

}  // namespace zel
