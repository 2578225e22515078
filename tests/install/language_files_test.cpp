// The language files of the share folder: the English reference is what "/co" writes, each
// translation gives every text of it with the same placeholders and markup, and the settings
// window offers the translations and shows the one chosen, on windows open and opened later.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <algorithm>
#include <cctype>
#include <map>
#include <ranges>
#include <regex>
#include <set>

#include "foundation/localiser.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/stored_string.h"
#include "foundation/string_parser.h"
#include "installed_player.h"
#include "platform/qt/qt_localisable_component.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/player_localiser.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "player/windows/frm_settings.h"
#include "player/windows/locale_list_box.h"
#include "widgets/generic_dialog.h"
#include "widgets/zel_dialog_manager.h"
#include "install_test_app.h"

namespace zel::test {
namespace {

fs::path LangFolder() {
  return fs::path(ZEL_SOURCE_DIR) / "share/zel-media-player/Lang";
}

// The lines of a language file as UTF-8, without the keys that name the moment of writing and
// the program's version.
std::vector<std::string> StableLines(const fs::path& file) {
  const std::string text = TMemIniFile(file.string()).GetText();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("save_date=", 0) == 0 || line.rfind("save_date_locale=", 0) == 0 ||
        line.rfind("exe_rev=", 0) == 0)
      continue;
    lines.push_back(line);
  }
  return lines;
}

TEST(ShippedLanguages, TheEnglishReferenceIsWhatCoWrites) {
  const fs::path shipped = LangFolder() / "Qar_original.ini";
  // UTF-16 little-endian with its byte-order mark, as the player writes and reads it.
  ASSERT_EQ(ReadText(shipped).substr(0, 2), "\xFF\xFE");
  TPlayer player = StartHeld((BuildTree() / "app/zel-media-player").string(), {"/co"});
  ASSERT_NE(player.pid, -1);
  const int status = CloseAndWait(player);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const fs::path written = DataFolder() / "Lang/Qar_original.ini";
  ASSERT_TRUE(fs::exists(written));
  struct stat st {};
  ASSERT_EQ(stat(written.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder /co writes to is the user's alone";

  const std::vector<std::string> expected = StableLines(written), actual = StableLines(shipped);
  const std::string renew = "the windows' texts changed: copy " + written.string() + " to " +
                            shipped.string() + " and translate the new texts";
  for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
    ASSERT_EQ(actual[i], expected[i]) << "line " << i + 1 << "; " << renew;
  EXPECT_EQ(actual.size(), expected.size()) << renew;
}

// What a translation must keep of its English text: format specifiers in order, named
// template fields, accelerator marks and markup tags.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex token("%[-0-9.:*]*[A-Za-z]|%%|\\{[A-Za-z0-9_]+\\}|&[^&]|&&|<[^>]*>");
  for (std::sregex_iterator i(text.begin(), text.end(), token), end; i != end; ++i) {
    const std::string t = i->str();
    found.push_back(t[0] == '&' && t != "&&" ? "&" : t);
  }
  return found;
}

struct TTranslation {
  const char* File;
  uint32_t LCID;
  const char* OwnName;
};

TEST(ShippedLanguages, EachTranslationGivesEveryTextOfTheReferenceWithItsPlaceholders) {
  for (const TTranslation& t : {TTranslation{"Qar_France.ini", 1036, "Français (France)"},
                                TTranslation{"Qar_Germany.ini", 1031, "Deutsch (Deutschland)"}}) {
    SCOPED_TRACE(t.File);
    TLocaliser localiser;
    ASSERT_TRUE(localiser.load_original((LangFolder() / "Qar_original.ini").string()));
    const fs::path path = LangFolder() / t.File;
    TLocale_file file(&localiser);
    ASSERT_TRUE(file.Load(path.string()));
    EXPECT_EQ(file.FLCID, t.LCID);
    EXPECT_EQ(file.Flocalised_language_name, t.OwnName);
    ASSERT_TRUE(localiser.apply_translation_file(file));

    // Every text with words in it is translated and in use: the revision it was made for is
    // the English text's, and its format letters are the same.
    int texts = 0;
    auto check = [&](const TStored_string& s, const std::string& key) {
      if (s.Getoriginal().empty()) return;
      ++texts;
      EXPECT_EQ(s.status(), STS_UP_TO_DATE) << key;
      EXPECT_FALSE(s.locale().empty()) << key;
      EXPECT_EQ(Placeholders(s.locale()), Placeholders(s.Getoriginal())) << key << ": " << s.locale();
    };
    for (int i = 0; i < localiser.in_code().Count(); ++i)
      check(*localiser.in_code().Item(i), localiser.in_code().Item(i)->Getoriginal());
    for (int i = 0; i < localiser.in_comps().Count(); ++i)
      check(*localiser.in_comps().Item(i), localiser.in_comps().Item(i)->StringForSorting());
    EXPECT_GT(texts, 100);

    EXPECT_GT(localiser.in_code().Count(), 300) << "the texts set from code are in the reference";

    // Nothing stale: every text the file names is the reference's, a control with the same
    // English text; and each text of the reference is there once.
    const TMemIniFile ini(path.string());
    auto withWords = [](const auto& strings) {
      int n = 0;
      for (int i = 0; i < strings.Count(); ++i) n += !strings.Item(i)->Getoriginal().empty();
      return n;
    };
    const int codeCount = ini.ReadInteger("Global", "Tin_code_string_count", -1);
    const int compCount = ini.ReadInteger("Global", "Tin_comp_string_count", -1);
    EXPECT_EQ(codeCount, withWords(localiser.in_code()));
    EXPECT_EQ(compCount, withWords(localiser.in_comps()));
    EXPECT_EQ(codeCount + compCount, texts);
    std::set<std::string> seen;
    for (int i = 0; i < codeCount; ++i) {
      char section[16];
      std::snprintf(section, sizeof section, "%04X_INCODE", i);
      const std::string original = UnquoteString(ini.ReadString(section, "original", ""));
      EXPECT_NE(localiser.in_code().Find(original), nullptr) << section << " translates " << original;
      EXPECT_TRUE(seen.insert("code:" + original).second) << original << " twice";
    }
    for (int i = 0; i < compCount; ++i) {
      char section[16];
      std::snprintf(section, sizeof section, "%04X_INCOMP", i);
      const std::string control = ini.ReadString(section, "control", "");
      const TStored_string* s = localiser.in_comps().Find(control);
      ASSERT_NE(s, nullptr) << section << " names " << control;
      EXPECT_EQ(UnquoteString(ini.ReadString(section, "original", "")), s->Getoriginal()) << control;
      EXPECT_TRUE(seen.insert("comp:" + control).second) << control << " twice";
    }
  }
}

// A string literal of a source, unescaped, outside comments; pieces written side by side
// ("a" "b") are one.
struct TLiteral {
  size_t Begin, End;  // from its first opening quote to past its last closing one
  std::string Text;
};

// From an opening quote to its closing one.
size_t SkipQuoted(std::string_view s, size_t i) {
  const char q = s[i];
  for (++i; i < s.size() && s[i] != q; ++i)
    if (s[i] == '\\') ++i;
  return std::min(i, s.size() - 1);
}

std::vector<TLiteral> Literals(std::string_view code) {
  std::vector<TLiteral> found;
  bool adjacent = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (code.substr(i, 2) == "//" || code.substr(i, 2) == "/*") {
      const size_t end = code.find(code[i + 1] == '/' ? "\n" : "*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + (code[i + 1] == '/' ? 0 : 1);
      continue;
    }
    if (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(code[i - 1])))) {
      i = SkipQuoted(code, i);  // a character, not a digit separator
      adjacent = false;
      continue;
    }
    if (c != '"') {
      if (!std::isspace(static_cast<unsigned char>(c))) adjacent = false;
      continue;
    }
    if (i > 0 && code[i - 1] == 'R') {  // a raw literal: R"delimiter( ... )delimiter"
      const size_t open = code.find('(', i);
      const std::string close = ")" + std::string(code.substr(i + 1, open - i - 1)) + "\"";
      const size_t end = open == std::string_view::npos ? open : code.find(close, open);
      if (end == std::string_view::npos) break;
      found.push_back({i, end + close.size(), std::string(code.substr(open + 1, end - open - 1))});
      adjacent = false;
      i = end + close.size() - 1;
      continue;
    }
    const size_t close = SkipQuoted(code, i);
    std::string text;
    for (size_t k = i + 1; k < close; ++k) {
      if (code[k] != '\\') {
        text += code[k];
        continue;
      }
      const char e = code[++k];
      text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    if (adjacent) {
      found.back().Text += text;
      found.back().End = close + 1;
    } else {
      found.push_back({i, close + 1, std::move(text)});
    }
    adjacent = true;
    i = close;
  }
  return found;
}

