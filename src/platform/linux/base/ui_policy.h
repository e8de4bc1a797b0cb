// The UI policy of a key (NCRYPT_UI_POLICY) as the service keeps it: set
// before the key is finalized, stored with it, shown when it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ardo {

struct UiPolicy {
  uint32_t version = 0;
  uint32_t flags = 0;
  std::u16string creation_title;
  std::optional<std::u16string> friendly_name;
  std::u16string description;
};

}  // namespace ardo
