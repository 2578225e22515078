#pragma once
// One frame of a tag block: the common store behind every format's frame classes.

#include <cstdint>
#include <string>
#include <vector>

#include "player/tags/tag_interfaces.h"

namespace zel {

class TBaseTagFrame : public ITagFrame {
 public:
  // tag_class is the block's format name, a constant text: frames handed out by an enumerator
  // outlive their block.
  explicit TBaseTagFrame(const char* tag_class);
  ~TBaseTagFrame() override;
  TBaseTagFrame(const TBaseTagFrame&) = delete;
  TBaseTagFrame& operator=(const TBaseTagFrame&) = delete;

  std::string tag_class() const override { return Ftag_class; }
  std::string lang() const override;
  std::string value() const override;
  std::string name() const override;
  FrameDataType data_type() const override { return Fdata_type; }
  bool data_as_bool() const override;
  uint8_t data_as_byte() const override;
  double data_as_double() const override;
  TTagGuid data_as_guid() const override;
  int32_t data_as_int() const override;
  int64_t data_as_int64() const override;
  float data_as_single() const override;
  std::string data_as_string() const override;
  uint16_t data_as_word() const override;
  const TStringList& extra() const override { return Fextra; }
  bool match(std::string_view aName) const override;
  std::unique_ptr<TMemoryStream> get_data() const override;
  std::string_view data_bytes() const override;
  int64_t copy_data(void* dst) const override;
  TDataPlace data_place() const override { return Fdata_place; }

  // Sets the type and allocates its data: fixed sizes for the number types, size for the
  // others; the buffer has 16 zero bytes beyond the size, so UTF-16 text in it always ends.
  bool set_data_type(FrameDataType type, size_t size = 0);
  uint8_t* data() { return Fdata.data(); }
  size_t data_size() const { return Fdata_size; }
  // Sets the type and copies the bytes in.
  void set_data(FrameDataType type, const void* bytes, size_t size);
  // Sets the type and where the data lies in the file, none of it held.
  void set_data_place(FrameDataType type, TDataPlace place);

  void set_lang(std::string s) { Flang = std::move(s); }
  void set_name(std::string s) { Fname = std::move(s); }
  void set_value(std::string s) { Fvalue = std::move(s); }
  const std::string& raw_value() const { return Fvalue; }
  TStringList& extra_lines() { return Fextra; }
  // The picture type number attached to an extra line.
  static int LineNumber(const TStringList& list, int index);
  static void AddNumberedLine(TStringList& list, std::string_view line, int number);

 protected:
  const char* Ftag_class;
  std::string Flang, Fname, Fvalue;  // UTF-8 as stored
  FrameDataType Fdata_type = DT_NONE;
  std::vector<uint8_t> Fdata;  // Fdata_size bytes and 16 zero bytes
  size_t Fdata_size = 0;       // bytes
  TDataPlace Fdata_place;      // the data in the file instead, when it was too large to hold
  TStringList Fextra;

 private:
  // The data as text: NUL-terminated UTF-16 when there is data, else the value.
  std::string DataText() const;
  int64_t DataInt64() const;  // the number types and text; 0 for the rest
};

}  // namespace zel