// A text of our code that reaches the screen or the log through the localiser, as the source
// writes it: the literals handed to a translating call (and to the files' own helpers that
// translate), and the text of a log line of a kind the log window and file show, which the
// log translates.
struct TCodeText {
  std::string Where;               // file:line
  std::vector<std::string> Texts;  // its literal texts (both of a ternary; adjacent pieces are one)
  bool Joined = false;             // a log line's words joined to values outside a format
};

std::vector<TCodeText> CodeTexts(const std::string& text, const std::string& file) {
  static const std::regex call(
      "\\b(TranslateInCodeString|TranslateNamed|Tr|FillTemplate|LogItem|AddLog|AddLogFormatted|AddLogComposed|"
      "AddLogMessage)\\s*\\(");
  static const std::set<std::string> shown{"LK_VERBOSE", "LK_INFO",  "LK_IMPORTANT", "LK_HINT",
                                           "LK_WARNING", "LK_ERROR", "LK_CRITICAL"};
  // The literals of an argument, and what it has besides them.
  auto literals = [](const std::string& arg, std::string& outside) {
    std::vector<std::string> found;
    size_t from = 0;
    for (TLiteral& l : Literals(arg)) {
      outside += arg.substr(from, l.Begin - from);
      from = l.End;
      found.push_back(std::move(l.Text));
    }
    outside += arg.substr(std::min(from, arg.size()));
    return found;
  };
  auto kindName = [](std::string a) {
    a = std::regex_replace(a, std::regex("^\\s+|\\s+$"), "");
    return a.rfind("zel::", 0) == 0 ? a.substr(5) : a;
  };
  std::vector<TCodeText> found;
  for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
    // The arguments, split at the commas outside brackets and literals.
    std::vector<std::string> args(1);
    int depth = 1;
    for (size_t i = size_t(m->position() + m->length()); i < text.size() && depth > 0; ++i) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        const size_t close = SkipQuoted(text, i);
        args.back() += text.substr(i, close - i + 1);
        i = close;
        continue;
      }
      if (c == '(' || c == '{' || c == '[') ++depth;
      if (c == ')' || c == '}' || c == ']') --depth;
      if (depth == 0) break;
      if (depth == 1 && c == ',')
        args.emplace_back();
      else
        args.back() += c;
    }
    TCodeText entry{file + ":" + std::to_string(std::count(text.begin(), text.begin() + m->position(), '\n') + 1)};
    std::string outside;
    if (m->str(1).rfind("AddLog", 0) == 0) {
      // The kind comes first, or second after a sender; a kind handed in by the caller is left out.
      size_t kind = 0;
      while (kind < args.size() && kind < 2 && kindName(args[kind]).rfind("LK_", 0) != 0) ++kind;
      if (kind + 1 >= args.size() || !shown.count(kindName(args[kind]))) continue;
      entry.Texts = literals(args[kind + 1], outside);
      if (entry.Texts.empty()) continue;  // a text made elsewhere
      entry.Joined = outside.find('+') != std::string::npos || outside.find("format") != std::string::npos ||
                     outside.find("Format") != std::string::npos;
    } else {
      // The named templates' values follow their text; the other calls' literals are all texts.
      for (size_t a = 0; a < (m->str(1) == "TranslateNamed" ? std::min<size_t>(1, args.size()) : args.size()); ++a)
        for (std::string& t : literals(args[a], outside)) entry.Texts.push_back(std::move(t));
      if (entry.Texts.empty()) continue;  // a declaration of the helper, or a text made elsewhere
    }
    found.push_back(std::move(entry));
  }
  return found;
}

