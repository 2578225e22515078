/*
 * Cuts host names and file names out of web addresses, makes names fit for disk, and runs regular
 * expressions over std::string text. FileNameFromUrl passes its result to SanitizeFileName on
 * request, which decodes character references through DecodeHtmlReferences before it replaces
 * forbidden characters. The two regular-expression helpers convert UTF-8 to QString and back,
 * since Qt does the matching. No state is kept between calls.
 */
#include "player/update/web_utils.h"

#include <QRegularExpression>
#include <QString>

#include "foundation/rtl/text_utils.h"

namespace zel {

namespace {

QRegularExpression Pattern(const std::string& pattern) {
  return QRegularExpression(
      QString::fromStdString(pattern),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toStdString();
}

}  // namespace

std::string ShortenHost(const std::string& host, bool Always) {
  std::vector<std::string> labels;
  size_t start = 0;
  for (size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') labels.push_back(host.substr(start, i - start)), start = i + 1;
  const size_t n = labels.size();
  if (n == 3 || (Always && n > 2)) return labels[n - 2] + "." + labels[n - 1];
  return host;
}

bool HasWebScheme(const std::string& text) {
  return text.rfind("http", 0) == 0 || text.rfind("rtmp", 0) == 0;
}

bool RegexReplace(const std::string& pattern, const std::string& replacement, std::string& text) {
  const QRegularExpression re = Pattern(pattern);
  if (!re.isValid()) return false;
  QString s = QString::fromStdString(text);
  s.replace(re, QString::fromStdString(replacement));
  text = s.toStdString();
  return true;
}

bool RegexCollectGroups(const std::string& text, const std::string& pattern, std::vector<std::string>& list) {
  const QRegularExpression re = Pattern(pattern);
  if (!re.isValid()) return false;
  const int groups = re.captureCount();
  auto it = re.globalMatch(QString::fromStdString(text));
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    for (int g = 1; g <= groups; ++g) {
      // A group that took no part in the match is empty and skipped, so a position in the list
      // does not tell which group or match a value came from.
      const QString v = m.captured(g);
      if (!v.isEmpty()) list.push_back(v.toStdString());
    }
  }
  return true;
}

std::string FileNameFromUrl(const std::string& url, bool sanitize) {
  const std::string path = url.substr(0, url.find('?'));
  if (path.empty() || path.back() == '/') return "unknown_file_name.ext";
  const size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 255);
  return sanitize ? SanitizeFileName(name) : name;
}

bool DecodeHtmlReferences(const std::string& text, std::string& out) {
  static const struct {
    const char* name;
    uint32_t cp;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t semi = text.find(';', i);
    // An ampersand with no semicolon within 12 characters makes the whole text invalid; out then
    // holds only the part decoded so far.
    if (semi == std::string::npos || semi - i > 12) return false;
    const std::string ref = text.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    bool ok = false;
    if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string digits = ref.substr(hex ? 2 : 1);
      // Eight digits at most keep the value within 32 bits, so stoul cannot throw. "&#x41;" leaves
      // the digits "41", read as hexadecimal 65, the letter A.
      if (!digits.empty() && digits.size() <= 8 &&
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
        cp = static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
        // Zero, the surrogate range and values above the last Unicode code point are refused.
        ok = cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      }
    } else {
      for (const auto& n : kNamed)
        if (ref == n.name) cp = n.cp, ok = true;
    }
    if (!ok) return false;
    AppendUtf8(out, cp);
    // Decoded text is not read again: "&amp;lt;" gives "&lt;", not "<".
    i = semi;
  }
  return true;
}

std::string SanitizeFileName(const std::string& name) {
  std::string decoded;
  // A failed decode leaves a partial result, so the whole name replaces it.
  if (!DecodeHtmlReferences(name, decoded)) decoded = name;
  static const std::string kForbidden = "\t\n\r \"*/:?\\|";
  std::string out;
  for (char c : decoded) {
    if (kForbidden.find(c) != std::string::npos) {
      // The blank is in the list itself, so "a: b" becomes "a b" with one blank.
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  out = std::string(TrimSpaceAndControl(out));
  if (out.empty()) Raise<ESanitizeFileName>("Resulting FileName is empty: " + name);
  return out;
}

std::string RemoveDots(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '.') out += c;
  return out;
}

}  // namespace zel
