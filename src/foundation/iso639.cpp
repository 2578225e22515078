/*
 * Looks up languages in one constant table by ISO 639 code, by English or native name, by Windows
 * locale identifier and by POSIX locale name. The scans run in table order, so where a language
 * has two rows, such as "ger" and "deu", the first match answers. Some lookups report a miss with
 * false or nullptr, while those that return a reference fall back to row 0, the unspecified
 * language. The user and system defaults are read from the environment and from configuration
 * files, cut down to a language code and sent through the same code lookup. Returned rows point
 * into the table and stay valid for the whole run.
 */
#include "foundation/iso639.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Row 0 first, then the languages in order of their two-letter codes. Locale identifiers
// follow the usual Windows values; 1 marks a language without one.
constexpr TIso639Entry kTable[] = {
    {0, 0, 201, "un", "und", "Unspecified", "Unspecified"},
    {0, 0x0001, -1, "aa", "aar", "Afar", "Afaraf"},
    {0, 0x0001, -1, "ab", "abk", "Abkhazian", "Аҧсуа"},
    {0, 0x0001, -1, "ae", "ave", "Avestan", "Avesta"},
    {0, 0x0436, -1, "af", "afr", "Afrikaans", "Afrikaans"},
    {0, 0x0001, -1, "ak", "aka", "Akan", "Akan"},
    {0, 0x045E, -1, "am", "amh", "Amharic", "አማርኛ"},
    {0, 0x0001, -1, "an", "arg", "Aragonese", "Aragonés"},
    {0, 0x0401, 188, "ar", "ara", "Arabic", "العربية"},
    {0, 0x044D, -1, "as", "asm", "Assamese", "অসমীয়া"},
    {0, 0x0001, -1, "av", "ava", "Avaric", "авар мацӀ"},
    {0, 0x0001, -1, "ay", "aym", "Aymara", "Aymar aru"},
    {0, 0x042C, -1, "az", "aze", "Azerbaijani", "Azərbaycan dili"},
    {0, 0x046D, -1, "ba", "bak", "Bashkir", "башҡорт теле"},
    {0, 0x0423, -1, "be", "bel", "Belarusian", "Беларуская"},
    {0, 0x0402, -1, "bg", "bul", "Bulgarian", "български"},
    {0, 0x0001, -1, "bh", "bih", "Bihari", "भोजपुरी"},
    {0, 0x0001, -1, "bi", "bis", "Bislama", "Bislama"},
    {0, 0x0001, -1, "bm", "bam", "Bambara", "Bamanankan"},
    {0, 0x0445, -1, "bn", "ben", "Bengali", "বাংলা"},
    {0, 0x0451, -1, "bo", "tib", "Tibetan", "བོད་ཡིག"},
    {0, 0x0451, -1, "bo", "bod", "Tibetan", "བོད་ཡིག"},
    {0, 0x047E, -1, "br", "bre", "Breton", "Brezhoneg"},
    {0, 0x141A, -1, "bs", "bos", "Bosnian", "Bosanski"},
    {0, 0x0403, -1, "ca", "cat", "Catalan", "Català"},
    {0, 0x0001, -1, "ce", "che", "Chechen", "нохчийн мотт"},
    {0, 0x0001, -1, "ch", "cha", "Chamorro", "Chamoru"},
    {0, 0x0483, -1, "co", "cos", "Corsican", "Corsu"},
    {0, 0x0001, -1, "cr", "cre", "Cree", "ᓀᐦᐃᔭᐍᐏᐣ"},
    {0, 0x0405, -1, "cs", "cze", "Czech", "Čeština"},
    {0, 0x0405, -1, "cs", "ces", "Czech", "Čeština"},
    {0, 0x0001, -1, "cu", "chu", "Church Slavic", "ѩзыкъ словѣньскъ"},
    {0, 0x0001, -1, "cv", "chv", "Chuvash", "чӑваш чӗлхи"},
    {0, 0x0452, -1, "cy", "wel", "Welsh", "Cymraeg"},
    {0, 0x0452, -1, "cy", "cym", "Welsh", "Cymraeg"},
    {0, 0x0406, -1, "da", "dan", "Danish", "Dansk"},
    {0, 0x0407, 199, "de", "ger", "German", "Deutsch"},
    {0, 0x0407, 199, "de", "deu", "German", "Deutsch"},
    {0, 0x0465, -1, "dv", "div", "Divehi", "ދިވެހި"},
    {0, 0x0001, -1, "dz", "dzo", "Dzongkha", "རྫོང་ཁ"},
    {0, 0x0001, -1, "ee", "ewe", "Ewe", "Eʋegbe"},
    {0, 0x0408, 189, "el", "gre", "Greek", "Ελληνικά"},
    {0, 0x0408, 189, "el", "ell", "Greek", "Ελληνικά"},
    {0, 0x0409, 200, "en", "eng", "English", "English"},
    {0, 0x0001, -1, "eo", "epo", "Esperanto", "Esperanto"},
    {0, 0x0C0A, 197, "es", "spa", "Spanish", "Español"},
    {0, 0x0425, -1, "et", "est", "Estonian", "Eesti"},
    {0, 0x042D, -1, "eu", "baq", "Basque", "Euskara"},
    {0, 0x042D, -1, "eu", "eus", "Basque", "Euskara"},
    {0, 0x0429, -1, "fa", "per", "Persian", "فارسی"},
    {0, 0x0429, -1, "fa", "fas", "Persian", "فارسی"},
    {0, 0x0467, -1, "ff", "ful", "Fulah", "Fulfulde"},
    {0, 0x040B, -1, "fi", "fin", "Finnish", "Suomi"},
    {0, 0x0001, -1, "fj", "fij", "Fijian", "Vosa Vakaviti"},
    {0, 0x0438, -1, "fo", "fao", "Faroese", "Føroyskt"},
    {0, 0x040C, 198, "fr", "fre", "French", "Français"},
    {0, 0x040C, 198, "fr", "fra", "French", "Français"},
    {0, 0x0462, -1, "fy", "fry", "Western Frisian", "Frysk"},
    {0, 0x083C, -1, "ga", "gle", "Irish", "Gaeilge"},
    {0, 0x0491, -1, "gd", "gla", "Gaelic", "Gàidhlig"},
    {0, 0x0456, -1, "gl", "glg", "Galician", "Galego"},
    {0, 0x0474, -1, "gn", "grn", "Guarani", "Avañe'ẽ"},
    {0, 0x0447, -1, "gu", "guj", "Gujarati", "ગુજરાતી"},
    {0, 0x0001, -1, "gv", "glv", "Manx", "Gaelg"},
    {0, 0x0468, -1, "ha", "hau", "Hausa", "Hausa"},
    {0, 0x040D, 191, "he", "heb", "Hebrew", "עברית"},
    {0, 0x0439, -1, "hi", "hin", "Hindi", "हिन्दी"},
    {0, 0x0001, -1, "ho", "hmo", "Hiri Motu", "Hiri Motu"},
    {0, 0x041A, -1, "hr", "hrv", "Croatian", "Hrvatski"},
    {0, 0x0001, -1, "ht", "hat", "Haitian", "Kreyòl ayisyen"},
    {0, 0x040E, -1, "hu", "hun", "Hungarian", "Magyar"},
    {0, 0x042B, -1, "hy", "arm", "Armenian", "Հայերեն"},
    {0, 0x042B, -1, "hy", "hye", "Armenian", "Հայերեն"},
    {0, 0x0001, -1, "hz", "her", "Herero", "Otjiherero"},
    {0, 0x0001, -1, "ia", "ina", "Interlingua", "Interlingua"},
    {0, 0x0421, -1, "id", "ind", "Indonesian", "Bahasa Indonesia"},
    {0, 0x0001, -1, "ie", "ile", "Interlingue", "Interlingue"},
    {0, 0x0470, -1, "ig", "ibo", "Igbo", "Igbo"},
    {0, 0x0478, -1, "ii", "iii", "Sichuan Yi", "ꆈꌠꉙ"},
    {0, 0x0001, -1, "ik", "ipk", "Inupiaq", "Iñupiaq"},
    {0, 0x0001, -1, "io", "ido", "Ido", "Ido"},
    {0, 0x040F, -1, "is", "ice", "Icelandic", "Íslenska"},
    {0, 0x040F, -1, "is", "isl", "Icelandic", "Íslenska"},
    {0, 0x0410, 193, "it", "ita", "Italiano", "Italiano"},
    {0, 0x045D, -1, "iu", "iku", "Inuktitut", "ᐃᓄᒃᑎᑐᑦ"},
    {0, 0x0411, 197, "ja", "jpn", "Japanese", "日本語"},
    {0, 0x0001, -1, "jv", "jav", "Javanese", "Basa Jawa"},
    {0, 0x0437, -1, "ka", "geo", "Georgian", "ქართული"},
    {0, 0x0437, -1, "ka", "kat", "Georgian", "ქართული"},
    {0, 0x0001, -1, "kg", "kon", "Kongo", "Kikongo"},
    {0, 0x0001, -1, "ki", "kik", "Kikuyu", "Gĩkũyũ"},
    {0, 0x0001, -1, "kj", "kua", "Kuanyama", "Kuanyama"},
    {0, 0x043F, -1, "kk", "kaz", "Kazakh", "Қазақ тілі"},
    {0, 0x046F, -1, "kl", "kal", "Kalaallisut", "Kalaallisut"},
    {0, 0x0453, -1, "km", "khm", "Central Khmer", "ខ្មែរ"},
    {0, 0x044B, -1, "kn", "kan", "Kannada", "ಕನ್ನಡ"},
    {0, 0x0412, -1, "ko", "kor", "Korean", "한국어"},
    {0, 0x0001, -1, "kr", "kau", "Kanuri", "Kanuri"},
    {0, 0x0460, -1, "ks", "kas", "Kashmiri", "कश्मीरी"},
    {0, 0x0001, -1, "ku", "kur", "Kurdish", "Kurdî"},
    {0, 0x0001, -1, "kv", "kom", "Komi", "коми кыв"},
    {0, 0x0001, -1, "kw", "cor", "Cornish", "Kernewek"},
    {0, 0x0440, -1, "ky", "kir", "Kirghiz", "Кыргызча"},
    {0, 0x0476, -1, "la", "lat", "Latin", "Latina"},
    {0, 0x046E, -1, "lb", "ltz", "Luxembourgish", "Lëtzebuergesch"},
    {0, 0x0001, -1, "lg", "lug", "Ganda", "Luganda"},
    {0, 0x0001, -1, "li", "lim", "Limburgan", "Limburgs"},
    {0, 0x0001, -1, "ln", "lin", "Lingala", "Lingála"},
    {0, 0x0454, -1, "lo", "lao", "Lao", "ລາວ"},
    {0, 0x0427, -1, "lt", "lit", "Lithuanian", "Lietuvių"},
    {0, 0x0001, -1, "lu", "lub", "Luba-Katanga", "Tshiluba"},
    {0, 0x0426, -1, "lv", "lav", "Latvian", "Latviešu"},
    {0, 0x0001, -1, "mg", "mlg", "Malagasy", "Malagasy"},
    {0, 0x0001, -1, "mh", "mah", "Marshallese", "Kajin M̧ajeļ"},
    {0, 0x0481, -1, "mi", "mao", "Maori", "Te reo Māori"},
    {0, 0x0481, -1, "mi", "mri", "Maori", "Te reo Māori"},
    {0, 0x042F, -1, "mk", "mac", "Macedonian", "Македонски"},
    {0, 0x042F, -1, "mk", "mkd", "Macedonian", "Македонски"},
    {0, 0x044C, -1, "ml", "mal", "Malayalam", "മലയാളം"},
    {0, 0x0450, -1, "mn", "mon", "Mongolian", "Монгол"},
    {0, 0x044E, -1, "mr", "mar", "Marathi", "मराठी"},
    {0, 0x043E, -1, "ms", "may", "Malay", "Bahasa Melayu"},
    {0, 0x043E, -1, "ms", "msa", "Malay", "Bahasa Melayu"},
    {0, 0x043A, -1, "mt", "mlt", "Maltese", "Malti"},
    {0, 0x0455, -1, "my", "bur", "Burmese", "မြန်မာဘာသာ"},
    {0, 0x0455, -1, "my", "mya", "Burmese", "မြန်မာဘာသာ"},
    {0, 0x0001, -1, "na", "nau", "Nauru", "Ekakairũ Naoero"},
    {0, 0x0414, -1, "nb", "nob", "Norwegian Bokmal", "Norsk bokmål"},
    {0, 0x0001, -1, "nd", "nde", "North Ndebele", "isiNdebele"},
    {0, 0x0461, -1, "ne", "nep", "Nepali", "नेपाली"},
    {0, 0x0001, -1, "ng", "ndo", "Ndonga", "Owambo"},
    {0, 0x0413, -1, "nl", "dut", "Dutch", "Nederlands"},
    {0, 0x0413, -1, "nl", "nld", "Dutch", "Nederlands"},
    {0, 0x0814, -1, "nn", "nno", "Norwegian Nynorsk", "Norsk nynorsk"},
    {0, 0x0414, -1, "no", "nor", "Norwegian", "Norsk"},
    {0, 0x0001, -1, "nr", "nbl", "South Ndebele", "isiNdebele"},
    {0, 0x0001, -1, "nv", "nav", "Navajo", "Diné bizaad"},
    {0, 0x0001, -1, "ny", "nya", "Chichewa", "ChiCheŵa"},
    {0, 0x0482, -1, "oc", "oci", "Occitan", "Occitan"},
    {0, 0x0001, -1, "oj", "oji", "Ojibwa", "ᐊᓂᔑᓈᐯᒧᐎᓐ"},
    {0, 0x0472, -1, "om", "orm", "Oromo", "Afaan Oromoo"},
    {0, 0x0448, -1, "or", "ori", "Oriya", "ଓଡ଼ିଆ"},
    {0, 0x0001, -1, "os", "oss", "Ossetian", "ирон æвзаг"},
    {0, 0x0446, -1, "pa", "pan", "Panjabi", "ਪੰਜਾਬੀ"},
    {0, 0x0001, -1, "pi", "pli", "Pali", "पाऴि"},
    {0, 0x0415, -1, "pl", "pol", "Polish", "Polski"},
    {0, 0x0463, -1, "ps", "pus", "Pushto", "پښتو"},
    {0, 0x0816, 194, "pt", "por", "Portuguese", "Português"},
    {0, 0x046B, -1, "qu", "que", "Quechua", "Runa Simi"},
    {0, 0x0417, -1, "rm", "roh", "Romansh", "Rumantsch"},
    {0, 0x0001, -1, "rn", "run", "Rundi", "Ikirundi"},
    {0, 0x0418, -1, "ro", "rum", "Romanian", "Română"},
    {0, 0x0418, -1, "ro", "ron", "Romanian", "Română"},
    {0, 0x0419, 192, "ru", "rus", "Russian", "Русский"},
    {0, 0x0487, -1, "rw", "kin", "Kinyarwanda", "Ikinyarwanda"},
    {0, 0x044F, -1, "sa", "san", "Sanskrit", "संस्कृतम्"},
    {0, 0x0001, -1, "sc", "srd", "Sardinian", "Sardu"},
    {0, 0x0001, -1, "sd", "snd", "Sindhi", "सिन्धी"},
    {0, 0x043B, -1, "se", "sme", "Northern Sami", "Davvisámegiella"},
    {0, 0x0001, -1, "sg", "sag", "Sango", "Yângâ tî sängö"},
    {0, 0x045B, -1, "si", "sin", "Sinhala", "සිංහල"},
    {0, 0x041B, -1, "sk", "slo", "Slovak", "Slovenčina"},
    {0, 0x041B, -1, "sk", "slk", "Slovak", "Slovenčina"},
    {0, 0x0424, -1, "sl", "slv", "Slovenian", "Slovenščina"},
    {0, 0x0001, -1, "sm", "smo", "Samoan", "Gagana fa'a Samoa"},
    {0, 0x0001, -1, "sn", "sna", "Shona", "ChiShona"},
    {0, 0x0477, -1, "so", "som", "Somali", "Soomaaliga"},
    {0, 0x041C, -1, "sq", "alb", "Albanian", "Shqip"},
    {0, 0x041C, -1, "sq", "sqi", "Albanian", "Shqip"},
    {0, 0x0C1A, -1, "sr", "srp", "Serbian", "Српски"},
    {0, 0x0001, -1, "ss", "ssw", "Swati", "SiSwati"},
    {0, 0x0430, -1, "st", "sot", "Southern Sotho", "Sesotho"},
    {0, 0x0001, -1, "su", "sun", "Sundanese", "Basa Sunda"},
    {0, 0x041D, -1, "sv", "swe", "Swedish", "Svenska"},
    {0, 0x0441, -1, "sw", "swa", "Swahili", "Kiswahili"},
    {0, 0x0449, -1, "ta", "tam", "Tamil", "தமிழ்"},
    {0, 0x044A, -1, "te", "tel", "Telugu", "తెలుగు"},
    {0, 0x0428, -1, "tg", "tgk", "Tajik", "тоҷикӣ"},
    {0, 0x041E, -1, "th", "tha", "Thai", "ไทย"},
    {0, 0x0473, -1, "ti", "tir", "Tigrinya", "ትግርኛ"},
    {0, 0x0442, -1, "tk", "tuk", "Turkmen", "Türkmençe"},
    {0, 0x0464, -1, "tl", "tgl", "Tagalog", "Tagalog"},
    {0, 0x0432, -1, "tn", "tsn", "Tswana", "Setswana"},
    {0, 0x0001, -1, "to", "ton", "Tonga", "Faka Tonga"},
    {0, 0x041F, -1, "tr", "tur", "Turkish", "Türkçe"},
    {0, 0x0001, -1, "ts", "tso", "Tsonga", "Xitsonga"},
    {0, 0x0444, -1, "tt", "tat", "Tatar", "татар теле"},
    {0, 0x0001, -1, "tw", "twi", "Twi", "Twi"},
    {0, 0x0001, -1, "ty", "tah", "Tahitian", "Reo Tahiti"},
    {0, 0x0480, -1, "ug", "uig", "Uighur", "ئۇيغۇرچە"},
    {0, 0x0422, 189, "uk", "ukr", "Ukrainian", "Українська"},
    {0, 0x0420, -1, "ur", "urd", "Urdu", "اردو"},
    {0, 0x0443, -1, "uz", "uzb", "Uzbek", "Oʻzbek"},
    {0, 0x0001, -1, "ve", "ven", "Venda", "Tshivenḓa"},
    {0, 0x042A, -1, "vi", "vie", "Vietnamese", "Tiếng Việt"},
    {0, 0x0001, -1, "vo", "vol", "Volapük", "Volapük"},
    {0, 0x0001, -1, "wa", "wln", "Walloon", "Walon"},
    {0, 0x0488, -1, "wo", "wol", "Wolof", "Wolof"},
    {0, 0x0434, -1, "xh", "xho", "Xhosa", "isiXhosa"},
    {0, 0x043D, 190, "yi", "yid", "Yiddish", "ייִדיש"},
    {0, 0x046A, -1, "yo", "yor", "Yoruba", "Yorùbá"},
    {0, 0x0001, -1, "za", "zha", "Zhuang", "Saɯ cueŋƅ"},
    {0, 0x0804, 196, "zh", "zho", "Chinese_Zhongwen", "中文"},
    {0, 0x0804, 196, "zh", "chi", "Chinese_Hanyu", "汉语"},
    {0, 0x0435, -1, "zu", "zul", "Zulu", "isiZulu"},
};

