// SPDX-License-Identifier: MIT
// Runs a program as a child process and collects what it wrote and how it
// ended.
#ifndef CHAINSUM_TESTS_CHILD_H_
#define CHAINSUM_TESTS_CHILD_H_

#include <string>
#include <vector>

struct ChildOptions {
  enum class Stdout {
    kPipe,        // a pipe, read into ChildResult::out
    kDevFull,     // /dev/full: every write fails with ENOSPC
    kReadOnly,    // /dev/null opened for reading: every write fails with EBADF, as
                  // on a closed descriptor, and nothing opened later can take fd 1
    kGoneReader,  // a pipe whose read end is closed: every write raises SIGPIPE
  };
  Stdout stdout_mode = Stdout::kPipe;
  // The child starts with SIGPIPE ignored, or else with its default action
  // and unblocked, whatever the caller's.
  bool ignore_sigpipe = false;
  std::string cwd;               // empty: the caller's
  std::vector<std::string> env;  // NAME=VALUE, added to the caller's environment
  // Standard error as a packet socket, which keeps each write apart: the
  // child's writes to it, one by one, are then in ChildResult::err_writes.
  bool count_err_writes = false;
};

struct ChildResult {
  std::string out;
  std::string err;
  std::vector<std::string> err_writes;  // with count_err_writes
  bool exited = false;                  // true: ended with `status`; false: killed by `signal`
  int status = -1;
  int signal = 0;
  std::string describe() const;  // "status 1" or "signal 6"
};

// argv[0] is looked up on PATH when it holds no slash. A child that runs past
// the time limit is killed and the test fails.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A new empty directory under TMPDIR (or /tmp), removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

#endif  // CHAINSUM_TESTS_CHILD_H_
