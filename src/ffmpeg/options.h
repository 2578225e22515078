#pragma once
// FFmpeg parameters by name: the open options of an input (Name=Value lines, some carrying an
// object such as a disc structure), dotted field paths into the format context, its streams and
// frames ("probesize", "streams[1].codecpar.width", "title" for a metadata entry), and the text
// forms and setting of AVOption values.
//
// Threads: the routines work on records that belong to the calling thread.

#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

// An object that travels with an option line to the system's own demultiplexers (the Blu-ray
// and DVD structures). It never reaches FFmpeg: FFmpeg's dictionaries hold only texts.
class IFFObject {
 public:
  virtual ~IFFObject() = default;
  virtual std::string ClassName() const = 0;
};

struct TFFOptionLine {
  std::string text;                   // "name=value", or a bare name
  std::shared_ptr<IFFObject> object;  // may be null

  std::string name() const;   // the text before the first "=", trimmed
  std::string value() const;  // the text after it ("" without one)
};

// The open options of an input: lines in order, with their objects.
struct TFFOptions {
  std::vector<TFFOptionLine> lines;

  void add(std::string text, std::shared_ptr<IFFObject> object = nullptr) {
    lines.push_back({std::move(text), std::move(object)});
  }
  void clear() { lines.clear(); }
  bool empty() const { return lines.empty(); }
  // The object of the first line named name, when it is of class T.
  template <typename T>
  std::shared_ptr<T> object(const std::string& name) const {
    for (const auto& l : lines)
      if (l.object && l.name() == name) return std::dynamic_pointer_cast<T>(l.object);
    return nullptr;
  }
};

// The FFmpeg options dictionary of the lines: name and value of each line; lines beginning with
// "filter." (any case) configure our filters and are left out, and so are lines that carry an
// object. Null for no lines; the caller frees it with av_dict_free.
AVDictionary* dictionary_from_strings(const TFFOptions& options);

// Reads one segment of a field path and moves the path on: name letters, digits and "_"; an
// optional "[index]" (-1 without one); a "." ends the segment and is consumed.
void split_field_path(std::string& path, int& index, std::string& name);

// Field access by path. Unknown names fall back to the record's AVOptions (the format context
// and its demultiplexer's private options) and then to its metadata. Numbers written may be
// expressions ("5*1000000"); enumerations take their names ("AVDISCARD_ALL") or numbers.
// False when the path does not resolve or the text does not fit; the record is then unchanged.
bool GetField(const AVFormatContext* ctx, const std::string& key, std::string& value);
bool SetField(AVFormatContext* ctx, const std::string& key, const std::string& value);
bool GetField(const AVStream* st, const std::string& key, std::string& value);
bool SetField(AVStream* st, const std::string& key, const std::string& value);
bool GetField(const AVFrame* frame, const std::string& key, std::string& value);
bool SetField(AVFrame* frame, const std::string& key, const std::string& value);

// AVOption texts. obj is a record whose first field is its AVClass pointer.
// "'name' <type>=default [min..max] - help {EDMAVS}".
std::string AVOption_getdescription(const AVOption* o);
bool AVOption_has_limit(const AVOption* o);
bool AVOption_is_default(const AVOption* o, const void* obj);
bool AVOption_is_min(const AVOption* o, const void* obj);
bool AVOption_is_max(const AVOption* o, const void* obj);
// The value as text: named constants of the option's unit, "min", "max", numbers, strings;
// empty for constants, options without storage and, unless include_default, default values.
std::string AVOption_get_value(const AVOption* o, const void* obj, bool include_default);
std::string AVOption_get_option(const AVOption* o, const void* obj, bool include_default);
// Sets from text: a quoted text is unquoted; numbers accept named constants of the option's
// unit, "default", "min", "max", "none", "all", expressions and, for flags, "+a-b" terms.
bool AVOption_set_value(const AVOption* o, void* obj, const std::string& text);
// "name=value" for this option; false for another name.
bool AVOption_set_option(const AVOption* o, void* obj, const std::string& text);


}  // namespace zel
