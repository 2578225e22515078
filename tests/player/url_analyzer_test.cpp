// The URL analyzer against a server the test starts on 127.0.0.1: one end per request with
// the right status, size limits, time-out, redirects, HEAD, page lines and collected links; and
// raw answers of that server captured by curl read back by the header model.
#include "player/update/url_analyzer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>

#include "gzip_support.h"
#include "local_http_server.h"
#include "qt_test_app.h"

namespace zel {
namespace {

// Sends TUrlAnalyzer requests to a TLocalHttpServer, in two tests also through one acting as a
// proxy, and checks how they end and what was read. Analyse() drives a request: it hooks the
// finish callback, pumps events until the end comes and returns the count of ends and the status
// in a TRun; the content is then read from the analyzer itself. TProxyEnvironment must be in place
// before the request starts, as the proxy is taken from the environment. The last test gives
// answers fetched by curl to THttpIN instead.
struct TRun {
  int finishes = 0;
  TAnalyzeStatus status = AZ_FINISH;
};

// Starts a request and waits for its end; the end must come exactly once.
TRun Analyse(TUrlAnalyzer& a, const std::string& url, TAnalyzeType type, bool* started = nullptr) {
  TRun r;
  // Hooked before the request starts, because a refused address may end inside AnalyseUrl. The
  // callback holds a reference to the local r, so it is removed again before the function returns.
  a.OnGetFinish = [&r](TUrlAnalyzer* s) {
    ++r.finishes;
    r.status = s->Status();
  };
  const bool ok = a.AnalyseUrl(url, type);
  if (started) *started = ok;
  EXPECT_TRUE(SpinUntil([&] { return r.finishes > 0; })) << url;
  SpinUntil([] { return false; }, std::chrono::milliseconds(100));  // a second end would show here
  a.OnGetFinish = nullptr;
  return r;
}

TEST(UrlAnalyzer, EndsOnceWithTheRightStatus) {
  TestApp();
  TLocalHttpServer server;
  server.Answer("/page", "200 OK", "Content-Type: text/html\r\n", "one\r\n\r\ntwo\n\nthree\n");
  server.Raw("/moved",
             "HTTP/1.1 302 Found\r\nLocation: /page\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server.Answer("/big", "200 OK", "", std::string(2000, 'x'));
  // Has no Content-Length, so the size limit can act only on the bytes as they arrive; the body
  // would end with the connection.
  server.Raw("/unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3000, 'y'));
  server.Raw("/hang", "hang");

  struct Case {
    const char* what;
    std::string url;
    int maxKB, timeout;
    bool started;
    TAnalyzeStatus status;
    int code;
    size_t lines;
  };
  // The limit is in units of 1024 bytes: 2000 announced bytes exceed 1 KB (1024) but fit in 2 KB
  // (2048), and 3000 unannounced ones exceed 2048. A refused size still shows code 200, since the
  // headers were read. The ftp row is not started, yet it too reports one end.
  const Case cases[] = {
      {"page", server.Url("/page"), -1, -1, true, AZ_FINISH, 200, 3},
      {"redirect followed", server.Url("/moved"), -1, 5, true, AZ_FINISH, 200, 3},
      {"404", server.Url("/nothing"), -1, 5, true, AZ_ERROR, 404, 0},
      {"announced size over the limit", server.Url("/big"), 1, 5, true, AZ_ERROR, 200, 0},
      {"announced size within the limit", server.Url("/big"), 2, 5, true, AZ_FINISH, 200, 1},
      {"unannounced size over the limit", server.Url("/unannounced"), 2, 5, true, AZ_ERROR, -1, 0},
      {"no answer", server.Url("/hang"), -1, 1, true, AZ_TIMEOUT, -1, 0},
      {"ftp refused before any request", "  ftp://127.0.0.1/x ", -1, 5, false, AZ_ERROR, -1, 0},
      {"rtmp passes the scheme check, fails in the network layer", "rtmp://127.0.0.1:1/x", -1, 5, true,
       AZ_ERROR, -1, 0},
  };
  for (const Case& c : cases) {
    TUrlAnalyzer a(c.maxKB, c.timeout);
    bool started = false;
    const TRun r = Analyse(a, c.url, AT_GET_HTML, &started);
    EXPECT_EQ(r.finishes, 1) << c.what;
    EXPECT_EQ(started, c.started) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(a.Done()) << c.what;
    if (c.code != -1) {
      EXPECT_EQ(a.StatusCode(), c.code) << c.what;
    }
    if (c.status == AZ_FINISH) {
      EXPECT_EQ(a.HtmlCode().size(), c.lines) << c.what;
    }
  }
  EXPECT_EQ(server.Requests("/page"), 2);  // direct and through the redirect
  EXPECT_EQ(server.Requests("/moved"), 1);
}

TEST(UrlAnalyzer, PageLinesRequestHeadersAndHead) {
  TestApp();
  TLocalHttpServer server;
  server.Answer("/page", "200 OK", "", "one\r\n\r\ntwo\n\nthree");
  server.Answer("/film.mkv", "200 OK", "Content-Type: video/x-matroska\r\n", std::string(4321, 'f'));
  TUrlAnalyzer a(-1, 5);
  ASSERT_EQ(Analyse(a, server.Url("/page"), AT_GET_HTML).status, AZ_FINISH);
  // Both CR LF and LF end a line, blank lines are dropped and the last line needs no line end.
  // RawCode is the same lines joined without a separator.
  EXPECT_EQ(a.HtmlCode(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(a.RawCode(), "onetwothree");
  THttpOUT seen;
  ASSERT_TRUE(seen.FillData(server.LastRequest));
  EXPECT_EQ(seen.UserAgent, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1;)");
  EXPECT_EQ(seen.Accept, "*/*");
  EXPECT_EQ(seen.RequestVer, "1.1");

  std::string url;
  int64_t length = 0;
  a.OnGetFileProperties = [&](TUrlAnalyzer*, const std::string& u, int64_t n) { url = u, length = n; };
  // The same analyzer is used again, so the empty body also shows that the page of the first
  // request is gone. The request is a HEAD, and the length comes from the headers alone.
  ASSERT_EQ(Analyse(a, server.Url("/film.mkv"), AT_GET_FILE_PROPERTIES).status, AZ_FINISH);
  EXPECT_EQ(url, server.Url("/film.mkv"));
  EXPECT_EQ(length, 4321);
  EXPECT_TRUE(a.Body().empty());
  EXPECT_EQ(server.LastRequest.rfind("HEAD /film.mkv ", 0), 0u);
}

// A proxy named by the environment for the test's scope.
class TProxyEnvironment {
 public:
  TProxyEnvironment(const char* name, const std::string& value) : FName(name) {
    if (!value.empty()) setenv(name, value.c_str(), 1);
  }
  ~TProxyEnvironment() { unsetenv(FName); }

 private:
  // Not copied: the name must outlive the object, as the string literals passed here do.
  const char* FName;
};

// An answer without end, from the server or from a proxy asked for a tunnel, ends the request
// with an error once its headers or body pass their bound: the bytes read stop there, long
// before the time-out.
TEST(UrlAnalyzer, EndlessAnswersStopAtTheirBound) {
  TestApp();
  TLocalHttpServer server, proxy;
  const std::string pad = "X-Pad: " + std::string(1000, 'a') + "\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  server.Endless("/headers", "HTTP/1.1 200 OK\r\n", pad);
  server.Endless("/status", "HTTP/1.1 200 ", "O");
  server.Endless("/body", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(4096, 'b'));
  // The chunk size is hexadecimal: 1000 is 4096, the number of bytes that follow.
  server.Endless("/chunks", chunked, "1000\r\n" + std::string(4096, 'c') + "\r\n");
  // Zeros without a line end: the size stays unfinished and no chunk data begins, so the bound on
  // the line must stop it.
  server.Endless("/chunk-line", chunked, "0000000000");
  // Keyed by host and port, which is what a client asks of a proxy in a CONNECT request for an
  // https address.
  proxy.Endless("update.example:443", "HTTP/1.1 200 Connection established\r\n", pad);
  constexpr int64_t kPiece = 16 << 10;  // read beyond a bound at most once
  // BytesReceived may exceed the body kept, so its bound is wider: 1048576 + 2 * 16384 = 1081344
  // bytes, while the body itself must stay within 1048576.
  const int64_t headers = TUrlAnalyzer::kMaxHeaderBytes + kPiece, body = (1 << 20) + 2 * kPiece;
  struct Case {
    const char* what;
    std::string url;
    bool viaProxy;
    int64_t most;
    const char* error;
  } cases[] = {
      {"endless headers", server.Url("/headers"), false, headers, "headers"},
      {"endless status line", server.Url("/status"), false, headers, "headers"},
      {"endless body", server.Url("/body"), false, body, "limit"},
      {"endless chunks", server.Url("/chunks"), false, body, "limit"},
      {"endless chunk-size line", server.Url("/chunk-line"), false, headers, "line"},
      {"a tunnel's endless headers", "https://update.example/page", true, headers, "headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProxyEnvironment env("https_proxy", c.viaProxy ? proxy.Url("") : "");
    // With 60 s to go, AZ_ERROR and not AZ_TIMEOUT shows that a size bound ended the request.
    TUrlAnalyzer a(1024, 60);
    const TRun r = Analyse(a, c.url, AT_GET_HTML);
    EXPECT_EQ(r.finishes, 1);
    EXPECT_EQ(r.status, AZ_ERROR);
    EXPECT_GT(a.BytesReceived(), 0);
    EXPECT_LE(a.BytesReceived(), c.most);
    EXPECT_LE(int64_t(a.Body().size()), int64_t(1) << 20);
    EXPECT_NE(a.ErrorText().find(c.error), std::string::npos) << a.ErrorText();
  }
  EXPECT_EQ(proxy.Requests("update.example:443"), 1);
}

// A plain request goes through a proxy named by the environment with the whole address.
TEST(UrlAnalyzer, PlainRequestsGoThroughTheProxy) {
  TestApp();
  TLocalHttpServer proxy;
  proxy.Answer("http://update.example/page", "200 OK", "", "one\ntwo\n");
  TProxyEnvironment env("http_proxy", proxy.Url(""));
  TUrlAnalyzer a(-1, 30);
  ASSERT_EQ(Analyse(a, "http://update.example/page", AT_GET_HTML).status, AZ_FINISH) << a.ErrorText();
  EXPECT_EQ(a.HtmlCode(), (std::vector<std::string>{"one", "two"}));
  // The request line carries the whole address while Host names the target, not the proxy. rfind
  // from position 0 is a test for the beginning of the text.
  EXPECT_EQ(proxy.LastRequest.rfind("GET http://update.example/page HTTP/1.1\r\nHost: update.example\r\n", 0), 0u)
      << proxy.LastRequest;
}

TEST(UrlAnalyzer, GrabsSortedAbsoluteLinksOnce) {
  TestApp();
  TLocalHttpServer server;
  server.Answer("/links", "200 OK", "Content-Type: text/html\r\n",
                "<html><body>\n"
                "<a href=\"http://b.example/two\">second</a>\n"
                "<A HREF='http://a.example/one'><b>http://c.example/text</b></A>\n"
                "<a href=\"http://b.example/two\">again</a>\n"
                "<a href=\"/relative/path\">relative</a>\n"
                "<img src=\"rtmp://m.example/live\"> <object data='page.html'></object>\n"
                "</body></html>\n");
  TUrlAnalyzer a(-1, 5);
  ASSERT_EQ(Analyse(a, server.Url("/links"), AT_GRAB_URLS).status, AZ_FINISH);
  std::vector<std::string> links;
  for (int i = 0; i < a.DetectedLinksCount(); ++i) links.push_back(a.GetDetectedLink(i));
  // Taken from double and single quotes, from an upper-case tag and from plain text between tags.
  // The repeated address appears once, and /relative/path and page.html are left out as they are
  // not absolute.
  EXPECT_EQ(links, (std::vector<std::string>{"http://a.example/one", "http://b.example/two",
                                             "http://c.example/text", "rtmp://m.example/live"}));
}

TEST(UrlAnalyzer, RawAnswersCapturedByCurlReadBack) {
  TestApp();
  TLocalHttpServer server;
  const std::string page = "<html><head><title>Zel test page</title></head><body>hello</body></html>";
  server.Answer("/gz", "200 OK",
                "Content-Type: text/html; charset=utf-8\r\nContent-Encoding: gzip\r\n"
                "Content-Disposition: attachment; filename=\"page one.html\"\r\n",
                Gzip(page));
  auto curl = [&](const std::string& path) {
    QProcess p;
    // -i puts the headers into the output and --raw keeps the body as it was sent, so THttpIN gets
    // the answer still compressed.
    p.start("curl", {"-si", "--raw", "--max-time", "5", QString::fromStdString(server.Url(path))});
    // Also ends when curl cannot be started; the output is then empty and there is no answer to
    // read back.
    EXPECT_TRUE(SpinUntil([&] { return p.state() == QProcess::NotRunning; }));
    return p.readAllStandardOutput().toStdString();
  };
  THttpIN in;
  ASSERT_TRUE(in.FillData(curl("/gz")));
  EXPECT_EQ(in.HttpMethod, METHOD_HTTP);
  EXPECT_EQ(in.StatusCode, 200);
  EXPECT_EQ(in.StatusText, "OK");
  EXPECT_TRUE(in.IsWebPage());
  EXPECT_TRUE(in.IsGziped());
  // Both sides count compressed bytes; BodyText below is the unpacked page.
  EXPECT_EQ(in.ContentLength, in.DataBodyLen());
  EXPECT_EQ(in.ContentDispositionCleaned(), "page one.html");
  EXPECT_EQ(in.BodyText(), page);
  EXPECT_EQ(in.ExtractWebPageTitle(), "Zel test page");

  THttpIN missing;
  ASSERT_TRUE(missing.FillData(curl("/absent")));
  EXPECT_EQ(missing.StatusCode, 404);
  EXPECT_EQ(missing.StatusText, "Not Found");
  EXPECT_FALSE(missing.IsWebPage());
}

}  // namespace
}  // namespace zel
