/*
 * Parses raw HTTP messages into request and response fields and derives values such as file name,
 * URL and page title from them. Both FillData methods keep the raw text, detect the kind of
 * message, split header from body, and then read the first line and a table of named headers. The
 * body is kept as received and is unpacked only when BodyText is asked for it. THttpHdr joins the
 * two sides, taking host and path from the request and length and file name mainly from the
 * response.
 */
#include "player/update/http_hdr.h"

#include <zlib.h>

#include <QByteArray>
#include <QString>

#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "player/update/web_utils.h"

namespace zel {

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
  return AsciiUpperCase(a) == AsciiUpperCase(b);
}

// The header text split at CR and LF, empty pieces dropped.
std::vector<std::string> HeaderLines(const std::string& hdr) {
  // The loop goes one step past the end so that a last line without a line break is kept too. In
  // "A: 1\r\nB: 2" the CR at 4 ends the first line, the LF at 5 yields an empty piece that is
  // dropped, and the end at 10 completes the second.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= hdr.size(); ++i) {
    if (i == hdr.size() || hdr[i] == '\r' || hdr[i] == '\n') {
      if (i > start) lines.push_back(hdr.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// A whole decimal 64-bit number, optionally signed and blank-padded; -1 otherwise.
int64_t ParseInt64(const std::string& text) {
  // The conversion also fails on trailing text or a number beyond 64 bits, so "12 bytes" gives -1
  // instead of 12.
  const QByteArray t = QByteArray::fromStdString(std::string(TrimSpaceAndControl(text)));
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, 10);
  return ok ? v : -1;
}

// Reads a named header into a field; an absent header leaves the field as it was.
void ReadField(const std::string& hdr, const char* name, std::string& field) {
  // The flag separates a header that is present but empty, which clears the field, from one that
  // is absent.
  bool found = false;
  std::string v = HeaderValue(hdr, name, &found);
  if (found) field = std::move(v);
}
void ReadLength(const std::string& hdr, int64_t& field) {
  bool found = false;
  const std::string v = HeaderValue(hdr, "Content-Length", &found);
  if (found) field = ParseInt64(v);
}

}  // namespace

// The names are indexed by the enum value, so their order must match THttpMethod; a value beyond
// METHOD_OPTIONS is named as unknown.
std::string HttpMethodName(THttpMethod m) {
  static const char* const kNames[] = {"METHOD_UNKNOWN", "METHOD_GET",    "METHOD_HTTP",   "METHOD_POST",
                                       "METHOD_PUT",     "METHOD_HEAD",   "METHOD_DELETE", "METHOD_TRACE",
                                       "METHOD_CONNECT", "METHOD_OPTIONS"};
  return m <= METHOD_OPTIONS ? kNames[m] : kNames[0];
}

// Ignores case and looks at the first 16 characters only, enough for the longest prefix of 8. The
// blank after each verb keeps a longer word such as "GETX" from matching. METHOD_HTTP marks a
// response, whose first line starts with the protocol.
THttpMethod DetectHttpMethod(const std::string& raw) {
  static const struct {
    const char* prefix;
    THttpMethod method;
  } kPrefixes[] = {{"GET ", METHOD_GET},     {"HTTP/1.", METHOD_HTTP},     {"POST ", METHOD_POST},
                   {"PUT ", METHOD_PUT},     {"HEAD ", METHOD_HEAD},       {"DELETE ", METHOD_DELETE},
                   {"TRACE ", METHOD_TRACE}, {"CONNECT ", METHOD_CONNECT}, {"OPTIONS ", METHOD_OPTIONS}};
  const std::string head = AsciiUpperCase(raw.substr(0, 16));
  for (const auto& p : kPrefixes)
    if (head.rfind(p.prefix, 0) == 0) return p.method;
  return METHOD_UNKNOWN;
}

// Cuts at the first blank line and drops the separator. The shorter three-character form is tried
// only if the full one occurs nowhere. When nothing follows the separator, hdr gets the whole
// text, blank line included, which HeaderLines later ignores. The result is true in every case, so
// it says nothing about whether a separator was found.
bool SplitHeaderAndBody(const std::string& raw, std::string& hdr, std::string& body) {
  size_t at = raw.find("\r\n\r\n");
  size_t len = 4;
  if (at == std::string::npos) at = raw.find("\r\n\r"), len = 3;
  if (at == std::string::npos || at + len >= raw.size()) {
    hdr = raw;
    body.clear();
  } else {
    hdr = raw.substr(0, at);
    body = raw.substr(at + len);
  }
  return true;
}

// The first matching line wins, and its name must reach right up to the colon. Only the first
// colon divides the line, so "Host: a:80" gives "a:80". The optional flag is needed to tell an
// empty value from a missing header, as both return an empty string.
std::string HeaderValue(const std::string& hdr, const std::string& name, bool* found) {
  if (found) *found = false;
  for (const std::string& line : HeaderLines(hdr)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !SameNoCase(line.substr(0, colon), name)) continue;
    if (found) *found = true;
    return std::string(TrimSpaceAndControl(line.substr(colon + 1)));
  }
  return {};
}

