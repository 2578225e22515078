/*
 * Instantiates Raise for ERegistryException, so callers need only its forward declaration.
 */
#include "platform/posix/registry_exception.h"

namespace zel {

template void Raise<ERegistryException>(const std::string&);

}  // namespace zel