// The table of in-code texts and the code are one list. Every text of our code that the
// localiser or the log translates, in the player, its start and the libraries below them alike,
// has its entry in the table, which "/co" writes into the reference (the tests above hold the
// reference to what "/co" writes and each shipped language to the reference); and every entry
// of the table is such a text, once. A log line gives its values apart, in a format or a named
// template, as words joined to values are never translated.
//
// What stays English is the reason a file did not open, the value of our translated line
// "Error while playing file: {FileName} - {Reason}" (and of the playlist item's hint): FFmpeg's
// words on the file and its error texts, an exception's message, the media layer's few words
// beside them ("the file is empty", "no stream"), and the lines our own AVI demultiplexer and
// PGS and DVD subtitle decoders write into FFmpeg's log with av_log_fmt, as FFmpeg's
// demultiplexers and decoders do ("truncated AVI: the file ends inside its header (300 of
// 508370 bytes)"). FFmpeg's own words have no translation, and the log takes each line of
// FFmpeg's log as FFmpeg formatted it, values and context in it, so no English text is left
// for the localiser to look up; the reasons of our code are kept in the same language as
// FFmpeg's beside them. The scanner leaves these out: they reach no translating call.
TEST(ShippedLanguages, TheTableOfInCodeTextsHoldsEveryTextOfOurCodeAndNoOther) {
  // Texts with no words to translate outside format specifiers and named fields: "%s" is a
  // message made and translated by the caller, or a library's own; "%s: %s" a file and what
  // went wrong with it.
  static const std::regex fields("%[-0-9.:*]*[A-Za-z]|\\{[A-Za-z0-9_, ]+\\}");
  auto hasWords = [](const std::string& t) {
    const std::string rest = std::regex_replace(t, fields, "");
    return std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalpha(c); });
  };
  // The scanner: a ternary, adjacent pieces, an escaped quote, a named template's values, a
  // sender before the kind, a joined text, a kind the caller hands in, a kind not shown.
  {
    const auto found = CodeTexts(
        "x = Tr(a ? \"One\" : \"Two\"); y = TranslateNamed(\"{u}A \\\"b\\\" \"\n  \"{u}\", {\"v\"});\n"
        "AddLog(this, LK_INFO, \"A \\\"%s\\\" \"\n \"b\", {x}); AddLogComposed(zel::LK_ERROR, d ? \"{f}C {f}\" : "
        "\"{f}D\", {p});\nAddLogMessage(LK_WARNING, \"E \" + x); AddLogMessage(LK_DBG_1, \"F\"); "
        "AddLogFormatted(kind, \"G\", {});\nAddLogMessage(LK_ERROR, fmt::format(\"H {}\", v));",
        "f.cpp");
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0].Texts, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(found[1].Texts, (std::vector<std::string>{"{u}A \"b\" {u}"}));
    EXPECT_EQ(found[2].Texts, (std::vector<std::string>{"A \"%s\" b"}));
    EXPECT_EQ(found[2].Where, "f.cpp:3");
    EXPECT_FALSE(found[2].Joined);
    EXPECT_EQ(found[3].Texts, (std::vector<std::string>{"{f}C {f}", "{f}D"}));
    EXPECT_FALSE(found[3].Joined);
    EXPECT_EQ(found[4].Where, "f.cpp:5");
    EXPECT_TRUE(found[4].Joined);
    EXPECT_EQ(found[5].Texts, (std::vector<std::string>{"H {}"}));
    EXPECT_TRUE(found[5].Joined);
  }
  // The literals of a file: pieces side by side over a line and a comment, escapes, a quote as
  // a character, a digit separator, a comment's quotes and a raw literal's.
  {
    std::vector<std::string> texts;
    for (const TLiteral& l :
         Literals("a = \"A \\\"b\\\"\\n\" // \"no\"\n  \"c\"; x = '\"'; n = 1'000; /* \"no\" */\n"
                  "r = R\"x(a \"q\" // )x\"; t = \"d\";"))
      texts.push_back(l.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A \"b\"\nc", "a \"q\" // ", "d"}));
  }

  App();
  TLocaliser table;  // the in-code texts "/co" writes
  AddPlayerInCodeStrings(table);
  const std::string tableFile = "src/player/main_window/player_in_code_texts.cpp";
  std::set<std::string> used;  // the texts of the code: its calls' and its other literals
  int calls = 0, texts = 0, faults = 0;
  for (const char* top : {"src", "app"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(ZEL_SOURCE_DIR) / top)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string where = fs::relative(e.path(), ZEL_SOURCE_DIR).string();
      const std::string code = ReadText(e.path());
      // A text the code hands the localiser through a table or a variable of its own.
      if (where != tableFile)
        for (TLiteral& l : Literals(code)) used.insert(std::move(l.Text));
      for (const TCodeText& entry : CodeTexts(code, where)) {
        ++calls;
        if (entry.Joined) {
          ++faults;
          ADD_FAILURE() << entry.Where << " joins the words of a log line to its values (\"" << entry.Texts[0]
                        << "\" ...): make it a format or a named template with the values apart";
          continue;
        }
        for (const std::string& text : entry.Texts) {
          used.insert(text);
          if (!hasWords(text)) continue;
          ++texts;
          if (table.in_code().Find(text)) continue;
          ++faults;
          ADD_FAILURE() << entry.Where << ": \"" << text << "\" has no entry in the table of in-code texts ("
                        << tableFile << "): add it there, write the reference with /co and translate it";
        }
      }
    }
  EXPECT_GT(texts, 300);  // the scanner reads the code's calls

  // Each entry of the table, named by its line there.
  const std::string tableCode = ReadText(fs::path(ZEL_SOURCE_DIR) / tableFile);
  std::map<std::string, std::vector<long>> linesOf;
  for (const TLiteral& l : Literals(tableCode))
    linesOf[l.Text].push_back(std::count(tableCode.begin(), tableCode.begin() + l.Begin, '\n') + 1);
  std::set<std::string> declared;
  std::map<std::string, size_t> seen;
  int entries = 0;
  for (const TInCodeGroup& group : InCodeTextTable()) {
    if (!group.Tag) continue;  // the texts of tables of their own
    for (const std::string& text : group.Texts) {
      ++entries;
      const std::vector<long>& lines = linesOf[text];
      const size_t n = seen[text]++;
      const std::string where = tableFile + ":" + (n < lines.size() ? std::to_string(lines[n]) : "?");
      if (!declared.insert(text).second) {
        ++faults;
        ADD_FAILURE() << where << ": \"" << text << "\" is in the table twice";
      } else if (!used.count(text)) {
        ++faults;
        ADD_FAILURE() << where << ": \"" << text << "\" (" << group.Tag
                      << ") is in no file of the code but the table: remove the entry";
      }
    }
  }
  EXPECT_GT(entries, 300);
  EXPECT_EQ(faults, 0) << texts << " texts in " << calls << " calls, " << entries << " entries in the table";
}