// The code pages that read right to left; every other code page reads left to right.
constexpr uint32_t kRightToLeftCodePages[] = {708,   709,   710,   720,   862,   864,   1255,  1256,
                                              10004, 10005, 20420, 20424, 20838, 28596, 28598, 38598};

// Lower case for the scripts of the native names that have case (Latin, Greek, Cyrillic).
char32_t FoldCase(char32_t c) {
  // The Latin letters of ASCII have their small forms 32 places higher, as A 0x41 and a 0x61.
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign 0xF7.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && (c % 2) == 0) return c + 1;
  // Greek capitals without accent: Α 0x391 becomes α 0x3B1.
  if (c >= 0x391 && c <= 0x3A9) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic letters have their small forms 80 places higher, behind the small letters of
  // the basic alphabet: Ё 0x401 becomes ё 0x451, whereas А 0x410 becomes а 0x430 by the line
  // above.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// Brings a UTF-8 text into the form in which native names are compared. Both sides of a comparison
// must pass through here, because the result serves for equality and is not meant for display.
std::u32string Folded(std::string_view text) {
  std::u32string out;
  const std::u16string units = Utf8ToUtf16(text);
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Joins a surrogate pair into one code point and steps over its second unit: D835 DC00 gives
    // 0x10000 + 0xD400 + 0 = 0x1D400. The length test keeps a high surrogate at the very end from
    // reading past the text; it goes through as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    out += FoldCase(c);
  }
  return out;
}

