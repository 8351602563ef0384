// Processes on Linux: starting a program with an argument vector (never a
// shell), waiting for a process that is not our child through a pidfd, and
// the few facts about our own process that the run modes need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/result.hpp"

namespace vd::platform {

namespace stdfs = std::filesystem;

// Starts `program` with `args` (element 0 is the program path itself); the
// child inherits the standard handles, the environment and the working
// folder. An exec failure (missing file, not executable) is reported here.
fs::IoResult<pid_t> spawn_process(const stdfs::path& program, const std::vector<std::string>& args);

// Waits for our child to end and returns its exit code; a child killed by a
// signal counts as 128 + the signal number, as shells report it.
fs::IoResult<int> wait_child(pid_t pid);

// How a child process ended: an exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code && *code == 0; }
  // "exit code: 3" or "signal: 9".
  std::string display() const;
};

// One child process with a single owner of its exit status. The status is
// reaped once and kept, so a terminate after the exit never signals a process
// id that the system may have handed to someone else, and two threads never
// race on reaping it. Thread-safe: every member takes the handle's own lock.
class ChildProcess {
 public:
  // Starts `program` with `args` (element 0 is the program path itself) and
  // standard input, output and error on the null device.
  static fs::IoResult<std::shared_ptr<ChildProcess>> spawn_quiet(const stdfs::path& program,
                                                                const std::vector<std::string>& args);
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child has ended, nothing while it runs; never waits.
  fs::IoResult<std::optional<ExitStatus>> try_wait();
  // Waits for the child to end; its exit status.
  fs::IoResult<ExitStatus> wait();
  // Kills the child unless it has already been reaped.
  void terminate();
  // Lets the child outlive this handle: the destructor neither kills nor
  // reaps it (a child meant to outlive the application, such as the update
  // helper that waits for the application's exit).
  void detach();
  pid_t pid() const { return pid_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  std::mutex mutex_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  bool detached_ = false;
};

// A process that we may wait for without being its parent.
class ProcessWatch {
 public:
  enum class Outcome { Exited, TimedOut, Failed };

  ProcessWatch() = default;
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&& other) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Fails with the system's error when no such process exists.
  static fs::IoResult<ProcessWatch> open(std::uint32_t pid);

  // One wait of at most `timeout_ms` for the process to end.
  Outcome wait_for(std::uint64_t timeout_ms);
  void close();

 private:
  explicit ProcessWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// realpath(3): the absolute path without links, "." or "..".
fs::IoResult<stdfs::path> canonicalize(const stdfs::path& path);

// The running program's own file.
std::optional<stdfs::path> current_exe();

std::uint32_t current_pid();

// Background priority for worker processes: lowest CPU and idle I/O
// priority; when refused, a plain lower CPU priority; a second refusal is
// ignored.
void lower_process_priority();

}  // namespace vd::platform
