// Filling file clusters by naming scheme, and the DVD file-name helpers.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "foundation/file_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/file_cluster.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

using namespace streams_internal;

namespace {
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Two decimal digits at pos, or -1.
int TwoDigits(std::string_view s, size_t pos) {
  if (s.size() < pos + 2 || !IsDigit(s[pos]) || !IsDigit(s[pos + 1])) return -1;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

std::string TitleVobName(int32_t titleSet, int32_t part) {
  return fmt::format("VTS_{:02d}_{}.VOB", titleSet, part);
}

// Two digits are all the name format holds; 100 would lengthen the name and move the part digit
// away from index 7, where the builders look for it.
void CheckTitleSet(int32_t titleSet) {
  if (titleSet < 0 || titleSet > 99)
    Raise<EStreamError>(fmt::format("Invalid title set number {}", titleSet));
}

// The older part names: the extension less its last two characters, then two digits
// ("rec.iso" gives "rec.i00", "rec.ts" gives "rec.00").
std::string LegacySpannedPartName(std::string_view BaseName, int32_t k) {
  std::string p = ExtractFileExtAny(BaseName);
  p = p.size() > 2 ? p.substr(0, p.size() - 2) : std::string();
  if (p.empty()) p = ".";
  return ChangeFileExtAny(BaseName, fmt::format("{}{:02d}", p, k));
}
}  // namespace

// Puts the number between stem and extension, so part 0 of "rec.iso" is "rec00.iso". The base file
// has no number of its own, which makes k = 0 the second file of a spanned image.
std::string SpannedPartName(std::string_view BaseName, int32_t k) {
  const std::string ext = ExtractFileExtAny(BaseName);
  return ChangeFileExtAny(BaseName, "") + fmt::format("{:02d}", k) + ext;
}

std::string VobFileName(int32_t TitleSet, bool Menu) {
  CheckTitleSet(TitleSet);
  if (TitleSet == 0) return "VIDEO_TS.VOB";
  return TitleVobName(TitleSet, Menu ? 0 : 1);
}

// Looks at the first 12 characters of the bare, upper-cased name, so a longer name such as
// "VIDEO_TS.IFO;1" passes too. Unlike ParseVobName, it accepts title set 00.
bool IsDvdFileName(std::string_view FileName) {
  const std::string name = AsciiUpperCase(ExtractFileNameAny(FileName));
  if (name.size() < 12) return false;
  const std::string_view n(name);
  const bool videoTs = n.substr(0, 8) == "VIDEO_TS";
  const bool titleSet = n.substr(0, 4) == "VTS_" && TwoDigits(n, 4) >= 0 && n[6] == '_' && IsDigit(n[7]);
  if (!videoTs && !titleSet) return false;
  if (n[8] != '.') return false;
  const std::string_view ext = n.substr(9, 3);
  return ext == "VOB" || ext == "IFO" || ext == "BUP";
}

// Splits a name of exactly 12 characters: "vts_03_2.vob" gives set 3 and index 2, "VIDEO_TS.VOB"
// gives 0 and 0. The outputs are written only on success, so on false the caller's values stand.
bool ParseVobName(std::string_view FileName, int32_t& TitleSet, int32_t& Index) {
  const std::string name = AsciiUpperCase(ExtractFileNameAny(FileName));
  if (name.size() != 12) return false;
  const std::string_view n(name);
  if (n.substr(0, 8) == "VIDEO_TS") {
    TitleSet = 0;
    Index = 0;
    return true;
  }
  if (n.substr(0, 4) != "VTS_" || n[6] != '_') return false;
  const int ts = TwoDigits(n, 4);
  if (ts < 1 || !IsDigit(n[7])) return false;
  TitleSet = ts;
  Index = n[7] - '0';
  return true;
}

// ---- schemes ----

void TFileCluster::BuildSingleFileCluster(const std::string& aFile) {
  const std::string folder = ExtractHostFolder(aFile);
  if (!folder.empty()) SetPath(folder);
  AddFileAtom(aFile, 0);
}

// The order of the list becomes the order of the members. Missing files are passed over without an
// error and don't count towards the limit.
void TFileCluster::BuildMultiFileCluster(const std::vector<std::string>& FileList) {
  Clear();
  for (const auto& f : FileList) {
    if (Count() >= MAX_CLUSTER_MEMBERS) break;
    if (LongFileExists(f)) AddFileAtom(f, 0);
  }
}

// Picks the scheme from the lower-cased extension. An existing AVI file is taken alone, with no
// search for numbered segments; an AVI name that isn't on disk goes to the segment scheme.
void TFileCluster::BuildCluster(const std::string& FirstFile) {
  const std::string folder = ExtractHostFolder(FirstFile);
  if (!folder.empty()) SetPath(folder);
  const std::string ext = AsciiLowerCase(ExtractFileExtAny(FirstFile));
  if (ext == ".vob") {
    BuildVobReaderCluster(FirstFile, nullptr);
  } else if (ext == ".avi" && LongFileExists(FirstFile)) {
    AddFileAtom(FirstFile, 0);
  } else {
    BuildTsReaderCluster(FirstFile);
  }
}

// Adds the first file without checking that it exists, then tries two numbering schemes. Each
// probes rising numbers and stops at the first gap, so segments beyond a missing one are left out.
void TFileCluster::BuildTsReaderCluster(const std::string& FirstFile) {
  Clear();
  const std::string D = ExtractHostFolder(FirstFile);
  const std::string N = ExtractHostFileName(FirstFile);
  const std::string B = ChangeFileExtAny(N, "");
  AddFileAtom(FirstFile, 0);

  // "rec.ts" or "rec.001" continues with "rec.001" (or "rec.002") ... up to "rec.998".
  const std::string S = LongFileExists(D + fmt::format("{}.{:03d}", B, 1)) ? B : N;
  int first = 1;
  // S equals B when "rec.001" exists. For a first file "rec.007" the extension then moves the
  // start to 8, so that file isn't added twice. If S kept the full name, the search is for
  // "rec.ts.001" and counts from 1.
  if (S == B) {
    const std::string ext = ExtractFileExtAny(N);
    if (ext.size() == 4 && IsDigit(ext[1]) && IsDigit(ext[2]) && IsDigit(ext[3]))
      first = std::atoi(ext.c_str() + 1) + 1;  // the first file is itself a segment
  }
  for (int i = first; i < 999 && Count() < MAX_CLUSTER_MEMBERS; ++i) {
    const std::string f = D + fmt::format("{}.{:03d}", S, i);
    if (!LongFileExists(f)) break;
    AddFileAtom(f, 0);
  }
  if (Count() > 1) return;

  // "rec.001.ts" continues with "rec.002.ts" ...
  const std::string E = ExtractFileExtAny(N);
  std::string R = ChangeFileExtAny(N, "");
  size_t k = 0;
  while (k < R.size() && IsDigit(R[R.size() - 1 - k])) ++k;
  // The number must follow a dot and have a name before it: "rec.001.ts" has k = 3 and goes on,
  // "rec001.ts" and "001.ts" stop here.
  if (k == 0 || k >= R.size() || R[R.size() - 1 - k] != '.') return;
  const std::string digits = R.substr(R.size() - k);
  int64_t n = 0;
  if (k <= 18) n = std::strtoll(digits.c_str(), nullptr, 10);
  R.resize(R.size() - k - 1);
  for (int64_t m = n + 1; Count() < MAX_CLUSTER_MEMBERS; ++m) {
    // k is a minimum width, so the first file's padding is kept and the number can still outgrow
    // it: "rec.009.ts" leads to "rec.010.ts", "rec.9.ts" to "rec.10.ts".
    const std::string f = D + fmt::format("{}.{:0{}d}{}", R, m, k, E);
    if (!LongFileExists(f)) break;
    AddFileAtom(f, 0);
  }
}

// Reads from the volume if FileSystem has a root that isn't empty, otherwise from host files. Both
// branches follow one rule: part 0 and names without a part digit stand alone, while higher parts
// run on to 9 or to the first one missing.
void TFileCluster::BuildVobReaderCluster(const std::string& FirstFile,
                                         const std::shared_ptr<IFileSystem>& FileSystem) {
  Clear();
  std::shared_ptr<IFolderEntry> root = FileSystem ? FileSystem->GetRoot() : nullptr;
  const bool inVolume = root && !root->GetEmpty();
  std::string N = inVolume ? ExtractFileNameAny(FirstFile) : ExtractHostFileName(FirstFile);
  // Index 7 holds the part digit: "VTS_01_3.VOB" gives 3, so parts 1 and 2 are left out.
  const int i = SameTextAscii(N, "VIDEO_TS.VOB") ? 0 : (N.size() >= 8 && IsDigit(N[7]) ? N[7] - '0' : -1);

  if (inVolume) {
    std::string F = ExcludeTrailingDelimiter(ExtractFolderAny(FirstFile));
    if (F.empty() || F == "\\" || F == "/") F = "\\VIDEO_TS";
    const std::shared_ptr<IFolderEntry> folder = FileSystem->FindMediaPath(F);
    if (!folder) return;
    if (i <= 0) {
      AddInterfacedFileAtom(folder->FindFileInFolder(N), 0);
      return;
    }
    for (int d = i; d <= 9; ++d) {
      N[7] = static_cast<char>('0' + d);
      const std::shared_ptr<IFileEntry> e = folder->FindFileInFolder(N);
      if (!e) break;
      AddInterfacedFileAtom(e, 0);
    }
    return;
  }

  // A bare name lies in the cluster's own folder.
  std::string folder = ExtractHostFolder(FirstFile);
  // Read after Clear(), which therefore has to leave the path alone: callers that pass a name from
  // VobFileName set the path beforehand.
  if (folder.empty()) folder = Path();
  if (i <= 0) {
    const std::string found = ResolveInFolder(folder, N);
    // When the search finds nothing, the plain name is added all the same, so there is a member to
    // name when opening fails. In the loop below, a missing first part leaves the cluster empty
    // instead.
    AddFileAtom(found.empty() ? folder + N : found, 0);
    return;
  }
  for (int d = i; d <= 9; ++d) {
    N[7] = static_cast<char>('0' + d);
    const std::string found = ResolveInFolder(folder, N);
    if (found.empty()) break;
    AddFileAtom(found, 0);
  }
}

// Any file of the set will do: "VTS_02_3.VOB" and "VTS_02_0.IFO" both give set 2, read from part 1
// unless Menu is set. Only files that are found become members.
void TFileCluster::BuildVobSetReaderCluster(const std::string& FileSet, bool Menu) {
  Clear();
  const std::string D = ExtractHostFolder(FileSet);
  const std::string N = ExtractHostFileName(FileSet);
  // A name without digits at index 4 gives -1, which becomes 0 and takes the first branch below:
  // "VIDEO_TS.IFO" leads to "VIDEO_TS.VOB".
  const int T = std::max(TwoDigits(N, 4), 0);
  const auto add = [&](const std::string& name) {
    const std::string found = ResolveInFolder(D, name);
    if (!found.empty()) AddFileAtom(found, 0);
    return !found.empty();
  };
  if (T == 0) {
    add(ChangeFileExtAny(N, ".VOB"));
  } else if (Menu) {
    add(TitleVobName(T, 0));
  } else {
    for (int d = 1; d <= 9 && add(TitleVobName(T, d)); ++d) {
    }
  }
}

void TFileCluster::BuildVobWriterCluster(int32_t TitleSet_Number, bool Menu) {
  CheckTitleSet(TitleSet_Number);
  Clear();
  const std::string path = Path();
  // Title set 0 is the video manager: it has only its menu VOB.
  if (TitleSet_Number == 0) {
    AddFileAtom(path + "VIDEO_TS.VOB", VOB_FILE_SIZE_LIMIT);
  } else if (Menu) {
    AddFileAtom(path + TitleVobName(TitleSet_Number, 0), VOB_FILE_SIZE_LIMIT);
  } else {
    // All nine parts are entered in advance, filled or not. The read-write stream moves to the
    // next when a part's room is used up, and opens it when needed.
    for (int d = 1; d <= 9; ++d) AddFileAtom(path + TitleVobName(TitleSet_Number, d), VOB_FILE_SIZE_LIMIT);
  }
}

// Only the set and the menu choice come from the name: "VTS_02_5.VOB" prepares parts 1 to 9 of set
// 2, not part 5 onwards. Other names become a single file.
void TFileCluster::BuildVobWriterCluster(const std::string& vob_name) {
  int32_t ts = 0, index = 0;
  if (!ParseVobName(vob_name, ts, index)) {
    BuildSingleFileCluster(vob_name);
    return;
  }
  const std::string folder = ExtractHostFolder(vob_name);
  if (!folder.empty()) SetPath(folder);
  BuildVobWriterCluster(ts, ts == 0 || index == 0);
}

// Three parts of "rec.iso" are "rec.iso", "rec00.iso" and "rec01.iso", all with the same size
// limit. The most is 101, the base plus numbers 00 to 99. Clear() runs before the checks, so a
// raise leaves the cluster empty.
void TFileCluster::BuildSpannedWriterFileCluster(const std::string& BaseName, int32_t FileCount,
                                                 int64_t BaseSize) {
  Clear();
  if (FileCount < 1) return;
  if (FileCount > 101) Raise<EStreamError>(fmt::format("Too many parts for a spanned image: {}", FileCount));
  if (BaseSize <= 0) Raise<EStreamError>(fmt::format("Invalid part size {}", BaseSize));
  const std::string path = Path();
  AddFileAtom(path + BaseName, BaseSize);
  for (int32_t k = 0; k < FileCount - 1; ++k) AddFileAtom(path + SpannedPartName(BaseName, k), BaseSize);
}

void TFileCluster::BuildSpannedReaderFileCluster(const std::string& BaseName) {
  Clear();
  const std::string path = Path();
  if (!LongFileExists(path + BaseName)) return;
  AddFileAtom(path + BaseName, 0);
  // The older names are tried only if the newer ones gave no part, so one cluster never mixes the
  // two.
  for (const auto scheme : {SpannedPartName, LegacySpannedPartName}) {
    for (int32_t k = 0; k < 100; ++k) {
      const std::string f = path + scheme(BaseName, k);
      if (!LongFileExists(f)) break;
      AddFileAtom(f, 0);
    }
    if (Count() > 1) break;
  }
}

// ---- creating clusters ----

namespace {
std::unique_ptr<TFileCluster> InFolderOf(const std::string& file) {
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(ExtractHostFolder(file));
  return c;
}
}  // namespace

std::unique_ptr<TFileCluster> TFileCluster::CreateCluster(const std::string& FirstFile) {
  auto c = InFolderOf(FirstFile);
  c->BuildCluster(FirstFile);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateTsCluster(const std::string& FirstFile) {
  auto c = InFolderOf(FirstFile);
  c->BuildTsReaderCluster(FirstFile);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(const std::vector<std::string>& FileList) {
  auto c = InFolderOf(FileList.empty() ? std::string() : FileList.front());
  c->BuildMultiFileCluster(FileList);
  return c;
}

// Splits at semicolons, trims each piece and drops a quote from either end. Empty pieces vanish,
// so "a.ts; ;b.ts" gives two names.
std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(const std::string& FileList) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= FileList.size()) {
    size_t end = FileList.find(';', start);
    if (end == std::string::npos) end = FileList.size();
    std::string part(Trim(std::string_view(FileList).substr(start, end - start)));
    if (!part.empty() && part.front() == '"') part.erase(0, 1);
    // Tested for empty again, because a piece that was a single quote has nothing left by now.
    if (!part.empty() && part.back() == '"') part.pop_back();
    if (!part.empty()) names.push_back(std::move(part));
    start = end + 1;
  }
  return CreateMultifileCluster(names);
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::string& FirstFile) {
  auto c = InFolderOf(FirstFile);
  c->BuildVobReaderCluster(FirstFile, nullptr);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::shared_ptr<IFileSystem>& FileSystem,
                                                             const std::string& FirstFile) {
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(ExtractFolderAny(FirstFile));
  c->BuildVobReaderCluster(FirstFile, FileSystem);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::string& Path, int32_t Ts_Num,
                                                             bool Menu_VOB) {
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(Path);
  c->BuildVobReaderCluster(VobFileName(Ts_Num, Menu_VOB), nullptr);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(const std::shared_ptr<IFileSystem>& FileSystem,
                                                             int32_t Ts_Num, bool Menu_VOB) {
  auto c = std::make_unique<TFileCluster>();
  const std::string prefix = FileSystem ? FileSystem->GetFileAccessPrefix() : std::string();
  // Host prefixes keep "/", volume paths use "\".
  const char delim = prefix.find('/') != std::string::npos ? '/' : '\\';
  std::string path = prefix;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += delim;
  // The prefix "/mnt/dvd" gives "/mnt/dvd/VIDEO_TS/", an empty one "\VIDEO_TS\". The builder uses
  // this path when it falls back to host files; in a volume, the bare name sends it to
  // "\VIDEO_TS".
  c->FPath = path + "VIDEO_TS" + delim;
  c->BuildVobReaderCluster(VobFileName(Ts_Num, Menu_VOB), FileSystem);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobSetReaderCluster(const std::string& Onefile, bool Menu) {
  auto c = InFolderOf(Onefile);
  c->BuildVobSetReaderCluster(Onefile, Menu);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobWriterCluster(const std::string& Path,
                                                                   int32_t TitleSet_Number, bool Menu) {
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(Path);
  c->BuildVobWriterCluster(TitleSet_Number, Menu);
  return c;
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::CreateSpannedReaderStream(
    const std::string& BaseFile) {
  auto c = InFolderOf(BaseFile);
  c->BuildSpannedReaderFileCluster(ExtractHostFileName(BaseFile));
  if (c->Count() == 0) Raise<EStreamError>(fmt::format("File \"{}\" missing or modified", BaseFile));
  return std::make_unique<TFileClusterReadOnlyStream>(Owning(std::move(c)));
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::CreateSpannedWriterStream(const std::string& BaseFile,
                                                                              int64_t total_size) {
  if (total_size < 0) Raise<EStreamError>(fmt::format("Invalid image size {}", total_size));
  // Adding 1 to the rounded-down quotient gives at least one part, and a spare for an exact
  // multiple: twice SPANNED_PART_SIZE gives 3. The count stays in 64 bits until the check has
  // bounded it.
  const int64_t count = total_size / SPANNED_PART_SIZE + 1;
  if (count > 101) Raise<EStreamError>(fmt::format("Too many parts for a spanned image: {}", count));
  auto c = InFolderOf(BaseFile);
  const std::string base = ExtractHostFileName(BaseFile);
  c->BuildSpannedWriterFileCluster(base, static_cast<int32_t>(count), SPANNED_PART_SIZE);
  // An image written over an older one must not keep any of its bytes.
  for (auto& a : c->FItems) {
    const std::string name = a->GetFileName();
    if (LongFileExists(name)) {
      TZelFileStream emptied(name, false, FILE_ACCESS_WRITE, TFileDisposition::fdTruncateExisting);
      if (!emptied.Opened())
        Raise<EStreamError>(
            fmt::format("Cannot empty file \"{}\": {}", name, ErrnoText(emptied.OpenError())));
    }
    // The recorded sizes go back to zero with the files, since the read-write stream works out its
    // size and starting position from them and would otherwise begin after the old data.
    a->FFileSize = 0;
    a->FMaxFileSize = a->FOriginalSizeLimit;
  }
  c->Layout();
  // Further parts of an older, larger image would be read back as if they belonged to this one.
  const std::string path = c->Path();
  for (const auto scheme : {SpannedPartName, LegacySpannedPartName}) {
    // The new image uses numbers 0 to count - 2, so with 3 parts the search starts at "rec02.iso".
    // The older names are searched from 0, because after a one-part image the reader would go on
    // to them. Stopping at the first gap is enough: the reader stops there too.
    for (int32_t k = scheme == SpannedPartName ? static_cast<int32_t>(count) - 1 : 0; k < 100; ++k) {
      const std::string stale = path + scheme(base, k);
      if (!LongFileExists(stale)) break;
      if (std::remove(stale.c_str()) == 0)
        AddLogFormatted(LK_INFO, "Removed stale part \"%s\"", {stale});
    }
  }
  return std::make_unique<TFileClusterRWStream>(Owning(std::move(c)));
}

}  // namespace zel
