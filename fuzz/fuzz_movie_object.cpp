// Reads arbitrary bytes as a movie-object file. Whatever loads must write a file that loads
// again, writing it again must give the same bytes, and every command must have a text form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluray/hd_result.h"
#include "bluray/movie_object_bdmv.h"
#include "foundation/rtl/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TMovieObjectBDMV m;
  zel::TMemoryStream s(std::vector<uint8_t>(data, data + size));
  if (m.Load(s) != zel::hdrOk) return 0;
  const zel::THDMovieObjectsCollection& objects = m.FblkMovieObjects.MovieObjects;
  for (int i = 0; i < objects.Count(); ++i)
    for (int k = 0; k < objects.Items(i)->NavigationCommand.Count(); ++k)
      if (objects.Items(i)->NavigationCommand.Items(k)->Output().empty()) std::abort();
  m.Build();
  const std::vector<uint8_t> first = m.Buffer().Data();
  zel::TMovieObjectBDMV again;
  zel::TMemoryStream s2(first);
  if (again.Load(s2) != zel::hdrOk) std::abort();
  again.Build();
  if (again.Buffer().Data() != first) std::abort();
  return 0;
}
