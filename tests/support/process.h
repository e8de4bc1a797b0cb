// Runs the built program, or another one, as a child process and collects
// what it wrote to each stream and its exit code. A run that does not finish
// in time is killed and fails the test: nothing here may hang.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct Outcome {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

struct Options {
  std::vector<std::string> env;  // NAME=value, added to the test's own
  uid_t uid = static_cast<uid_t>(-1);
  // A name without a slash is looked up in PATH.
  std::string program = ARDO_PROGRAM;
  // Descriptors set up after the output and error pipes: a number in the
  // child and the descriptor here that it gets, or -1 to leave it closed.
  std::vector<std::pair<int, int>> descriptors = {};
  // A session of its own, with this terminal (a descriptor here) as its
  // controlling terminal unless -1.
  bool new_session = false;
  int controlling_terminal = -1;
  // SIGTERM when the test process ends, even when that one crashes: for a
  // server that lives as long as the test.
  bool ends_with_test = false;
};

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::chrono::steady_clock::time_point start;
};

// Starts the program. Everything the child needs is built before fork, so
// that the child only calls what is safe there, even in a threaded test.
inline Child Start(const std::vector<std::string>& args, const Options& options = {}) {
  std::vector<std::string> argv_storage = {options.program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  env_storage.insert(env_storage.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return {};
  }
  Child child;
  child.start = std::chrono::steady_clock::now();
  const pid_t parent = getpid();
  child.pid = fork();
  if (child.pid == 0) {
    if (options.new_session) setsid();
    if (options.controlling_terminal >= 0) ioctl(options.controlling_terminal, TIOCSCTTY, 0);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    for (const auto& [number, source] : options.descriptors) {
      if (source < 0) {
        close(number);
      } else if (source == number) {
        fcntl(number, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
      } else {
        dup2(source, number);
      }
    }
    if (options.ends_with_test) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
    }
    if (options.uid != static_cast<uid_t>(-1)) {
      if (setgroups(0, nullptr) != 0 || setresgid(options.uid, options.uid, options.uid) != 0 ||
          setresuid(options.uid, options.uid, options.uid) != 0) {
        _exit(126);
      }
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  if (child.pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  return child;
}

// Collects what the child wrote and its exit. A run that is not over within
// `limit` is killed and fails the test: nothing here may hang.
inline Outcome Finish(Child& child, std::chrono::seconds limit = std::chrono::seconds(30)) {
  Outcome run;
  run.start = child.start;
  if (child.pid <= 0) {  // Start reported why
    for (const int fd : {child.out, child.err}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  bool killed = false;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ADD_FAILURE() << "the program did not finish within " << limit.count() << " s";
      kill(child.pid, SIGKILL);
      killed = true;
    }
    poll(fds, 2, killed ? -1 : static_cast<int>(left.count()));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.end = std::chrono::steady_clock::now();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

inline Outcome Exec(const std::vector<std::string>& args, const Options& options = {}) {
  Child child = Start(args, options);
  return Finish(child);
}
