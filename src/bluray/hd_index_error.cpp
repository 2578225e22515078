/*
 * Instantiates Raise for EHdIndexError explicitly in this one source file.
 */
#include "bluray/hd_index_error.h"

namespace zel {

template void Raise<EHdIndexError>(const std::string&);

}  // namespace zel
