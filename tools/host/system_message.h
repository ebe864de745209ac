// What a Windows error code means, as the system words it.
#pragma once

#include "platform/platform.h"

#include <string>

namespace vhost {

// "The system cannot find the path specified (error 3)", in UTF-8; "error N"
// alone when the system has no text for the code.
std::string SystemMessage(DWORD code);

}  // namespace vhost
