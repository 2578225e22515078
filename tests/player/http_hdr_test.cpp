// The HTTP header model and the web routines: the edge cases as one table, then parsing of
// whole requests and answers, gzip bodies (also a hostile one) and the regular-expression helpers.
#include "player/update/http_hdr.h"

#include <gtest/gtest.h>

#include <functional>

#include "gzip_support.h"
#include "player/update/sanitize_file_name.h"
#include "player/update/web_utils.h"

namespace zel {
namespace {

// Checks header parsing, URL and file name helpers, body inflation and regex helpers by comparing
// each result with a literal or a value built in the test. Answer builds the object most cases
// start from: it parses raw as the incoming half and stores host and path directly in the outgoing
// half, without parsing a request. The two halves meet in methods such as FileName and
// UrlReassembled, which need the request's host or path. The request test instead fills a THttpOUT
// from text, and the last two tests mostly call the free functions directly.
THttpHdr Answer(const std::string& raw, const std::string& host = "", const std::string& path = "") {
  THttpHdr h;
  h.HttpIN.FillData(raw);
  h.HttpOUT.Host = host;
  h.HttpOUT.RequestPath = path;
  return h;
}

TEST(HttpHdr, EdgeCases) {
  // Every result is turned into text, so one comparison serves numbers, flags and strings. Because
  // got is a function, a row's code runs only when the loop reaches it.
  struct Case {
    const char* what;
    std::function<std::string()> got;
    std::string want;
  };
  const Case cases[] = {
      {"status line code",
       [] { return std::to_string(Answer("HTTP/1.1 404 Not Found\r\n\r\n").StatusCode()); }, "404"},
      {"status line text", [] { return Answer("HTTP/1.1 404 Not Found\r\n\r\n").HttpIN.StatusText; },
       "Not Found"},
      {"status line without a blank", [] { return Answer("HTTP/1.1\r\n").HttpIN.StatusText; }, "UNKNOWN"},
      {"status code not a number", [] { return std::to_string(Answer("HTTP/1.1 4x4 Odd\r\n").StatusCode()); },
       "-1"},
      {"quoted file name",
       [] {
         return Answer("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a b.mp3\"\r\n\r\n")
             .ContentDispositionCleaned();
       },
       "a b.mp3"},
      {"unquoted file name is empty",
       [] {
         return Answer("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.mp3\r\n\r\n")
             .ContentDispositionCleaned();
       },
       ""},
      {"unquoted file name falls back to the URL",
       [] {
         // The header is the one from the row above, whose cleaned name is empty, so the name
         // comes from the request path: "/dl/song.ogg?x=1" loses its folder and its query and
         // leaves "song.ogg".
         return Answer("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.mp3\r\n\r\n",
                       "h.example", "/dl/song.ogg?x=1")
             .FileName();
       },
       "song.ogg"},
      {"quoted file name is sanitised",
       [] {
         // The quoted name wins over the path "/p". In it "&amp;" is decoded to "&", the two
         // neighbouring forbidden characters ":*" become a single blank, and the upper case
         // extension stays as it is.
         return Answer(
                    "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a:*b&amp;c.MP3\"\r\n\r\n",
                    "h", "/p")
             .FileName();
       },
       "a b&c.MP3"},
      {"extension lower case",
       [] { return Answer("HTTP/1.1 200 OK\r\n\r\n", "h", "/x/Film.MKV").FileNameExt(); }, "mkv"},
      {"URL ending with a slash", [] { return FileNameFromUrl("http://h/dir/", false); },
       "unknown_file_name.ext"},
      {"URL with only a query", [] { return FileNameFromUrl("?a=b", true); }, "unknown_file_name.ext"},
      {"URL name cut at 255",
       [] { return std::to_string(FileNameFromUrl("http://h/" + std::string(300, 'n'), false).size()); },
       "255"},
      {"two-label host unchanged", [] { return ShortenHost("example.com", false); }, "example.com"},
      {"three-label host shortened", [] { return ShortenHost("www.example.com", false); }, "example.com"},
      {"four labels only with Always",
       [] { return ShortenHost("a.b.example.com", false) + "|" + ShortenHost("a.b.example.com", true); },
       "a.b.example.com|example.com"},
      {"forbidden characters only raise",
       [] {
         try {
           SanitizeFileName(" \t\"*/:?\\|");
         } catch (const ESanitizeFileName& e) {
           // The message is the row's result, so the test fixes both the throw and its text, which
           // repeats the input unchanged, blank and tab included.
           return std::string(e.what());
         }
         return std::string("no exception");
       },
       "Resulting FileName is empty:  \t\"*/:?\\|"},
      {"invalid reference kept undecoded", [] { return SanitizeFileName("a&bogus;b"); }, "a&bogus;b"},
      {"numeric references", [] { return SanitizeFileName("&#65;&#x42;c"); }, "ABc"},
      {"web page with charset",
       [] {
         return std::string(
             Answer("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n").HttpIN.IsWebPage()
                 ? "yes"
                 : "no");
       },
       "yes"},
      {"not a web page on 404",
       [] {
         return std::string(
             Answer("HTTP/1.1 404 X\r\nContent-Type: text/html\r\n\r\n").HttpIN.IsWebPage() ? "yes" : "no");
       },
       "no"},
      {"content length unparsable",
       [] {
         // One stray character voids the whole value: the result is -1, not the leading 12.
         return std::to_string(Answer("HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n").HttpIN.ContentLength);
       },
       "-1"},
      {"content length 64-bit",
       [] {
         // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower type
         // would lose it. The row also covers a lower case header name and blanks around the
         // number.
         return std::to_string(
             Answer("HTTP/1.1 200 OK\r\ncontent-length:  5000000000 \r\n\r\n").ContentLengthIN());
       },
       "5000000000"},
      {"length from the body",
       [] { return std::to_string(Answer("HTTP/1.1 200 OK\r\n\r\nabcd").ContentLengthIN()); }, "4"},
      {"split at CR LF CR", [] { return Answer("HTTP/1.1 200 OK\r\nA: b\r\n\rbody").HttpIN.DataBody(); },
       "body"},
      {"separator ending the data", [] { return Answer("HTTP/1.1 200 OK\r\n\r\n").HttpIN.DataBody(); }, ""},
      {"URL reassembled https",
       [] {
         THttpHdr h = Answer("", "h.org", "/a");
         h.IsHttps = true;
         return h.UrlReassembled();
       },
       "https://h.org/a"},
      {"URL empty without a path", [] { return Answer("", "h.org", "").UrlReassembled(); }, ""},
      {"scheme check",
       [] {
         // Four checks share one result; the last shows that the scheme comparison is
         // case-sensitive.
         return std::string(HasWebScheme("https://a") && HasWebScheme("rtmp://a") &&
                                    !HasWebScheme("ftp://a") && !HasWebScheme("HTTP://a")
                                ? "ok"
                                : "bad");
       },
       "ok"},
      {"dots removed", [] { return RemoveDots("1.2.3"); }, "123"},
  };
  // EXPECT_EQ doesn't stop the test, so a failing row is reported under its name and the rows
  // after it still run.
  for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

TEST(HttpHdr, RequestParsedWithDefaultsKept) {
  THttpOUT out;
  EXPECT_TRUE(out.IsKeepAlive());
  EXPECT_TRUE(out.NoCache());
  EXPECT_FALSE(out.NoCacheFlag());
  // The lower case method and the upper case CONNECTION must both be recognised. The closing "abc"
  // matches the announced length of 3.
  ASSERT_TRUE(
      out.FillData("get /music/a%20b.mp3?x=1 HTTP/1.0\r\nHost: www.example.org\r\nRange: bytes=10-\r\n"
                   "CONNECTION: close\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(out.HttpMethod, METHOD_GET);
  EXPECT_EQ(out.HttpMethodToString(), "METHOD_GET");
  EXPECT_EQ(out.RequestPath, "/music/a%20b.mp3?x=1");
  EXPECT_EQ(out.RequestVer, "1.0");
  EXPECT_EQ(out.Host, "www.example.org");
  EXPECT_EQ(out.Range, "bytes=10-");
  EXPECT_EQ(out.Accept, "*/*");  // absent: the default stays
  EXPECT_EQ(out.ContentLength, 3);
  EXPECT_EQ(out.DataBody(), "abc");
  // The parsed "close" overrides the keep-alive default checked at the start.
  EXPECT_FALSE(out.IsKeepAlive());

  THttpOUT copy;
  // The copy runs from the object to the argument, and takes the body along with the header
  // fields.
  out.AssignTo(copy);
  EXPECT_EQ(copy.Host, "www.example.org");
  EXPECT_EQ(copy.DataBody(), "abc");

  THttpOUT unknown;
  // True here doesn't mean the method was recognised; a caller has to look at HttpMethod, and the
  // path stays empty.
  EXPECT_TRUE(unknown.FillData("BREW /pot HTCPCP/1.0\r\n"));  // the split's result
  EXPECT_EQ(unknown.HttpMethod, METHOD_UNKNOWN);
  EXPECT_EQ(unknown.RequestPath, "");
}

TEST(HttpHdr, GzipBodyTitleAndHostileBody) {
  const std::string page =
      "<html><head><TITLE>Zel \xC3\xA9t\xC3\xA9</TITLE></head><body><title></title>"
      "<title>\r\nSecond</title ></body></html>";
  THttpHdr h =
      Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: text/html\r\n\r\n" + Gzip(page));
  ASSERT_TRUE(h.HttpIN.IsGziped());
  EXPECT_EQ(h.HttpIN.BodyText(), page);
  // Titles are joined by "\n": the first, then "\r\nSecond" with its own line break kept. The
  // empty title between them adds neither text nor a separator.
  EXPECT_EQ(h.HttpIN.ExtractWebPageTitle(), "Zel \xC3\xA9t\xC3\xA9\n\r\nSecond");

  // A gzip bomb: 64 MiB of zeros in a few tens of KiB must not be inflated whole.
  const std::string bomb = Gzip(std::string(64u << 20, '\0'));
  EXPECT_LT(bomb.size(), 200000u);
  // Over the bound the result is empty, not a truncated beginning.
  EXPECT_EQ(GunzipBytes(bomb).size(), 0u);
  // Just under the bound inflates; a cut stream and garbage give the empty text.
  const std::string big(kMaxInflatedBytes - 10, 'z');
  EXPECT_EQ(GunzipBytes(Gzip(big)).size(), big.size());
  const std::string small = Gzip("hello world");
  // A gzip stream ends with an 8-byte checksum and length, so cutting 6 bytes leaves the
  // compressed text whole but its trailer incomplete. Even then no partial text is returned.
  EXPECT_EQ(GunzipBytes(small.substr(0, small.size() - 6)), "");
  EXPECT_EQ(GunzipBytes("not gzip at all"), "");
  EXPECT_EQ(GunzipBytes(""), "");
}

TEST(WebUtils, RegexHelpers) {
  std::vector<std::string> groups;
  // Matching has to ignore case for "<A HREF" and let "." cross a line break for "<a\nhref". The
  // second link has an empty text, and empty groups are left out, hence three entries and not
  // four.
  ASSERT_TRUE(RegexCollectGroups("<A HREF='x1'>one</a>\n<a\nhref=\"x2\"></a>",
                                 "<a.*?href=[\"|'](.*?)[\"|'].*?>(.*?)</a>", groups));
  EXPECT_EQ(groups, (std::vector<std::string>{"x1", "one", "x2"}));
  // A pattern that doesn't compile gives false and leaves the groups of the earlier call in place.
  EXPECT_FALSE(RegexCollectGroups("abc", "(unclosed", groups));
  EXPECT_EQ(groups.size(), 3u);

  std::string text = "<b>Bold</B> and <i\n>it</i>";
  // The lazy ".*?" ends each match at the nearest ">"; a greedy one would run from the first "<"
  // to the final ">" and erase everything. "<i\n>" again needs "." to match a line break.
  ASSERT_TRUE(RegexReplace("<.*?>", "", text));
  EXPECT_EQ(text, "Bold and it");
  EXPECT_FALSE(RegexReplace("[", "", text));
  EXPECT_EQ(text, "Bold and it");
}

}  // namespace
}  // namespace zel
