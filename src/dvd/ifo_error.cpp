/*
 * Explicitly instantiates Raise for EIfoError, so its code is emitted here.
 */
#include "dvd/ifo_error.h"

namespace zel {

template void Raise<EIfoError>(const std::string&);

}  // namespace zel