// Unpacks one gzip stream in 16 KB steps. The result is all or nothing: damaged, truncated or
// oversized data returns an empty string, even if part of it had already been unpacked.
std::string GunzipBytes(const std::string& body) {
  if (body.empty()) return {};
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};
  std::string out;
  char buffer[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - zs.avail_out);
    // The limit is tested after each step, so out exceeds it by at most one buffer before the loop
    // stops.
    if (out.size() > kMaxInflatedBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    // Input used up with room left in the buffer means inflate has no more to give, yet the end
    // mark hasn't come. A full buffer proves nothing, as more output may be pending, so the loop
    // goes round again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the stream is cut short
      break;
    }
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// ---- request ----

void THttpOUT::SetDefault() {
  HttpMethod = METHOD_UNKNOWN;
  RequestVer = "1.1";
  Accept = "*/*";
  UserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1;)";
  Connection = "Keep-Alive";
  Pragma = "No-Cache";
  RequestPath = AcceptEncoding = Authorization = Host = Range = Referer = KeepAlive = AcceptCharset =
      AcceptLanguage = Cookie = "";
}

bool THttpOUT::IsKeepAlive() const {
  // Connection is compared as a whole, ignoring case, so a list such as "keep-alive, Upgrade"
  // doesn't count.
  return RequestVer != "1.0" && !SameNoCase(Connection, "close") && SameNoCase(Connection, "Keep-Alive");
}

bool THttpOUT::NoCache() const {
  // Case is folded first, which also lets the default "No-Cache" set by SetDefault count.
  std::string p = Pragma;
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return p == "no-cache";
}

// Fields aren't cleared first, so a text header missing from raw keeps its value from SetDefault
// or an earlier parse. With an unknown method no headers are read, yet the answer is still true;
// HttpMethod tells the two cases apart.
bool THttpOUT::FillData(const std::string& raw) {
  FRawData = raw;
  HttpMethod = DetectHttpMethod(raw);
  const bool split = SplitHeaderAndBody(raw, FDataHdr, FDataBody);
  return HttpMethod != METHOD_UNKNOWN ? ParseRequestHeaders() : split;
}

bool THttpOUT::ParseRequestHeaders() {
  const std::vector<std::string> lines = HeaderLines(FDataHdr);
  if (lines.empty()) return false;
  const std::string& first = lines[0];
  // The path lies between the first and the last blank, so it may contain blanks itself: "GET /a b
  // HTTP/1.1" has them at 3 and 8 and gives "/a b". With a single blank the path is empty. A
  // version other than HTTP/1.1 is recorded as 1.0.
  const size_t b1 = first.find(' '), b2 = first.rfind(' ');
  if (b1 != std::string::npos) {
    RequestPath = std::string(TrimSpaceAndControl(first.substr(b1 + 1, b2 > b1 ? b2 - b1 - 1 : 0)));
    RequestVer =
        AsciiUpperCase(std::string(TrimSpaceAndControl(first.substr(b2 + 1)))) == "HTTP/1.1" ? "1.1" : "1.0";
  }
  // Pairs each header name with the member that receives it, so a further text header needs just
  // one more row.
  static const struct {
    const char* name;
    std::string THttpOUT::*field;
  } kFields[] = {{"Accept", &THttpOUT::Accept},
                 {"Referer", &THttpOUT::Referer},
                 {"Keep-Alive", &THttpOUT::KeepAlive},
                 {"Accept-Charset", &THttpOUT::AcceptCharset},
                 {"Accept-Language", &THttpOUT::AcceptLanguage},
                 {"Accept-Encoding", &THttpOUT::AcceptEncoding},
                 {"User-Agent", &THttpOUT::UserAgent},
                 {"Authorization", &THttpOUT::Authorization},
                 {"Host", &THttpOUT::Host},
                 {"Connection", &THttpOUT::Connection},
                 {"Range", &THttpOUT::Range},
                 {"Pragma", &THttpOUT::Pragma},
                 {"Cookie", &THttpOUT::Cookie}};
  for (const auto& f : kFields) ReadField(FDataHdr, f.name, this->*f.field);
  ReadLength(FDataHdr, ContentLength);
  return true;
}

// ---- response ----

bool THttpIN::FillData(const std::string& raw) {
  FRawData = raw;
  HttpMethod = DetectHttpMethod(raw);
  const bool split = SplitHeaderAndBody(raw, FDataHdr, FDataBody);
  return HttpMethod != METHOD_UNKNOWN ? ParseResponseHeaders() : split;
}

