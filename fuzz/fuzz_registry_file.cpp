// Reads arbitrary bytes as a settings registry file, walks every key and value, writes a change
// and checks that the file then reads back to the same tree; a file read as damaged must have
// been kept whole beside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/registry_store.h"
#include "temp_folder.h"

namespace {

void Dump(zel::TRegistryStore& store, const zel::TRegPath& key, std::string& out) {
  for (const std::string& name : store.ValueNames(key)) {
    const auto v = store.GetValue(key, name);
    if (!v) std::abort();  // a listed value must be found by its name
    out += "v " + v->Name + '\x1F' + std::to_string(v->Type) + '\x1F' + v->Text + '\x1F' +
           std::to_string(v->Number) + '\x1F' + std::string(v->Bytes.begin(), v->Bytes.end());
    for (const std::string& item : v->Items) out += '\x1F' + item;
    out += '\n';
  }
  for (const std::string& name : store.KeyNames(key)) {
    zel::TRegPath sub = key;
    sub.push_back(name);
    if (!store.KeyExists(sub)) std::abort();
    out += "k " + name + "\n";
    Dump(store, sub, out);
    out += "end\n";
  }
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTempFolder& folder = FuzzFolder();
  const std::string file = folder.File("registry.xml");
  folder.Write(file, data, size);
  {
    zel::TRegistryStore store(file, true);
    std::string before;
    Dump(store, {}, before);
    if (store.Writable()) {
      zel::TRegValue v;
      v.Name = "fuzz";
      v.Type = zel::rdInt64;
      v.Number = -1;
      if (!store.CreateKey({"Software", "Fuzz"}) || !store.SetValue({"Software", "Fuzz"}, v)) std::abort();
      std::string changed;
      Dump(store, {}, changed);
      store.Commit();
      zel::TRegistryStore reread(file, false);
      std::string after;
      Dump(reread, {}, after);
      if (after != changed) std::abort();
    }
    // A file that did not read as a registry is kept, byte for byte, before anything replaces it.
    const std::string bad = file + ".bad";
    if (std::filesystem::exists(bad) &&
        ReadAll(bad) != std::string(reinterpret_cast<const char*>(data), size))
      std::abort();
  }
  folder.Empty();
  return 0;
}
