/*
 * Reads versions out of update text and adds new ones to the local file. SplitTextLines decodes
 * bytes into lines and reports their encoding, ReadVersionLine takes the version from the first
 * line with text, and WriteUpdateFile joins both: read, compare, put the new entry on top, write
 * back. The newest entry must stay first, since the lines below it are not compared.
 */
#include "player/update/update_page.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include "foundation/file_utils.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/various_utils.h"

namespace zel {

std::string ReadVersionLine(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    const std::string line = std::string(TrimSpaceAndControl(raw));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string key = std::string(TrimSpaceAndControl(line.substr(0, eq)));
      uint32_t packed = 0;
      // Eight digits are the most that fit 32 bits, and the digit test keeps std::stoul from
      // throwing; any other key leaves packed at 0. For example 01020C05 is major 1, minor 2,
      // release 3, build 5.
      if (!key.empty() && key.size() <= 8 &&
          key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        packed = static_cast<uint32_t>(std::stoul(key, nullptr, 16));
      return VersionToStr(packed);
    }
    return std::string(TrimSpaceAndControl(line.substr(0, line.find('\t'))));
  }
  return {};
}

int CompareVersions(const std::string& a, const std::string& b) {
  return CompareVersionStrings(a, b);
}

std::vector<std::string> SplitTextLines(const std::string& bytes, bool* utf16, bool* bom) {
  const QByteArray data = QByteArray::fromStdString(bytes);
  const bool le = data.startsWith("\xFF\xFE"), be = data.startsWith("\xFE\xFF");
  const bool u8 = data.startsWith("\xEF\xBB\xBF");
  QString text;
  if (le || be) {
    QByteArray body = data.mid(2);
    // Big-endian pairs are swapped to the little-endian order read below; an odd last byte is
    // dropped by the halved size.
    if (be)
      for (qsizetype i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
  } else {
    text = QString::fromUtf8(u8 ? data.mid(3) : data);
  }
  if (utf16) *utf16 = le || be;
  if (bom) *bom = le || be || u8;
  std::vector<std::string> lines;
  // CR LF stands first in the pattern so that it counts as one break, not two. A final break
  // leaves an empty last piece, which the next step drops.
  for (const QString& l : text.split(QRegularExpression("\r\n|\r|\n"))) lines.push_back(l.toStdString());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool WriteUpdateFile(const std::string& FileName, const std::string& Version, const std::string& Stamp) {
  const QString name = QString::fromStdString(FileName);
  std::vector<std::string> lines;
  bool utf16 = false, bom = false;
  QFile in(name);
  if (in.exists()) {
    if (!in.open(QIODevice::ReadOnly)) Raise<EFileError>("Cannot read the update file " + FileName);
    lines = SplitTextLines(in.read(4 << 20).toStdString(), &utf16, &bom);
  }
  // An equal version also stops here, so a second run with the same version adds no second entry.
  if (CompareVersions(Version, ReadVersionLine(lines)) <= 0) return false;
  lines.insert(lines.begin(), Version + "\t" + Stamp);
  QString text;
  for (const std::string& l : lines) text += QString::fromStdString(l) + "\r\n";
  QByteArray out;
  // UTF-16 goes out little-endian, whichever order was read; the size counts 16-bit units, hence
  // the doubling.
  if (utf16) {
    out = "\xFF\xFE";
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  } else {
    out = (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
  }
  // Replaced whole and never through a link planted at its name or on the way to it.
  int error = 0;
  if (!ForcePrivateFolders(QFileInfo(name).absolutePath().toStdString(), error) ||
      ReplaceFileAtomically(FileName, std::string_view(out.constData(), size_t(out.size())), nullptr, {},
                            faDocument) != 0)
    Raise<EFileError>("Cannot write the update file " + FileName);
  return true;
}

}  // namespace zel
