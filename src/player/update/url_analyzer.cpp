/*
 * Fetches one web address over a plain or TLS socket and parses the HTTP answer itself, within
 * bounds on time, headers and body. AnalyseUrl starts the timer and calls Connect; SendRequest
 * writes the request, then SocketReadable passes each piece to Feed, which moves FStage from
 * headers through body or chunks to HttpRequestDone. A redirect returns to Connect under the same
 * timer. Several steps can close or replace FSocket, so code tests it again after calling them.
 * Unless aborted, a request ends in Finish, which calls OnGetFinish.
 */
#include "player/update/url_analyzer.h"

#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/rtl/unicode.h"
#include "player/update/update_page.h"
#include "player/update/web_utils.h"

namespace zel {
namespace {

// A chunk-size line or the line after a chunk is short; a longer one is not HTTP.
constexpr size_t kMaxLineBytes = 1024;
// Bytes taken from the socket at a time: the most held beside what is kept.
constexpr qint64 kReadPiece = 16 << 10;
constexpr int kMaxRedirects = 10;

uint16_t PortOf(const QUrl& url) {
  return uint16_t(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// The port is written even when it is the default, because CONNECT names both host and port. A
// host with a colon gets brackets, so ::1 over https gives [::1]:443.
std::string HostPort(const QUrl& url) {
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(':')) host = '[' + host + ']';  // an IPv6 address
  return host.toStdString() + ":" + std::to_string(PortOf(url));
}

// The HTTP proxy the system names for url, or NoProxy; a SOCKS proxy is given to the socket.
QNetworkProxy ProxyFor(const QUrl& url) {
  for (const QNetworkProxy& p : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)))
    if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::Socks5Proxy ||
        p.type() == QNetworkProxy::NoProxy)
      return p;
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Gives a whole header line with its CR LF, or nothing without a user, so callers can splice it in
// unconditionally.
std::string ProxyAuthorization(const QNetworkProxy& proxy) {
  if (proxy.user().isEmpty()) return {};
  const QByteArray pair = (proxy.user() + ':' + proxy.password()).toUtf8().toBase64();
  return "Proxy-Authorization: Basic " + pair.toStdString() + "\r\n";
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Ends with a blank line, so its last two characters are that line's CR LF; SendRequest relies on
// this to insert before it. Only the fields in the table and the no-cache flag are taken from out,
// and Host carries a port only when the address names one.
std::string RequestText(const THttpOUT& out, const char* method, const std::string& target, const QUrl& url) {
  std::string host = url.host(QUrl::FullyEncoded).toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (url.port() != -1) host += ":" + std::to_string(url.port());
  std::string text = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  const std::pair<const char*, const std::string*> fields[] = {
      {"User-Agent", &out.UserAgent}, {"Accept", &out.Accept},         {"Connection", &out.Connection},
      {"Referer", &out.Referer},      {"Accept-Language", &out.AcceptLanguage}, {"Cookie", &out.Cookie}};
  for (const auto& [name, value] : fields) {
    // A value holding a line break would make a header of its own.
    if (value->empty() || value->find_first_of("\r\n") != std::string::npos) continue;
    text += std::string(name) + ": " + *value + "\r\n";
  }
  if (out.NoCacheFlag()) text += "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  text += "Accept-Encoding: gzip\r\n";  // inflated within a bound of its own
  return text + "\r\n";
}

TUrlAnalyzer::TUrlAnalyzer(int aMaxFileSizeKB, int aTimeoutSeconds, QObject* parent)
    : QObject(parent), MaxFileSizeKB(aMaxFileSizeKB) {
  FTimerTimeout.setSingleShot(true);
  SetTimeoutSeconds(aTimeoutSeconds);
  connect(&FTimerTimeout, &QTimer::timeout, this, [this] { TimerTimeoutTimer(); });
}

TUrlAnalyzer::~TUrlAnalyzer() {
  FTimerTimeout.stop();
  OnGetFinish = nullptr;
  CloseSocket();
}

// Zero or less means no time limit: AnalyseUrl then does not start the timer.
void TUrlAnalyzer::SetTimeoutSeconds(int value) {
  FTimeoutSeconds = value;
  FTimerTimeout.setInterval(std::max(value, 0) * 1000);
}

std::string TUrlAnalyzer::GetDetectedLink(int index) const {
  if (index < 0 || index >= DetectedLinksCount()) return {};
  return *std::next(FDetectedLinks.begin(), index);
}

// False means the address had no web scheme, and OnGetFinish has already been called by then. True
// only means the request was begun; its end is reported later through Finish.
bool TUrlAnalyzer::AnalyseUrl(const std::string& aUrl, TAnalyzeType aAnalyzeType) {
  size_t b = 0, e = aUrl.size();
  while (b < e && static_cast<unsigned char>(aUrl[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(aUrl[e - 1]) <= ' ') --e;
  FUrl = aUrl.substr(b, e - b);
  FAnalyzeType = aAnalyzeType;
  FDone = false;
  FStatusCode = -1;
  FErrorText.clear();
  if (!HasWebScheme(FUrl)) {
    FErrorText = "not a web address";
    Finish(AZ_ERROR);
    return false;
  }
  Abort();  // one request at a time
  FDone = false;
  FHtmlCode.clear();
  FRawCode.clear();
  FBody.clear();
  FRedirects = 0;
  FBytesReceived = 0;
  FRequestUrl = QUrl(QString::fromStdString(FUrl));
  // Started once per request and not again in Connect, so the limit covers all redirects together.
  if (FTimeoutSeconds > 0) FTimerTimeout.start();
  Connect();
  return true;
}

bool TUrlAnalyzer::Abort() {
  CloseSocket();
  return true;
}

// FSocket is cleared and its signals cut before abort, so closing cannot come back as SocketClosed
// or an error. The object goes by deleteLater because this can run inside one of the socket's own
// signals. Loops that hold the old pointer stop when they see that FSocket differs.
void TUrlAnalyzer::CloseSocket() {
  FStage = stIdle;
  if (QSslSocket* s = FSocket) {
    FSocket = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
  }
}

void TUrlAnalyzer::Fail(const std::string& why) {
  CloseSocket();
  FErrorText = why;
  Finish(AZ_ERROR);
}

void TUrlAnalyzer::Connect() {
  CloseSocket();
  const QString scheme = FRequestUrl.scheme().toLower();
  if (!FRequestUrl.isValid() || FRequestUrl.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    // Reported from the event loop, as a network failure would be.
    QTimer::singleShot(0, this, [this, url = FRequestUrl] {
      // A newer request may have begun before this runs; comparing the addresses keeps one for
      // another address from being failed in place of the old one.
      if (!FDone && FRequestUrl == url) Fail("unsupported address: " + url.toString().toStdString());
    });
    return;
  }
  FSocket = new QSslSocket(this);
  FSocket->setReadBufferSize(2 * kReadPiece);  // the socket holds little beyond what is read
  FIn.clear();
  FHeaderBytes = 0;
  FProxy = ProxyFor(FRequestUrl);
  if (FProxy.type() == QNetworkProxy::Socks5Proxy) {
    FSocket->setProxy(FProxy);
    // The socket speaks SOCKS by itself, so the rest of the code treats the connection as direct.
    FProxy = QNetworkProxy(QNetworkProxy::NoProxy);
  } else {
    FSocket->setProxy(QNetworkProxy::NoProxy);  // an HTTP proxy's answers are read here, bounded
  }
  const bool https = scheme == QLatin1String("https");
  const bool viaProxy = FProxy.type() == QNetworkProxy::HttpProxy;
  connect(FSocket, &QSslSocket::readyRead, this, [this] { SocketReadable(); });
  connect(FSocket, &QSslSocket::disconnected, this, [this] { SocketClosed(); });
  connect(FSocket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    if (e == QAbstractSocket::RemoteHostClosedError) return;  // the close decides
    if (FSocket) Fail(FSocket->errorString().toStdString());
  });
  connect(FSocket, &QSslSocket::encrypted, this, [this] { SendRequest(); });
  if (viaProxy) {
    // Through an HTTP proxy, a plain http request is sent at once, while https first asks for a
    // tunnel, whose answer HeadersRead handles.
    connect(FSocket, &QSslSocket::connected, this, [this, https] {
      if (!https) return SendRequest();
      FStage = stTunnel;
      const std::string connectText = "CONNECT " + HostPort(FRequestUrl) + " HTTP/1.1\r\nHost: " +
                                      HostPort(FRequestUrl) + "\r\n" + ProxyAuthorization(FProxy) + "\r\n";
      FSocket->write(connectText.data(), qint64(connectText.size()));
    });
    FSocket->connectToHost(FProxy.hostName(), FProxy.port());
  } else if (https) {
    FSocket->connectToHostEncrypted(FRequestUrl.host(), PortOf(FRequestUrl));
  } else {
    connect(FSocket, &QSslSocket::connected, this, [this] { SendRequest(); });
    FSocket->connectToHost(FRequestUrl.host(), PortOf(FRequestUrl));
  }
}

void TUrlAnalyzer::SendRequest() {
  if (!FSocket) return;
  const bool head = FAnalyzeType == AT_GET_FILE_PROPERTIES;
  // An HTTP proxy needs the whole address for plain http; otherwise the target is path and query
  // only: /a?b=1#c is sent as /a?b=1.
  const bool absolute =
      FProxy.type() == QNetworkProxy::HttpProxy && FRequestUrl.scheme().toLower() == QLatin1String("http");
  std::string target = FRequestUrl.path(QUrl::FullyEncoded).toStdString();
  if (FRequestUrl.hasQuery()) target += "?" + FRequestUrl.query(QUrl::FullyEncoded).toStdString();
  if (absolute) target = FRequestUrl.adjusted(QUrl::RemoveFragment).toEncoded().toStdString();
  std::string text = RequestText(FHttpHdr.HttpOUT, head ? "HEAD" : "GET", target.empty() ? "/" : target, FRequestUrl);
  // The place is just before the closing blank line. For https the proxy credentials went with
  // CONNECT and are not sent to the site.
  if (absolute) text.insert(text.size() - 2, ProxyAuthorization(FProxy));
  FStage = stHeaders;
  FIn.clear();
  FHeaderBytes = 0;
  FSocket->write(text.data(), qint64(text.size()));
}

void TUrlAnalyzer::SocketReadable() {
  char piece[kReadPiece];
  // A redirect or a failure replaces or closes the socket: its later bytes are not ours.
  for (QSslSocket* s = FSocket; s && FSocket == s && FStage != stIdle;) {
    const qint64 n = s->read(piece, sizeof piece);
    if (n <= 0) break;
    FBytesReceived += n;
    Feed(piece, size_t(n));
  }
}

void TUrlAnalyzer::SocketClosed() {
  if (!FSocket) return;
  SocketReadable();  // what came with the close
  if (!FSocket) return;
  if (FStage == stBody && FBodyLeft < 0) return HttpRequestDone();  // the body ends with the connection
  Fail(FStage == stHeaders || FStage == stTunnel ? "the connection closed before the answer's headers"
                                                 : "the connection closed before the end of the answer");
}

// Takes one line (without its CR LF) from the data into line, within kMaxLineBytes; false
// while the line goes on.
bool TUrlAnalyzer::TakeLine(const char*& p, size_t& n, std::string& line) {
  const char* nl = static_cast<const char*>(memchr(p, '\n', n));
  const size_t take = nl ? size_t(nl - p) + 1 : n;
  if (FIn.size() + take > kMaxLineBytes) {
    Fail("a line of the answer's body framing is longer than " + std::to_string(kMaxLineBytes) + " bytes");
    return false;
  }
  FIn.append(p, take);
  p += take;
  n -= take;
  if (!nl) return false;
  line = FIn.substr(0, FIn.size() - 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  FIn.clear();
  return true;
}

// Runs the stages over one piece, which may hold headers, body and more together. The loop goes on
// while bytes remain and FSocket is still the socket they came from.
void TUrlAnalyzer::Feed(const char* p, size_t n) {
  for (QSslSocket* s = FSocket; n > 0 && s && FSocket == s;) {
    switch (FStage) {
      case stTunnel:
      case stHeaders: {
        // Byte by byte up to the blank line, within the bound: what follows is the body's.
        const size_t room = size_t(kMaxHeaderBytes - FHeaderBytes);
        size_t i = 0, end = 0;
        for (; i < n && i < room; ++i) {
          FIn.push_back(p[i]);
          const size_t s = FIn.size();
          // The header block ends at an empty line, with LF or CR LF endings; the last two cases
          // catch an empty line at the very start, before any header.
          if (p[i] == '\n' && ((s >= 2 && FIn[s - 2] == '\n') || (s >= 3 && FIn.compare(s - 3, 3, "\n\r\n") == 0) ||
                                s == 1 || (s == 2 && FIn[0] == '\r'))) {
            end = i + 1;
            break;
          }
        }
        FHeaderBytes += int64_t(end ? end : i);
        if (!end) {
          if (FHeaderBytes >= kMaxHeaderBytes)
            return Fail("the answer's headers are longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
          return;
        }
        p += end;
        n -= end;
        std::string head;
        head.swap(FIn);
        if (head.find_first_not_of("\r\n") == std::string::npos) {  // blank lines before the status line
          FHeaderBytes = 0;
          continue;
        }
        HeadersRead(head);
        break;
      }
      case stBody: {
        // FBodyLeft below 0 means no known length, so the whole piece is taken. With 10 left and
        // 16 bytes at hand, 10 are taken and the rest is dropped as the request ends.
        const size_t take = FBodyLeft < 0 ? n : size_t(std::min<int64_t>(FBodyLeft, int64_t(n)));
        TakeBody(p, take);
        p += take;
        n -= take;
        if (FSocket && FBodyLeft >= 0 && (FBodyLeft -= int64_t(take)) == 0) return HttpRequestDone();
        break;
      }
      case stChunkSize: {
        std::string line;
        if (!TakeLine(p, n, line)) break;
        // Anything after a semicolon is an extension and is ignored: 1A;x=1 is a chunk of 26
        // bytes.
        const std::string_view digits = std::string_view(line).substr(0, line.find(';'));
        size_t b = 0, e = digits.size();
        while (b < e && (digits[b] == ' ' || digits[b] == '\t')) ++b;
        while (e > b && (digits[e - 1] == ' ' || digits[e - 1] == '\t')) --e;
        uint64_t size = 0;
        auto [q, ec] = std::from_chars(digits.data() + b, digits.data() + e, size, 16);
        // Rejects an empty number, trailing characters, overflow and sizes beyond kMaxBodyBytes.
        if (ec != std::errc() || q != digits.data() + e || b == e || size > uint64_t(kMaxBodyBytes))
          return Fail("a chunk of the answer has no size that can be read");
        FChunkLeft = int64_t(size);
        FStage = size == 0 ? stTrailer : stChunkData;
        FHeaderBytes = 0;
        break;
      }
      case stChunkData: {
        const size_t take = size_t(std::min<int64_t>(FChunkLeft, int64_t(n)));
        TakeBody(p, take);
        p += take;
        n -= take;
        if ((FChunkLeft -= int64_t(take)) == 0 && FSocket) FStage = stChunkEnd;
        break;
      }
      case stChunkEnd: {
        std::string line;
        if (!TakeLine(p, n, line)) break;
        if (!line.empty()) return Fail("a chunk of the answer is longer than its size");
        FStage = stChunkSize;
        break;
      }
      case stTrailer: {
        std::string line;
        if (!TakeLine(p, n, line)) break;
        if (line.empty()) return HttpRequestDone();
        if ((FHeaderBytes += int64_t(line.size()) + 2) > kMaxHeaderBytes)
          return Fail("the answer's trailer is longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
        break;
      }
      case stIdle:
        return;
    }
  }
}

// Decides what follows a complete header block: TLS in a tunnel, another block after an interim
// answer, a new connection for a redirect, or the body.
void TUrlAnalyzer::HeadersRead(const std::string& head) {
  THttpIN in;
  in.FillData(head);
  const int status = in.HttpMethod == METHOD_HTTP ? in.StatusCode : -1;
  if (status < 100) return Fail("the answer is not HTTP");
  if (FStage == stTunnel) {
    if (status / 100 != 2) {
      FStatusCode = status;
      return Fail("the proxy refused the tunnel (" + std::to_string(status) + ")");
    }
    FStage = stIdle;  // nothing is read until the secure channel is up
    // The socket is connected to the proxy, so the certificate must be checked against the site's
    // name instead. SendRequest follows when encrypted is signalled.
    FSocket->setPeerVerifyName(FRequestUrl.host());
    FSocket->startClientEncryption();
    return;
  }
  if (status < 200) {  // an interim answer: the real one follows
    FHeaderBytes = 0;
    return;
  }
  FStatusCode = status;
  if (IsRedirect(status) && !in.Location.empty()) {
    // A relative Location is resolved against the current address: /b seen from /a?x=1 gives /b on
    // the same host.
    const QUrl next = FRequestUrl.resolved(QUrl(QString::fromStdString(in.Location)));
    if (++FRedirects > kMaxRedirects) return Fail("too many redirects");
    if (FRequestUrl.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https"))
      return Fail("a redirect from https to " + next.scheme().toStdString() + " is not followed");
    FRequestUrl = next;
    FStatusCode = -1;
    return Connect();
  }
  FAnnounced = in.ContentLength;
  FGzip = AsciiLowerCase(in.ContentEncoding).find("gzip") != std::string::npos;
  // A body larger than the limit is refused before any of it is read.
  if (FAnnounced > 0 && FAnnounced > SizeLimitBytes()) return Fail("the answer is larger than the limit");
  // These answers carry no body whatever their headers announce; waiting for one would last until
  // the connection closes or time runs out.
  const bool none = FAnalyzeType == AT_GET_FILE_PROPERTIES || status == 204 || status == 304;
  const bool chunked = AsciiLowerCase(in.TransferEncoding).find("chunked") != std::string::npos;
  if (none || (!chunked && FAnnounced == 0)) return HttpRequestDone();
  // Chunked framing overrides any announced length. A missing length is -1, which the body stage
  // takes as lasting until the connection closes.
  FBodyLeft = chunked ? -1 : FAnnounced;
  FStage = chunked ? stChunkSize : stBody;
}

void TUrlAnalyzer::TakeBody(const char* p, size_t n) {
  // Tested before appending, so FBody does not grow past the limit even when no length was
  // announced.
  if (static_cast<int64_t>(FBody.size() + n) > SizeLimitBytes()) return Fail("the answer is larger than the limit");
  FBody.append(p, n);
}

void TUrlAnalyzer::HttpRequestDone() {
  const QUrl url = FRequestUrl;
  CloseSocket();
  if (FStatusCode != 200) {
    FErrorText = "the server answered " + std::to_string(FStatusCode);
    Finish(AZ_ERROR);
    return;
  }
  if (FGzip && !FBody.empty() && FAnalyzeType != AT_GET_FILE_PROPERTIES) {
    std::string text = GunzipBytes(FBody);
    // GunzipBytes gives the empty text for any failure, so a gzip body that inflates to nothing is
    // an error as well.
    if (text.empty() || static_cast<int64_t>(text.size()) > SizeLimitBytes()) {
      FErrorText = "the answer's gzip body cannot be inflated within the limit";
      Finish(AZ_ERROR);
      return;
    }
    FBody = std::move(text);
  }
  FDone = true;
  FTimerTimeout.stop();
  switch (FAnalyzeType) {
    case AT_GET_FILE_PROPERTIES:
      if (OnGetFileProperties) OnGetFileProperties(this, url.toString().toStdString(), FAnnounced);
      break;
    case AT_GET_HTML:
      ReadHtmlCode();
      break;
    case AT_GRAB_URLS:
      GrabUrls();
      // GrabUrls calls Finish itself; a break here would report the end twice.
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

// Calls OnGetFinish last, after state and timer are settled, because the handler may start a new
// request or arrange for this object's deletion.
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
    // One failed pattern ends the whole search, with the links of an earlier grab left as they
    // were.
    if (!RegexCollectGroups(page, pattern, found)) {
      Finish(AZ_ERROR);
      return;
    }
  }
  FDetectedLinks.clear();
  for (std::string& text : found) {
    // Tags are stripped first, so a link text wrapped in bold is judged by its words; only texts
    // with a web scheme are kept, which leaves out relative links.
    RegexReplace("<.*?>", "", text);
    if (HasWebScheme(text)) FDetectedLinks.insert(text);
  }
  Finish(AZ_FINISH);
}

}  // namespace zel