// Reads at most the first 64 KiB and drops the rest. A file that cannot be opened gives an empty
// text, which the caller treats like a file without a LANG line.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early, and gcount tells how much arrived. Without
  // the cut the text would keep the buffer's trailing zero bytes.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// LANG=... of a locale.conf or default/locale text, quotes removed.
std::string LangOfConfig(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 can match only at the start of the line, so "#LANG=..." and
    // "LC_TIME=..." are passed over, as is an indented entry.
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string value = line.substr(5);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    // The first LANG line decides, even when its value is empty. LANG="de_DE.UTF-8" gives
    // de_DE.UTF-8.
    return value;
  }
  return {};
}

}  // namespace

// A view of the constant table itself, without a copy. Row 0 is the unspecified language, so a
// caller that lists real languages starts at row 1.
std::span<const TIso639Entry> Iso639Table() {
  return kTable;
}

// Tries the text as a code, then as an English name, then as a native name, and stops at the first
// hit. row is cleared first, so after false it is nullptr and not an older result. Lengths count
// UTF-8 bytes, not characters; a text below two bytes finds nothing.
bool FindIso639Language(std::string_view text, const TIso639Entry*& row) {
  row = nullptr;
  if (text.size() < 2) return false;
  // A text of this length is compared with the codes only and never reaches the name steps. The
  // codes are matched as written, in lower case: "de" finds the "ger" row, the first with that
  // two-letter code, and "deu" finds the row after it.
  if (text.size() == 2 || text.size() == 3) {
    for (const auto& e : kTable) {
      if ((text.size() == 2 ? std::string_view(e.Code2) : std::string_view(e.Code3)) == text) {
        row = &e;
        return true;
      }
    }
    return false;
  }
  // The table writes its English names with a capital first letter, so the input is brought to
  // that form before the comparison: "gERMAN" becomes "German". The length test at the top
  // guarantees that name[0] exists.
  std::string name = AsciiLowerCase(text);
  name[0] = AsciiUpper(name[0]);
  for (const auto& e : kTable) {
    if (name == e.EnglishName) {
      row = &e;
      return true;
    }
  }
  // The native names come last because each row has to be decoded and folded for the comparison.
  // "FRANÇAIS" matches "Français" here, since Ç 0xC7 folds to ç 0xE7 on the way. The input itself
  // is folded once, before the loop.
  const std::u32string folded = Folded(text);
  for (const auto& e : kTable) {
    if (Folded(e.NativeName) == folded) {
      row = &e;
      return true;
    }
  }
  return false;
}

