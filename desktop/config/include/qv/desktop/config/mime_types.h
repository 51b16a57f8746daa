// MIME types of the embedded files, shared by the build tool and the library.
#pragma once

#include <string_view>

namespace qv::desktop {

// The MIME type for a file name (by its extension, in any case); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace qv::desktop
