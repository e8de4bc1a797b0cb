// The output writer of the handler tests: each line goes into the fake's
// call log, where it stands among the platform calls, and then out on its
// stream with the real writer's bytes.
#include <cstdarg>
#include <string>

#include "fake/fake_cng.h"
#include "output/line.h"
#include "output/output.h"
#include "support/capture.h"

void WriteLine(OutputStream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatLine(format, args);
  va_end(args);
  Fake().calls.push_back(LoggedLine(stream, line));
  const int fd = stream == OutputStream::kOut ? descriptors::kOut : descriptors::kErr;
  for (size_t done = 0; done < line.size();) {
    const long n = descriptors::Write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
