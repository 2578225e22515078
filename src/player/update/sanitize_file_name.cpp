/*
 * Holds the explicit instantiation of the Raise template for ESanitizeFileName.
 */
#include "player/update/sanitize_file_name.h"

namespace zel {

template void Raise<ESanitizeFileName>(const std::string&);

}  // namespace zel
