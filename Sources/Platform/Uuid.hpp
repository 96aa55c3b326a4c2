// Random names for staging folders and other one-off files.
#pragma once

#include <string>

namespace Platform {

// A random (version 4) UUID in its standard upper-case text form, e.g. "1B4E28BA-2FA1-4D3B-...".
std::string newUuid();

}  // namespace Platform
