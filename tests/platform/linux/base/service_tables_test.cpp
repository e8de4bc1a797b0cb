// The service's tables of statuses (base/status.h) and of environment
// variables (base/settings.h) against the man page, which documents both.
#include <gtest/gtest.h>

// GCC 12 warns of a maybe-uninitialized value inside <regex>'s own code when
// it is built with AddressSanitizer's instrumentation: a false alarm in the
// standard library, not in this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux/base/settings.h"
#include "platform/linux/base/status.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The man page's section `name`: from its heading to the next one.
std::string Section(const std::string& name) {
  const std::string page = ReadText(ARDO_MAN_PAGE);
  const size_t start = page.find("\n# " + name + "\n");
  EXPECT_NE(start, std::string::npos) << name;
  if (start == std::string::npos) return {};
  const size_t end = page.find("\n# ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every match of `pattern`'s first group in `text`.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

std::string Hex(uint32_t value) {
  char text[11];
  snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The man page writes a status as its term, "*0x80070002*" at a line's start.
TEST(ServiceTablesTest, EveryStatusIsDocumentedAndEveryDocumentedOneIsKnown) {
  const std::set<std::string> documented =
      Matches(Section("STATUSES"), R"(\n\*(0x[0-9a-f]{8})\*\n)");
  ASSERT_FALSE(documented.empty());
  std::set<std::string> ours;
  for (const ardo::StatusInfo& status : ardo::kServiceStatuses) {
    SCOPED_TRACE(status.name);
    ours.insert(Hex(status.value));
    EXPECT_EQ(documented.count(Hex(status.value)), 1u) << Hex(status.value) << " undocumented";
  }
  // The others are the NTE_ statuses that cng.h declares, which the service
  // gives as Windows does.
  std::set<std::string> declared;
  for (const std::string& value :
       Matches(ReadText(ARDO_CNG_HEADER),
               R"(#define NTE_\w+ \(\(SECURITY_STATUS\)(0x[0-9A-F]{8})L\))")) {
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    declared.insert(lower);
  }
  ASSERT_FALSE(declared.empty());
  for (const std::string& value : documented) {
    if (value.compare(0, 3, "0x8") != 0) continue;
    EXPECT_TRUE(ours.count(value) == 1 || declared.count(value) == 1)
        << value << " is documented but no status of the service";
  }
}

// A variable is a term of ENVIRONMENT, "*NAME*" on a line that starts with
// it, alone or in a list ("*TERM*, *DISPLAY*").
TEST(ServiceTablesTest, EverySettingIsDocumentedAndEveryDocumentedOneIsRead) {
  const std::string section = Section("ENVIRONMENT");
  std::set<std::string> documented;
  for (const std::string& line : Matches(section, R"(\n(\*[A-Z0-9_]+\*(?:, \*[A-Z0-9_]+\*)*)\n)")) {
    for (const std::string& name : Matches(line, R"(\*([A-Z0-9_]+)\*)")) documented.insert(name);
  }
  ASSERT_FALSE(documented.empty());
  std::set<std::string> ours;
  for (const ardo::SettingInfo& setting : ardo::kServiceSettings) {
    SCOPED_TRACE(setting.variable);
    ours.insert(setting.variable);
    EXPECT_EQ(documented.count(setting.variable), setting.test_only ? 0u : 1u);
  }
  for (const std::string& name : documented) {
    EXPECT_EQ(ours.count(name), 1u) << name << " is documented but never read";
  }
}

// The table is the one place that reads the environment: a getenv anywhere
// else in the service would read a variable that it does not list.
TEST(ServiceTablesTest, OnlyTheSettingsModuleReadsTheEnvironment) {
  const std::filesystem::path root = ARDO_SERVICE_SOURCES;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string relative = entry.path().lexically_relative(root).string();
    if (relative == "base/settings.cpp") continue;
    EXPECT_EQ(ReadText(entry.path().string()).find("getenv"), std::string::npos) << relative;
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
