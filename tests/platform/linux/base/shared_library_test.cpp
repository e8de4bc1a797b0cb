#include "platform/linux/base/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ardo::LibraryBinding;
using ardo::LoadSharedLibrary;
using ardo::UniqueLibrary;

using Function = int (*)();

// Set only by a load that found every symbol.
int Untouched() { return -1; }

bool StillLoaded(const char* path) {
  // RTLD_NOLOAD yields a handle only if the library is already resident, so asking never loads it.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // The successful dlopen added a reference; kept, it would hold the library loaded and fail the
  // later check.
  dlclose(handle);
  return true;
}

TEST(SharedLibraryTest, ALibraryIsLoadedWholeOrNotAtAll) {
  const struct {
    const char* trace;
    const char* soname;
    const char* first;
    const char* second;
    bool loads;
    const char* failure;  // a part of the loader's reason
  } cases[] = {
      {"every symbol there", ARDO_STAND_IN_LIBRARY, "ardo_stand_in_answer",
       "ardo_stand_in_other", true, ""},
      {"the second symbol missing", ARDO_STAND_IN_LIBRARY, "ardo_stand_in_answer", "argon2_ctx",
       false, "argon2_ctx"},
      {"the first symbol missing", ARDO_STAND_IN_LIBRARY, "ZxcvbnMatch", "ardo_stand_in_other",
       false, "ZxcvbnMatch"},
      {"no such library", "libardo-not-installed.so.0", "ardo_stand_in_answer",
       "ardo_stand_in_other", false, "libardo-not-installed.so.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    for (const LibraryBinding binding : {LibraryBinding::kDefault, LibraryBinding::kToItself}) {
      // Fresh for each load, so pointers from an earlier pass cannot count as this one's.
      Function first = Untouched;
      Function second = Untouched;
      {
        const UniqueLibrary library =
            LoadSharedLibrary(c.soname, binding, {{c.first, &first}, {c.second, &second}});
        ASSERT_EQ(static_cast<bool>(library), c.loads);
        if (c.loads) {
          EXPECT_EQ(first(), 42);
          EXPECT_EQ(second(), 7);
          EXPECT_TRUE(StillLoaded(c.soname));
        } else {
          // No half-filled table, and no handle left open behind it.
          EXPECT_EQ(first, Untouched);
          EXPECT_EQ(second, Untouched);
          EXPECT_NE(ardo::LastLibraryFailure().find(c.failure), std::string::npos)
              << ardo::LastLibraryFailure();
        }
      }
      // The owner closed it when it went.
      EXPECT_FALSE(StillLoaded(c.soname));
    }
  }
}

}  // namespace
