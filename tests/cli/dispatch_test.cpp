#include "cli/dispatch.h"

#include <string>
#include <vector>

#include "support/handler_test.h"

namespace {

Captured RunProgram(std::vector<std::string> args) {
  args.insert(args.begin(), "ardo-keychain-win");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Capture([&] { return Dispatch(static_cast<int>(args.size()), argv.data()); });
}

class DispatchTest : public HandlerTest {};

const char kUsage[] =
    "Usage: ardo-keychain-win <command> [args...]\r\n"
    "Commands: check, generate-key, public-key, sign, delete-key\r\n";

TEST_F(DispatchTest, RefusedCommandLinesTouchNoKeyStore) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "", kUsage},
      {{""}, "", "ERROR:Unknown command: \r\n"},
      {{"CHECK"}, "", "ERROR:Unknown command: CHECK\r\n"},
      {{"Sign", "abc"}, "", "ERROR:Unknown command: Sign\r\n"},
      {{"checks"}, "", "ERROR:Unknown command: checks\r\n"},
      {{"chec"}, "", "ERROR:Unknown command: chec\r\n"},
      {{"delete-keys"}, "", "ERROR:Unknown command: delete-keys\r\n"},
      {{"public"}, "", "ERROR:Unknown command: public\r\n"},
      {{"check "}, "", "ERROR:Unknown command: check \r\n"},
      {{"%s%n%x%%"}, "", "ERROR:Unknown command: %s%n%x%%\r\n"},
      {{"line\nbreak"}, "", "ERROR:Unknown command: line\r\nbreak\r\n"},
      {{"sign"}, "ERROR:Usage: sign <challenge> [reason]\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ResetFake();
    const Captured result = RunProgram(c.args);
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // The log holds the lines written and nothing else.
    Calls store_calls;
    for (const auto& call : Fake().calls) {
      if (call.rfind("WriteLine(", 0) != 0) store_calls.push_back(call);
    }
    EXPECT_EQ(store_calls, Calls{});
  }
}

TEST_F(DispatchTest, EchoesAnUnknownWordByteForByte) {
  std::string word;
  for (int b = 1; b < 256; ++b) word += static_cast<char>(b);
  word += std::string(128 * 1024, 'x');
  const Captured result = RunProgram({word});
  std::string expected = "ERROR:Unknown command: ";
  for (char c : word) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  expected += "\r\n";
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(result.out, "");
}

TEST_F(DispatchTest, CommandsIgnoreExtraArguments) {
  for (const char* command : {"check", "delete-key"}) {
    SCOPED_TRACE(command);
    const Captured plain = RunProgram({command});
    const Calls plain_calls = Fake().calls;
    ResetFake();
    const Captured extra = RunProgram({command, "extra", "%s", ""});
    EXPECT_EQ(extra.out, plain.out);
    EXPECT_EQ(extra.result, plain.result);
    EXPECT_EQ(Fake().calls, plain_calls);
    ResetFake();
  }
}

TEST_F(DispatchTest, SignPassesTheChallengeBytesAndNeverTheReason) {
  Fake().open_platform = ERROR_SUCCESS;
  Fake().signature = std::vector<uint8_t>(64, 0x11);
  const struct {
    std::vector<std::string> args;
    std::string hashed;
  } cases[] = {
      {{"sign", "abc"}, "abc"},
      {{"sign", ""}, ""},
      {{"sign", "abc", "a reason"}, "abc"},
      {{"sign", "abc", "reason", "more", "and more"}, "abc"},
      {{"sign", "\xE9t\xE9"}, "\xE9t\xE9"},
  };
  std::string first_out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hashed);
    Fake().calls.clear();
    const Captured result = RunProgram(c.args);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(std::string(Fake().hashed.begin(), Fake().hashed.end()), c.hashed);
    if (first_out.empty()) first_out = result.out;
    EXPECT_EQ(result.out, first_out);  // the fake's signature does not depend on the input
  }
}

}  // namespace