// The code as the compiler reads it for our purpose: comments blanked, and in `bare` the
// insides of literals blanked too, so that their brackets and semicolons count for nothing.
struct TBlankedCode {
  std::string Code;  // comments blanked
  std::string Bare;  // comments and the insides of literals blanked
};

TBlankedCode Blanked(std::string_view code) {
  TBlankedCode out{std::string(code), std::string(code)};
  auto blank = [&](std::string& s, size_t from, size_t to) {
    for (size_t k = from; k < to && k < s.size(); ++k)
      if (s[k] != '\n') s[k] = ' ';
  };
  for (size_t i = 0; i < code.size(); ++i) {
    if (code.substr(i, 2) == "//" || code.substr(i, 2) == "/*") {
      const bool line = code[i + 1] == '/';
      size_t end = code.find(line ? "\n" : "*/", i + 2);
      end = end == std::string_view::npos ? code.size() : end + (line ? 0 : 2);
      blank(out.Code, i, end);
      blank(out.Bare, i, end);
      i = end - 1;
      continue;
    }
    if (code[i] == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(code[i - 1])))) {
      const size_t close = SkipQuoted(code, i);
      blank(out.Bare, i + 1, close);
      i = close;
      continue;
    }
    if (code[i] != '"') continue;
    size_t close;
    if (i > 0 && code[i - 1] == 'R') {
      const size_t open = code.find('(', i);
      const std::string end = ")" + std::string(code.substr(i + 1, open - i - 1)) + "\"";
      const size_t at = open == std::string_view::npos ? open : code.find(end, open);
      close = at == std::string_view::npos ? code.size() - 1 : at + end.size() - 1;
    } else {
      close = SkipQuoted(code, i);
    }
    blank(out.Bare, i + 1, close);
    i = close;
  }
  return out;
}

