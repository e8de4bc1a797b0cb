// The file name under which a key is stored.
#pragma once

#include <string>

namespace ardo {

// A reversible escaping that keeps [A-Za-z0-9_-] and writes every other
// UTF-16 unit as "%XXXX", plus ".key". It can never hold "/" or be "." or
// "..", and two names never share a file. Empty for a name that cannot be
// stored (empty, or longer than a file name may be).
std::string KeyFileName(const std::u16string& name);

}  // namespace ardo
