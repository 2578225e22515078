// Reads arbitrary bytes as a disc image through the image tree, then reads every file found.
// First byte: bit 0 turns descriptor tag checks off (so damaged trees are walked deeper),
// bit 1 lays the rest out as sectors of a 1 MiB image: records of sector (16 bits), length
// (16 bits) and the bytes to put there.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/image_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> image;
  if (mode & 2) {
    image.assign(512 * 2048, 0);
    size_t pos = 1;
    while (pos + 4 <= size) {
      const size_t sector = (data[pos] | (data[pos + 1] << 8)) % 512;
      size_t len = data[pos + 2] | (data[pos + 3] << 8);
      pos += 4;
      len = std::min({len, size - pos, image.size() - sector * 2048});
      std::memcpy(image.data() + sector * 2048, data + pos, len);
      pos += len;
    }
  } else {
    image.assign(data + 1, data + size);
  }
  zel::TMemoryStream stream(std::move(image));
  zel::TImageTree tree;
  tree.CheckTags = !(mode & 1);
  tree.OnLog = [](zel::TLog_Kind, const std::string&) {};
  tree.ReadFileSystem(&stream, 0);
  std::vector<zel::TFileEntry*> files;
  tree.rootdir()->GetAllFiles(files, true);
  uint8_t buf[4096];
  for (zel::TFileEntry* f : files) {
    auto s = f->GetMediaReadStream(&stream);
    if (!s) continue;
    for (int i = 0; i < 16 && s->Read(buf, sizeof buf) > 0; ++i) {
    }
    (void)f->Contiguous();
    (void)f->Fragmented();
    (void)f->MediaEndLba();
  }
  tree.rootdir()->Sort();
  return 0;
}