bool THttpIN::ParseResponseHeaders() {
  const std::vector<std::string> lines = HeaderLines(FDataHdr);
  if (lines.empty()) return false;
  const std::string& first = lines[0];
  const size_t b = first.find(' ');
  if (b == std::string::npos) {
    StatusCode = -1;
    StatusText = "UNKNOWN";
  } else {
    // In "HTTP/1.1 404 Not Found" the blank is at 8, so the code is taken from 9 and the text from
    // 13. Checking for three digits first keeps std::stoi from throwing; other codes become -1.
    const std::string code = first.substr(b + 1, 3);
    StatusCode =
        code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos ? std::stoi(code) : -1;
    // A line ending right after the code, such as "HTTP/1.1 200", has no position 13, and substr
    // would throw there without this test.
    StatusText =
        b + 5 <= first.size() ? std::string(TrimSpaceAndControl(first.substr(b + 5))) : std::string();
  }
  static const struct {
    const char* name;
    std::string THttpIN::*field;
  } kFields[] = {{"Content-Type", &THttpIN::ContentType},
                 {"Content-Encoding", &THttpIN::ContentEncoding},
                 {"Transfer-Encoding", &THttpIN::TransferEncoding},
                 {"Location", &THttpIN::Location},
                 {"Content-Range", &THttpIN::ContentRange},
                 {"Content-Disposition", &THttpIN::ContentDisposition}};
  for (const auto& f : kFields) ReadField(FDataHdr, f.name, this->*f.field);
  ReadLength(FDataHdr, ContentLength);
  return true;
}

// Copies parsed fields and the body, but not the raw message or the header text, so dest keeps its
// own copies of those.
void THttpIN::AssignTo(THttpIN& dest) const {
  dest.HttpMethod = HttpMethod;
  dest.StatusCode = StatusCode;
  dest.StatusText = StatusText;
  dest.ContentType = ContentType;
  dest.ContentLength = ContentLength;
  dest.ContentEncoding = ContentEncoding;
  dest.ContentRange = ContentRange;
  dest.ContentDisposition = ContentDisposition;
  dest.Location = Location;
  dest.WebPageTitle = WebPageTitle;
  dest.FDataBody = FDataBody;
}

// Accepts only the quoted form: attachment; filename="a.mp3" gives a.mp3. An unquoted name or a
// missing closing quote gives an empty string, and FileName then turns to the URL.
std::string THttpIN::ContentDispositionCleaned() const {
  const std::string key = "filename=\"";
  const size_t at = ContentDisposition.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  const size_t end = ContentDisposition.find('"', from);
  if (end == std::string::npos) return {};
  return ContentDisposition.substr(from, end - from);
}

std::string THttpIN::ContentTypeCleaned() const {
  // Parameters are cut off, so "text/html; charset=utf-8" becomes "text/html"; without a semicolon
  // find returns npos and the whole value is kept.
  return ContentType.substr(0, ContentType.find(';'));
}

bool THttpIN::IsWebPage() const {
  return StatusCode == 200 && SameNoCase(ContentTypeCleaned(), "text/html");
}

std::string THttpIN::BodyText() const {
  // A gzip body that can't be unpacked reads as empty text, the same as a body that is empty.
  return IsGziped() ? GunzipBytes(FDataBody) : FDataBody;
}

std::string THttpIN::ExtractWebPageTitle() const {
  std::vector<std::string> groups;
  // Works on the unpacked text, since the pattern couldn't match compressed bytes. If several
  // groups come back they are joined by line breaks before trimming.
  RegexCollectGroups(BodyText(), "<.*?title.*?>(.*?)<.*?/title.*?>", groups);
  std::string joined;
  for (size_t i = 0; i < groups.size(); ++i) joined += (i ? "\n" : "") + groups[i];
  return std::string(TrimSpaceAndControl(joined));
}

// ---- pair ----

std::string THttpHdr::UrlReassembled() const {
  if (HttpOUT.Host.empty() || HttpOUT.RequestPath.empty()) return {};
  return std::string(IsHttps ? "https" : "http") + "://" + HttpOUT.Host + HttpOUT.RequestPath;
}

// The header's length takes precedence over the bytes actually held. An empty body without that
// header gives -1 for unknown, not 0.
int64_t THttpHdr::ContentLengthIN() const {
  if (HttpIN.HasContentLength()) return HttpIN.ContentLength;
  if (HttpIN.DataBodyLen() > 0) return HttpIN.DataBodyLen();
  return -1;
}

std::string THttpHdr::FileName() const {
  const std::string cleaned = ContentDispositionCleaned();
  // A name from the header is chosen by the server, so it is sanitised before use as a file name.
  if (!cleaned.empty()) return SanitizeFileName(cleaned);
  return FileNameFromUrl(UrlReassembled(), false);
}

// Uses the last dot and lowers ASCII letters only: "Song.MP3" gives "mp3" and "a.tar.gz" gives
// "gz". A name without a dot, or ending in one, gives an empty string.
std::string THttpHdr::FileNameExt() const {
  const std::string name = FileName();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string THttpHdr::ShortHost() const {
  return ShortenHost(HttpOUT.Host, true);
}

}  // namespace zel
