// A fake pinentry: a shell script that plays pinentry's side of the Assuan
// conversation from a table, for tests that need a user who answers in a
// known way. It greets, then answers each command with the reply of the
// first row whose pattern matches it, and with OK where none does. It can
// append every command it receives to a log, and run a test's own shell
// commands before it greets.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fake_pinentry {

// What the script does in answer to one command: shell commands, which
// mostly write reply lines but may do anything else (wait, exit).
struct Reply {
  std::string shell;
};

// Writes exactly these lines, whatever their bytes.
inline Reply Say(const std::vector<std::string>& lines) {
  Reply reply;
  for (const std::string& line : lines) {
    reply.shell += "printf '";
    char octal[8];
    for (const char c : line) {
      snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
      reply.shell += octal;
    }
    reply.shell += "\\n'\n";
  }
  return reply;
}

// The user closed the dialog.
inline Reply Cancel() { return Say({"ERR 83886179 Operation cancelled <Pinentry>"}); }

// The user never answers: the dialog stays up until the pinentry is ended.
// It keeps its process id, so that a test can see whether it is gone.
inline Reply Hang() { return {"exec sleep 60\n"}; }

// A PIN as pinentry sends it: '%', CR and LF escaped, everything else as
// typed.
inline Reply Pin(const std::string& pin) {
  std::string data = "D ";
  for (const char c : pin) {
    if (c == '%' || c == '\r' || c == '\n') {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      data += escaped;
    } else {
      data += c;
    }
  }
  return Say({data, "OK"});
}

// A PIN typed into both fields of a dialog that was asked for a repeat
// entry (SETREPEAT).
inline Reply RepeatedPin(const std::string& pin) {
  return {Say({"S PIN_REPEATED"}).shell + Pin(pin).shell};
}

// Writes a shell script with `body` to `path`, runnable with `perms`.
inline void WriteScript(const std::string& path, const std::string& body,
                        std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, perms);
}

class Script {
 public:
  // Shell commands run first, before the greeting.
  Script& Before(const std::string& shell) {
    before_ += shell;
    return *this;
  }

  // Appends every command received, a line each, to the file `path`.
  Script& Log(const std::string& path) {
    log_ = path;
    return *this;
  }

  // Answers the commands that match `pattern`, a shell case pattern.
  Script& On(const std::string& pattern, const Reply& reply) {
    rows_ += "    " + pattern + ")\n" + reply.shell + "      ;;\n";
    return *this;
  }

  // Answers the n-th command that matches `pattern` with replies[n - 1],
  // and each one after them with `then`.
  Script& OnEach(const std::string& pattern, const std::vector<Reply>& replies, const Reply& then) {
    const std::string n = "n" + std::to_string(counters_++);
    std::string turns = n + "=$((" + n + " + 1))\ncase $" + n + " in\n";
    for (size_t i = 0; i < replies.size(); ++i) {
      turns += "  " + std::to_string(i + 1) + ")\n" + replies[i].shell + "    ;;\n";
    }
    turns += "  *)\n" + then.shell + "    ;;\nesac\n";
    return On(pattern, {turns});
  }

  // The same, with the last reply again for each one after them.
  Script& OnEach(const std::string& pattern, const std::vector<Reply>& replies) {
    return OnEach(pattern, replies, replies.back());
  }

  std::string Text() const {
    std::string text = before_;
    text += "echo 'OK Pleased to meet you'\n";
    for (int i = 0; i < counters_; ++i) text += "n" + std::to_string(i) + "=0\n";
    text += "while IFS= read -r line; do\n";
    if (!log_.empty()) text += "  printf '%s\\n' \"$line\" >>'" + log_ + "'\n";
    text += "  case \"$line\" in\n" + rows_ + "    *) echo OK ;;\n  esac\ndone\n";
    return text;
  }

  // Writes the script to `path`, runnable with `perms`, and makes it the
  // pinentry that the program starts.
  void Use(const std::string& path,
           std::filesystem::perms perms = std::filesystem::perms::owner_all) const {
    WriteScript(path, Text(), perms);
    setenv("ARDO_KEYCHAIN_PINENTRY", path.c_str(), 1);
  }

 private:
  std::string before_;
  std::string log_;
  std::string rows_;
  int counters_ = 0;
};

}  // namespace fake_pinentry
