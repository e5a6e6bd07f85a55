// SPDX-License-Identifier: MIT
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kTimeLimitSeconds = 300;

// The message goes to whatever descriptor 2 is at that moment: the caller's standard error until
// the child's own is in place, ChildResult::err after that. _exit rather than exit, so that the
// copy of the parent's stdio buffers is not flushed a second time and no exit handlers run.
[[noreturn]] void child_fail(const char* what) {
  // Only async-signal-safe calls between fork and exec.
  const char prefix[] = "child setup failed: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, what, strlen(what));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace

std::string ChildResult::describe() const {
  return exited ? "status " + std::to_string(status) : "signal " + std::to_string(signal);
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  // The pointers refer into argv's strings, which outlive the exec; execvp needs the null at the
  // end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.count_err_writes ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, err_pipe) != 0
                               : pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }

  // A pipe with no reader from the start: the child gets only its write end.
  int gone_pipe[2] = {-1, -1};
  if (options.stdout_mode == ChildOptions::Stdout::kGoneReader) {
    if (pipe(gone_pipe) != 0) throw std::runtime_error("pipe failed");
    // Closed before the fork, so neither process ever holds a read end.
    close(gone_pipe[0]);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0) child_fail("stdin");
    switch (options.stdout_mode) {
      case ChildOptions::Stdout::kPipe:
        if (dup2(out_pipe[1], 1) < 0) child_fail("stdout");
        break;
      case ChildOptions::Stdout::kDevFull: {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) child_fail("/dev/full");
        break;
      }
      case ChildOptions::Stdout::kReadOnly: {
        const int read_only = open("/dev/null", O_RDONLY);
        if (read_only < 0 || dup2(read_only, 1) < 0) child_fail("read-only stdout");
        break;
      }
      case ChildOptions::Stdout::kGoneReader:
        if (dup2(gone_pipe[1], 1) < 0) child_fail("stdout without a reader");
        break;
    }
    // An ignored signal and the signal mask both survive exec, so each is set here rather than
    // inherited from the test runner.
    struct sigaction pipe_action = {};
    pipe_action.sa_handler = options.ignore_sigpipe ? SIG_IGN : SIG_DFL;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (sigaction(SIGPIPE, &pipe_action, nullptr) != 0 ||
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr) != 0) {
      child_fail("SIGPIPE");
    }
    if (dup2(err_pipe[1], 2) < 0) child_fail("stderr");
    // Close everything else, so that the child holds no end of our pipes.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) child_fail("chdir");
    // putenv keeps the pointer itself, and options outlives the exec. This comes before execvp, so
    // a PATH given in env also decides where args[0] is found.
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    execvp(args[0], args.data());
    child_fail("exec");
  }
  // While the parent held a write end, its reads would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (gone_pipe[1] >= 0) close(gone_pipe[1]);

  // Read both pipes until the child has ended, then take what is left in
  // them. Not until both pipes close: a program the child started (Wine's
  // services, say) may hold them open long after.
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A read from the packet socket takes one write, whole.
  const auto drain = [&](int i) {
    char buffer[65536];
    // A pipe read that fills less than the buffer has emptied the pipe for now, so only a full one
    // is repeated. Packets are mostly short, so there the loop goes on until read fails with
    // EAGAIN or reports the end.
    for (;;) {
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 1 && options.count_err_writes) {
          result.err_writes.emplace_back(buffer, static_cast<size_t>(n));
          continue;
        }
        if (static_cast<size_t>(n) == sizeof buffer) continue;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, and the later loops test for them, so nothing is closed
        // twice.
        fds[i].fd = -1;
      }
      return;
    }
  };
  // drain also runs on a descriptor that poll did not report, and after the child has ended; a
  // blocking read could hang there.
  for (pollfd& p : fds) fcntl(p.fd, F_SETFL, O_NONBLOCK);
  const time_t deadline = time(nullptr) + kTimeLimitSeconds;
  int status = 0;
  bool ended = false;
  while (!ended) {
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
      }
      throw std::runtime_error("child ran past the time limit: " + argv[0]);
    }
    // With both pipes closed there is nothing left to read: wait for the end.
    const bool closed = fds[0].fd < 0 && fds[1].fd < 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, closed ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    ended = waited == pid;
    // The child's end is noted before the pipes are drained, so the last pass picks up all that it
    // wrote itself. While it runs, poll waits at most 20 ms; on a timeout or an interruption the
    // loop returns to the deadline and waitpid.
    if (!ended && poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0) drain(i);
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/chainsum-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern then holds the real name.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::string& path) {
  // FTW_DEPTH visits a directory after its contents, when remove can delete it; FTW_PHYS removes
  // symbolic links without following them. A non-zero result from remove ends the walk.
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}