// Searches for a table name inside the text, not for the text inside a name, so a track title such
// as "Audio 2 (german)" finds German. Table order decides between several hits, not their place in
// the text: "English, German" gives German, because its row comes first. The match ignores ASCII
// case and does not look at word boundaries. Without a hit the result is nullptr.
const TIso639Entry* FindIso639LanguageByNamePart(std::string_view text) {
  const std::string lower = AsciiLowerCase(text);
  for (const auto& e : kTable)
    if (lower.find(AsciiLowerCase(e.EnglishName)) != std::string::npos) return &e;
  return nullptr;
}

// Unlike FindIso639Language this ignores case and cannot fail: an unknown code, or a text that is
// not two or three bytes long, gives row 0. Callers that must tell a miss apart test the row's
// Locale for 0.
const TIso639Entry& Iso639EntryOfCode(std::string_view code) {
  const std::string lower = AsciiLowerCase(code);
  if (lower.size() == 2 || lower.size() == 3) {
    for (const auto& e : kTable)
      if ((lower.size() == 2 ? std::string_view(e.Code2) : std::string_view(e.Code3)) == lower) return e;
  }
  return kTable[0];
}

// Brings a two- or three-letter code to the three-letter code of the row found: "DE" gives "ger",
// from the first German row, while "deu" stays "deu".
std::string Iso639CodeLetters(std::string_view code) {
  const TIso639Entry& e = Iso639EntryOfCode(code);
  // Locale 0 occurs in row 0 alone, so it marks an unknown code as well as "un" and "und".
  // Languages without a Windows identifier carry 1 and still give their letters, as "eo" gives
  // "epo".
  return e.Locale == 0 ? std::string() : std::string(e.Code3);
}