// The spans of the calls to the functions call names, from the name to the closing bracket.
std::vector<std::pair<size_t, size_t>> CallSpans(const std::string& bare, const std::regex& call) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (std::sregex_iterator m(bare.begin(), bare.end(), call), end; m != end; ++m) {
    size_t i = size_t(m->position() + m->length());
    for (int depth = 1; i < bare.size() && depth > 0; ++i) {
      if (bare[i] == '(') ++depth;
      if (bare[i] == ')') --depth;
    }
    spans.emplace_back(size_t(m->position()), i);
  }
  return spans;
}

bool Inside(const std::vector<std::pair<size_t, size_t>>& spans, size_t at) {
  return std::any_of(spans.begin(), spans.end(),
                     [at](const auto& s) { return s.first <= at && at < s.second; });
}

// Words a user reads: a text's letters outside its markup (a tag, a tag's first or last part
// where a value fills the rest, a character reference) and the fields a caller fills.
bool HasShownWords(const std::string& text) {
  static const std::regex apart(
      "<[A-Za-z/!?][^>]*>|^[^<]*>|<[A-Za-z/][^>]*$|&#?[A-Za-z0-9]+;|%[0-9]+|%[-0-9.:*]*[A-Za-z]|"
      "\\{[A-Za-z0-9_, ]+\\}");
  const std::string rest = std::regex_replace(text, apart, "");
  return std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalpha(c); });
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? std::string()
                                    : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A text of our code that reaches the window in English whatever the language: words written
// into a call that shows them (the info bar, a title, a label or a tool tip, the messages a
// list's load hands the window), or joined to values in a statement that builds rich text (a
// hint, a report). Words inside a translating call are the localiser's; a whole text of the
// table of in-code texts (a message box's line, padded) is translated where it is declared.
// A reason joined outside rich text (an error's, a log's) is not the window's.
struct TShownLiteral {
  std::string Where;  // file:line
  std::string Text;
  bool InRichText;  // joined into rich text, not handed to a showing call
};

std::vector<TShownLiteral> UntranslatedShownTexts(const std::string& text, const std::string& file,
                                                  const std::set<std::string>& tableTexts) {
  static const std::regex translating("\\b(TranslateInCodeString|TranslateNamed|Tr|FillTemplate)\\s*\\(");
  static const std::regex showing(
      "\\b(ShowInfoText|ReportLoadFailure|setText|setToolTip|setWindowTitle|setStatusTip|setPlaceholderText|"
      "showMessage)\\s*\\(|\\bMessages\\s*\\.\\s*(push_back|emplace_back)\\s*\\(");
  static const std::regex tag(
      "</"
      "?(a|b|big|body|br|center|code|div|em|font|h[1-6]|hr|html|i|img|li|nobr|ol|p|pre|qt|s|small|span|"
      "strong|"
      "sub|sup|table|td|th|tr|u|ul)\\b[^>]*>",
      std::regex::icase);
  const TBlankedCode code = Blanked(text);
  const auto translated = CallSpans(code.Bare, translating), shown = CallSpans(code.Bare, showing);
  const std::vector<TLiteral> literals = Literals(code.Code);
  auto before = [&](size_t at) {  // the code's last character before at, blanks skipped
    while (at > 0 && std::isspace(static_cast<unsigned char>(code.Bare[at - 1]))) --at;
    return at == 0 ? std::string_view()
                   : std::string_view(code.Bare).substr(at >= 2 ? at - 2 : 0, at >= 2 ? 2 : 1);
  };
  auto after = [&](size_t at) {
    while (at < code.Bare.size() && std::isspace(static_cast<unsigned char>(code.Bare[at]))) ++at;
    return std::string_view(code.Bare).substr(at, 6);
  };
  std::vector<TShownLiteral> found;
  for (const TLiteral& l : literals) {
    if (!HasShownWords(l.Text) || Inside(translated, l.Begin)) continue;
    const std::string where =
        file + ":" + std::to_string(std::count(text.begin(), text.begin() + l.Begin, '\n') + 1);
    if (Inside(shown, l.Begin)) {
      found.push_back({where, l.Text, false});
      continue;
    }
    // Joined: a "+" (or "+=") before it or after it, or filled by QString::arg.
    const std::string_view b = before(l.Begin), a = after(l.End);
    const bool joined = (!b.empty() && b.back() == '+') || b == "+=" || a.rfind("+", 0) == 0 ||
                        a.rfind(".arg(", 0) == 0 || a.rfind(").arg(", 0) == 0;
    if (!joined || tableTexts.count(Trimmed(l.Text))) continue;
    // The statement it is in, and whether that statement makes rich text.
    const size_t start = code.Bare.find_last_of(";{}", l.Begin);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const size_t to = std::min(code.Bare.find(';', l.End), code.Bare.size());
    const std::string statement = code.Bare.substr(from, to - from);
    bool rich = statement.find("HtmlEscaped") != std::string::npos;
    for (const TLiteral& other : literals)
      rich = rich || (other.Begin >= from && other.Begin < to && std::regex_search(other.Text, tag));
    if (rich) found.push_back({where, l.Text, true});
  }
  return found;
}

