#pragma once
// The HTTP exchange as three plain objects: the request header (THttpOUT), the response
// header with its body (THttpIN) and the pair with the scheme (THttpHdr), with parsers from
// raw HTTP text. Bytes are kept as 8-bit strings. Parsing never raises: a number that does not
// parse gives -1, a failed split gives false, a failed inflate the empty text.
// QtCore and zlib only, so the fuzz build links it without the widgets. Any thread; one object
// belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

enum THttpMethod : uint8_t {
  METHOD_UNKNOWN,
  METHOD_GET,
  METHOD_HTTP,  // a response
  METHOD_POST,
  METHOD_PUT,
  METHOD_HEAD,
  METHOD_DELETE,
  METHOD_TRACE,
  METHOD_CONNECT,
  METHOD_OPTIONS,
};

// The enumeration name, such as "METHOD_GET".
std::string HttpMethodName(THttpMethod m);
// The method a raw exchange begins with ("GET ", "HTTP/1.", ... ignoring case).
THttpMethod DetectHttpMethod(const std::string& raw);
// Splits at the first CR LF CR LF, else at the first CR LF CR; without one (or when it ends
// the data) everything is header.
bool SplitHeaderAndBody(const std::string& raw, std::string& hdr, std::string& body);
// The trimmed value of the first header line named Name (ignoring case); found tells whether
// there was one.
std::string HeaderValue(const std::string& hdr, const std::string& name, bool* found = nullptr);
// A gzip body inflated, at most kMaxInflatedBytes; any failure (or more) gives the empty text,
// so a small hostile answer cannot take the memory.
constexpr size_t kMaxInflatedBytes = 8u << 20;
std::string GunzipBytes(const std::string& body);

class THttpOUT {
 public:
  THttpOUT() { SetDefault(); }
  void SetDefault();
  bool FillData(const std::string& raw);
  void AssignTo(THttpOUT& dest) const { dest = *this; }

  bool IsKeepAlive() const;
  bool NoCache() const;
  std::string HttpMethodToString() const { return HttpMethodName(HttpMethod); }
  const std::string& RawData() const { return FRawData; }
  const std::string& DataHdr() const { return FDataHdr; }
  const std::string& DataBody() const { return FDataBody; }
  int64_t DataBodyLen() const { return static_cast<int64_t>(FDataBody.size()); }
  // What the network request receives as its no-cache flag (false until set).
  bool NoCacheFlag() const { return FNoCache; }

  THttpMethod HttpMethod = METHOD_UNKNOWN;
  std::string RequestVer, RequestPath, Accept, AcceptEncoding, Authorization, Host, Range, Referer, KeepAlive,
      AcceptCharset, UserAgent, AcceptLanguage, Connection, Pragma, Cookie;
  int64_t ContentLength = -1;

 private:
  bool ParseRequestHeaders();
  std::string FRawData, FDataHdr, FDataBody;
  bool FIsKeepAlive = false;
  bool FNoCache = false;
};

class THttpIN {
 public:
  bool FillData(const std::string& raw);
  // Copies everything but the transfer encoding and the raw texts.
  void AssignTo(THttpIN& dest) const;

  std::string ContentDispositionCleaned() const;
  std::string ContentTypeCleaned() const;
  bool HasContentLength() const { return ContentLength > 0; }
  bool IsWebPage() const;
  bool IsGziped() const { return ContentEncoding.find("gzip") != std::string::npos; }
  // The texts of every <title> element of the body (inflated when gzip), one a line, trimmed.
  std::string ExtractWebPageTitle() const;
  // The body as text, inflated when gzip; empty when inflating fails.
  std::string BodyText() const;
  std::string HttpMethodToString() const { return HttpMethodName(HttpMethod); }
  const std::string& RawData() const { return FRawData; }
  const std::string& DataHdr() const { return FDataHdr; }
  const std::string& DataBody() const { return FDataBody; }
  int64_t DataBodyLen() const { return static_cast<int64_t>(FDataBody.size()); }

  THttpMethod HttpMethod = METHOD_UNKNOWN;
  int StatusCode = -1;
  std::string StatusText, ContentType;
  int64_t ContentLength = -1;
  std::string ContentEncoding, TransferEncoding, ContentRange, Location, ContentDisposition, WebPageTitle;

 private:
  bool ParseResponseHeaders();
  std::string FRawData, FDataHdr, FDataBody;
};

class THttpHdr {
 public:
  void AssignTo(THttpHdr& dest) const { dest = *this; }

  std::string UrlReassembled() const;
  int StatusCode() const { return HttpIN.StatusCode; }
  int64_t ContentLengthIN() const;
  std::string ContentDispositionCleaned() const { return HttpIN.ContentDispositionCleaned(); }
  std::string ContentTypeCleaned() const { return HttpIN.ContentTypeCleaned(); }
  std::string FileName() const;     // may raise ESanitizeFileName through SanitizeFileName
  std::string FileNameExt() const;  // without dots, lower case
  std::string ShortHost() const;
  bool IsValidHttpHdr() const {
    return HttpOUT.HttpMethod != METHOD_UNKNOWN && HttpIN.HttpMethod != METHOD_UNKNOWN;
  }

  bool IsHttps = false;
  THttpOUT HttpOUT;  // owned
  THttpIN HttpIN;    // owned
};

}  // namespace zel