// Looks for the exact identifier first and then for another region of the same language. The two
// passes must stay separate: Nynorsk 0x0814 and Bokmal 0x0414 share the language part 0x14, and in
// a single pass the earlier Bokmal row would answer for both.
const TIso639Entry& Iso639EntryOfLocale(uint32_t lcid) {
  // 0 and 1 are the table's own markers. Without this test 1 would match the first language that
  // has no identifier, Afar.
  if (lcid == 0 || lcid == 1) return kTable[0];
  for (const auto& e : kTable)
    if (e.Locale == lcid) return e;
  // The low ten bits of a locale identifier hold the primary language, the bits above them the
  // region. 0x0809 has no row of its own, but 0x0809 and 0x0409 both leave 0x09, so it gives
  // English. Rows with 0 or 1 are kept out because 1 equals the language part of Arabic: 0x0801
  // would otherwise stop at Afar.
  for (const auto& e : kTable)
    if (e.Locale > 1 && (e.Locale & 0x3FF) == (lcid & 0x3FF)) return e;
  return kTable[0];
}

// Despite the name the result is a reading direction: 1 for a code page in the right-to-left list,
// 0 for every other value, unknown ones included. 1255 gives 1 and 1252 gives 0.
uint8_t CharsetOfCodePage(uint32_t codePage) {
  return std::find(std::begin(kRightToLeftCodePages), std::end(kRightToLeftCodePages), codePage) !=
                 std::end(kRightToLeftCodePages)
             ? 1
             : 0;
}