// What reaches the window goes through the localiser, whether the code hands it a text whole or
// joins words to values: a text joined in English is shown in English in every language. The
// scanner finds words a showing call gets as they are written, and words joined into rich text.
TEST(ShippedLanguages, NoWordsReachTheWindowJoinedOrInRichTextPastTheLocaliser) {
  // The scanner on a small code: which literals it finds, and which it leaves.
  {
    const std::string code =
        "ShowInfoText(\"Gone: \" + path);\n"                                                     // 1: found
        "ShowInfoText(TranslateInCodeString(\"Gone: \") + p);\n"                                 // 2
        "r.Messages.push_back(SafeFormat(TranslateInCodeString(\"Gone: %s\"), {p}));\n"          // 3
        "r.Messages.emplace_back(\"Not read\");\n"                                               // 4: found
        "details += \"Name: \" + HtmlEscaped(n);\n"                                              // 5: found
        "s = \"<b>\" + HtmlEscaped(n) + \"</b><br>\";\n"                                         // 6
        "s = std::string(a) + \"<a href=\\\"\" + url + \"\\\">\" + t + \"</a>\";\n"              // 7
        "t = \"<B>Length</B> \" + v; // \"<b>No</b>\" + x\n"                                     // 8: found
        "line = \"Please wait.<br>\" + std::string(4, ' ');\n"                                   // 9
        "err = \"cannot read \" + path;\n"                                                       // 10
        "setWindowTitle(app + \": \" + title);\n"                                                // 11
        "q = QStringLiteral(\"<li>%1 &mdash; %2</li>\").arg(a, b);\n"                            // 12
        "q = QStringLiteral(\"<p>By %1</p>\").arg(a);\n"                                         // 13: found
        "h = \"{x}<b>{x}</b>\" + FormatNamed(TranslateInCodeString(\"{x}Size: {x}\"), {v});\n";  // 14
    const auto found = UntranslatedShownTexts(code, "f.cpp", {"Please wait.<br>"});
    std::vector<std::string> where, texts;
    for (const TShownLiteral& f : found) {
      where.push_back(f.Where + (f.InRichText ? " rich" : " shown"));
      texts.push_back(f.Text);
    }
    EXPECT_EQ(where, (std::vector<std::string>{"f.cpp:1 shown", "f.cpp:4 shown", "f.cpp:5 rich",
                                               "f.cpp:8 rich", "f.cpp:13 rich"}));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Gone: ", "Not read", "Name: ", "<B>Length</B> ", "<p>By %1</p>"}));
  }

  App();
  TLocaliser table;
  AddPlayerInCodeStrings(table);
  std::set<std::string> tableTexts;
  for (int i = 0; i < table.in_code().Count(); ++i)
    tableTexts.insert(Trimmed(table.in_code().Item(i)->Getoriginal()));
  // The rooms that make windows: their texts are the ones a user reads.
  for (const char* top : {"src/player", "src/widgets", "src/platform/qt", "src/engine/qt", "app"}) {
    ASSERT_TRUE(fs::is_directory(fs::path(ZEL_SOURCE_DIR) / top)) << top;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(ZEL_SOURCE_DIR) / top)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string where = fs::relative(e.path(), ZEL_SOURCE_DIR).string();
      for (const TShownLiteral& f : UntranslatedShownTexts(ReadText(e.path()), where, tableTexts))
        ADD_FAILURE() << f.Where << ": \"" << f.Text << "\" reaches the window in English "
                      << (f.InRichText ? "joined into rich text" : "through a showing call")
                      << ": translate it whole, with the values as fields of the text";
    }
  }
}

struct TShown {
  const char* Language;  // as the list shows it
  const char* Title;
  const char* Cancel;
  const char* SoftwareVideo;
  const char* InterfaceMode;  // a row's caption
  const char* AssociationsTab;
  const char* NoLanguage;        // the first line of the language lists
  const char* WindowsVideoType;  // a line of the video association list
};

// The English texts that the language in use translates into something else, less the ones
// that are also a translation (those may be shown in either language).
std::set<QString> EnglishReplaced(TLocaliser& localiser) {
  std::set<QString> english, translated;
  auto add = [&](const TStored_string& s, bool used) {
    if (!used || s.locale().empty() || s.locale() == s.Getoriginal()) return;
    english.insert(QString::fromStdString(s.Getoriginal()));
    translated.insert(QString::fromStdString(s.locale()));
  };
  for (int i = 0; i < localiser.in_code().Count(); ++i)
    add(*localiser.in_code().Item(i), localiser.in_code().Item(i)->OkToApply());
  for (int i = 0; i < localiser.in_comps().Count(); ++i)
    add(*localiser.in_comps().Item(i), localiser.in_comps().Item(i)->status() == STS_UP_TO_DATE);
  for (const QString& t : translated) english.erase(t);
  return english;
}

// Every text a window shows: its title, captions, tabs, tool tips and the lines of its lists.
std::vector<QString> ShownTexts(const QWidget& w) {
  std::vector<QString> texts{w.windowTitle()};
  for (const QWidget* c : w.findChildren<QWidget*>()) {
    texts.push_back(c->toolTip());
    if (auto* l = qobject_cast<const QLabel*>(c)) texts.push_back(l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) texts.push_back(b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(c)) texts.push_back(g->title());
    if (auto* t = qobject_cast<const QTabWidget*>(c))
      for (int i = 0; i < t->count(); ++i) texts.push_back(t->tabText(i));
    if (auto* b = qobject_cast<const QComboBox*>(c))
      for (int i = 0; i < b->count(); ++i) texts.push_back(b->itemText(i));
    if (auto* l = qobject_cast<const QListWidget*>(c); l && c->objectName() != QLatin1String("LocaleListBox"))
      for (int i = 0; i < l->count(); ++i) texts.push_back(l->item(i)->text());
  }
  return texts;
}

// A click on a language in the list changes the open window's texts, those it sets from code
// too; the settings window opened next (the settings action makes a new one each time) shows
// the same language. Where the language translates a text, no English is left.
TEST(ShippedLanguages, TheSettingsWindowOffersThemAndShowsTheChosenOne) {
  App();
  TLocaliser localiser;
  PreparePlayerLocaliser(localiser);
  TqarSettings settings;
  auto window = std::make_unique<TfrmSettings>();
  localiser.Forms = {LocalisableForm(window.get())};
  localiser.Initialise({});
  window->SetLocaliser(&localiser);
  window->Prepare(settings);
  auto list = [&] { return window->findChild<TLocaleListBox*>(QStringLiteral("LocaleListBox")); };
  QStringList offered;
  for (int i = 0; i < list()->count(); ++i) offered << list()->item(i)->text();
  EXPECT_EQ(offered, (QStringList{"English", "Français (France)", "Deutsch (Deutschland)"}));

  auto expectShown = [&](const TfrmSettings& w, const TShown& shown) {
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(shown.Title));
    EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("btCancel"))->text(), QString::fromUtf8(shown.Cancel));
    EXPECT_EQ(w.findChild<QCheckBox*>(QStringLiteral("UseGdi"))->text(),
              QString::fromUtf8(shown.SoftwareVideo));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lblUiMode"))->text(),
              QString::fromUtf8(shown.InterfaceMode));
    EXPECT_EQ(w.Pages()->tabText(1), QString::fromUtf8(shown.AssociationsTab));
    EXPECT_EQ(w.findChild<QComboBox*>(QStringLiteral("cbPrefferedAudioLanguage"))->itemText(0),
              QString::fromUtf8(shown.NoLanguage));
    EXPECT_EQ(w.findChild<QListWidget*>(QStringLiteral("cblVideo"))
                  ->findItems(QString::fromUtf8(shown.WindowsVideoType), Qt::MatchExactly)
                  .size(),
              1);
    // Lists and drop-down lists ask for room for their lines in this language.
    const QFontMetrics fm = w.fontMetrics();
    const int box = w.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                    w.style()->pixelMetric(QStyle::PM_ScrollBarExtent);  // beside a line
    for (const char* name : {"cblVideo", "cblAudio"})
      for (const QListWidget* l = w.findChild<QListWidget*>(QLatin1String(name));
           int i : std::views::iota(0, l->count()))
        EXPECT_GE(l->minimumWidth(), fm.horizontalAdvance(l->item(i)->text()) + box)
            << l->item(i)->text().toStdString();
    for (const QComboBox* c : w.findChildren<QComboBox*>())
      for (int i = 0; i < c->count(); ++i)
        EXPECT_GT(c->sizeHint().width(), fm.horizontalAdvance(c->itemText(i)))
            << c->itemText(i).toStdString();
    const std::set<QString> english = EnglishReplaced(localiser);
    for (const QString& text : ShownTexts(w))
      EXPECT_EQ(english.count(text), 0u) << "English left: " << text.toStdString();
  };
  for (const TShown& shown :
       {TShown{"Français (France)", "Paramètres", "Annuler", "Utiliser la sortie vidéo logicielle",
               "Mode d'interface :", "Associations de fichiers", "Aucun", "AVI (vidéo Windows)"},
        TShown{"Deutsch (Deutschland)", "Einstellungen", "Abbrechen", "Software-Videoausgabe verwenden",
               "Oberflächenmodus:", "Dateizuordnungen", "Keine", "AVI (Windows-Video)"},
        TShown{"English", "Settings", "Cancel", "Use software video output",
               "Interface mode:", "File associations", "None", "AVI (Windows video)"}}) {
    SCOPED_TRACE(shown.Language);
    const auto items = list()->findItems(QString::fromUtf8(shown.Language), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    emit list()->itemClicked(items[0]);  // as a click on the line does
    expectShown(*window, shown);

    window = std::make_unique<TfrmSettings>();
    window->SetLocaliser(&localiser);
    localiser.AttachForm(LocalisableForm(window.get()));
    window->Prepare(settings);
    expectShown(*window, shown);
    ASSERT_NE(list()->currentItem(), nullptr);
    EXPECT_EQ(list()->currentItem()->text(), QString::fromUtf8(shown.Language));
  }
}