// Builds the rows for a language choice, one per native name, with the weighted languages on top.
// The vector is new on each call, but its pointers lead into the constant table, so the caller
// must not free them.
std::vector<const TIso639Entry*> LanguageChoiceList() {
  std::vector<const TIso639Entry*> list;
  for (const auto& e : kTable) {
    // Rows that would look alike in the list are kept once, by their first row: "ger" and "deu"
    // both read "Deutsch", so only "ger" stays. The two Chinese rows have different native names
    // and both remain.
    const bool repeated = std::any_of(list.begin(), list.end(), [&e](const TIso639Entry* r) {
      return std::string_view(r->NativeName) == e.NativeName;
    });
    if (!repeated) list.push_back(&e);
  }
  // Higher weights come first: unspecified with 201, English 200, German 199. The sort has to be
  // stable so that equal weights keep table order, Spanish before Japanese at 197, and the many
  // languages with -1 follow in order of their codes.
  std::stable_sort(list.begin(), list.end(),
                   [](const TIso639Entry* a, const TIso639Entry* b) { return a->Weight > b->Weight; });
  return list;
}

// Takes a POSIX locale name apart and uses only its language: "de_AT.UTF-8" becomes "de" and
// "sr@latin" becomes "sr". A name without any of the separators is used whole, because
// find_first_of then returns npos and substr runs to the end.
const TIso639Entry& LanguageOfLocaleName(std::string_view localeName) {
  const size_t end = localeName.find_first_of("_.@");
  const std::string_view code = localeName.substr(0, end);
  // The neutral locales and an empty name mean English, not the unspecified row. The test comes
  // after the cut, so "C.UTF-8" counts as "C" too. A name that is present but unknown gives row 0.
  if (code.empty() || code == "C" || code == "POSIX") return Iso639EntryOfCode("en");
  return Iso639EntryOfCode(code);
}

// Asks the variables in the POSIX order of precedence, where LC_ALL overrides LC_MESSAGES and that
// overrides LANG. The environment is read anew on each call.
const TIso639Entry& UserDefaultLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset. The first one with a value decides, even
    // when its language is not in the table.
    if (value && *value) return LanguageOfLocaleName(value);
  }
  // An empty name stands for no setting and leads to English.
  return LanguageOfLocaleName("");
}

// Reads the machine's setting from its configuration files and leaves the process environment
// aside, so it can differ from UserDefaultLanguage. The second file is used when the first is
// absent, has no LANG line or has an empty one. Each call reads the files again.
const TIso639Entry& SystemDefaultLanguage() {
  for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
    const std::string lang = LangOfConfig(ReadSmallFile(path));
    if (!lang.empty()) return LanguageOfLocaleName(lang);
  }
  return LanguageOfLocaleName("");
}

// The region of the user's locale is lost on the way: de_AT gives 0x0407, the identifier in the
// German row. The result can also be a marker, 1 for a language without an identifier and 0 for an
// unknown one.
uint32_t UserDefaultLCID() {
  return UserDefaultLanguage().Locale;
}

}  // namespace zel