// The player's start walks the main window and the message box only: a settings window made
// later shows the language in use, translated wherever the language translates (the texts a
// localiser that walked a settings window at its start finds), and English again once English
// is chosen.
TEST(ShippedLanguages, ASettingsWindowTheStartDidNotWalkShowsTheLanguageInUse) {
  App();
  TLocaliser localiser;  // the process's, as the player's start makes it
  PreparePlayerLocaliser(localiser);
  localiser.Forms = {GenericDialog().LocalisableForm()};
  localiser.Initialise({});
  TLocaliser walked;  // knows every text of the settings window
  PreparePlayerLocaliser(walked);
  {
    TfrmSettings window;
    walked.Forms = {LocalisableForm(&window)};
    walked.Initialise({});
    walked.Forms.clear();
  }
  TqarSettings settings;
  const struct {
    const char* File;  // null: English
    const char* Title;
    const char* Cancel;
    const char* InterfaceMode;
  } cases[] = {
      {"Qar_Germany.ini", "Einstellungen", "Abbrechen", "Oberflächenmodus:"},
      {"Qar_France.ini", "Paramètres", "Annuler", "Mode d'interface :"},
      {nullptr, "Settings", "Cancel", "Interface mode:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File ? c.File : "English");
    for (TLocaliser* l : {&walked, &localiser})
      ASSERT_TRUE(c.File ? l->Select(std::string(c.File)) : l->Select(static_cast<TLocale_file*>(nullptr)));
    TfrmSettings window;
    window.SetLocaliser(&localiser);
    localiser.AttachForm(LocalisableForm(&window));
    window.Prepare(settings);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.Title));
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("btCancel"))->text(),
              QString::fromUtf8(c.Cancel));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblUiMode"))->text(),
              QString::fromUtf8(c.InterfaceMode));
    if (!c.File) continue;
    const std::set<QString> english = EnglishReplaced(walked);
    ASSERT_GT(english.size(), 300u);
    for (const QString& text : ShownTexts(window))
      EXPECT_EQ(english.count(text), 0u) << "English left: " << text.toStdString();
  }
  // A choice made in the open window changes its texts as well.
  TfrmSettings window;
  window.SetLocaliser(&localiser);
  localiser.AttachForm(LocalisableForm(&window));
  window.Prepare(settings);
  auto* list = window.findChild<TLocaleListBox*>(QStringLiteral("LocaleListBox"));
  ASSERT_NE(list, nullptr);
  const auto german = list->findItems(QStringLiteral("Deutsch (Deutschland)"), Qt::MatchExactly);
  ASSERT_EQ(german.size(), 1);
  emit list->itemClicked(german[0]);
  ASSERT_TRUE(walked.Select(std::string("Qar_Germany.ini")));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Einstellungen"));
  const std::set<QString> english = EnglishReplaced(walked);
  for (const QString& text : ShownTexts(window))
    EXPECT_EQ(english.count(text), 0u) << "English left: " << text.toStdString();
  localiser.Select(static_cast<TLocale_file*>(nullptr));
}

// The subtitle style editor is made once, before a language is chosen, and follows each choice.
TEST(ShippedLanguages, TheStyleEditorFollowsTheChosenLanguage) {
  App();
  TFrm_LesserTypeSettings editor(nullptr, (RunFolder("style_editor") / "preview.xml").string());
  TLocaliser localiser;
  PreparePlayerLocaliser(localiser);
  localiser.Initialise({});
  for (const char* file : {"Qar_France.ini", "Qar_Germany.ini"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(localiser.Select(std::string(file)));
    const std::set<QString> english = EnglishReplaced(localiser);
    ASSERT_GT(english.size(), 300u);
    int shown = 0;
    for (const QString& text : ShownTexts(editor)) {
      shown += !text.isEmpty();
      EXPECT_EQ(english.count(text), 0u) << "English left: " << text.toStdString();
    }
    EXPECT_GT(shown, 30);
  }
  ASSERT_TRUE(localiser.Select(static_cast<TLocale_file*>(nullptr)));
  EXPECT_EQ(editor.findChild<QCheckBox*>(QStringLiteral("CkSafeView"))->text(),
            QStringLiteral("Show safe area"));
}

// A message box declared in English shows its caption, lines and buttons in the language in use.
TEST(ShippedLanguages, MessageBoxesShowTheLanguageInUse) {
  App();
  TLocaliser localiser;
  PreparePlayerLocaliser(localiser);
  localiser.Forms = {GenericDialog().LocalisableForm()};
  localiser.Initialise({});
  TZELDialogManager manager;
  DeclareMainWindowDialogs(manager);
  TZELDialogsBody* body = manager.Dialogs().GetItemByRegKey(rkDeleteStructure);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(localiser.Select(std::string("Qar_Germany.ini")));
  GenericDialog().Fill(*body, manager, body->Caption);
  EXPECT_EQ(GenericDialog().windowTitle(), QStringLiteral("Information"));
  EXPECT_EQ(GenericDialog().HtmlLines(),
            (std::vector<std::string>{"Das gesamte Medium wird entfernt.<br>", "Möchten Sie fortfahren?"}));
  EXPECT_EQ(GenericDialog().findChild<QPushButton*>(QStringLiteral("btCancel"))->text(),
            QStringLiteral("Abbrechen"));
  EXPECT_EQ(GenericDialog().findChild<QCheckBox*>(QStringLiteral("cbGenericDialog"))->text(),
            QStringLiteral("Nicht mehr fragen."));
  ASSERT_TRUE(localiser.Select(std::string("Qar_France.ini")));
  GenericDialog().Fill(*body, manager, body->Caption);
  EXPECT_EQ(GenericDialog().HtmlLines(),
            (std::vector<std::string>{"Le média entier sera retiré.<br>", "Voulez-vous continuer ?"}));
  EXPECT_EQ(GenericDialog().findChild<QPushButton*>(QStringLiteral("btOK"))->text(), QStringLiteral("OK"));
  localiser.Select(static_cast<TLocale_file*>(nullptr));
}

}  // namespace
}  // namespace zel::test
