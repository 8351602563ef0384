#include "platform/process.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace vd::platform {

fs::IoResult<pid_t> spawn_process(const stdfs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return unexpected(fs::IoError::from_errno(rc));
  return pid;
}

fs::IoResult<int> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return unexpected(fs::IoError::from_errno(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string ExitStatus::display() const {
  if (code) return "exit code: " + std::to_string(*code);
  return "signal: " + std::to_string(signal);
}

namespace {

ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  } else {
    out.code = -1;
  }
  return out;
}

}  // namespace

fs::IoResult<std::shared_ptr<ChildProcess>> ChildProcess::spawn_quiet(const stdfs::path& program,
                                                                      const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return unexpected(fs::IoError::from_errno(rc));
  int rc = 0;
  for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
    rc = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(fs::IoError::from_errno(rc));
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (status_ || detached_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

fs::IoResult<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return unexpected(fs::IoError::from_errno(errno));
  }
  status_ = decode_wait_status(status);
  return status_;
}

fs::IoResult<ExitStatus> ChildProcess::wait() {
  std::lock_guard lock(mutex_);
  if (status_) return *status_;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return unexpected(fs::IoError::from_errno(errno));
  }
  status_ = decode_wait_status(status);
  return *status_;
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  // Until it is reaped the child's id stays ours (a zombie keeps it).
  if (!status_) ::kill(pid_, SIGKILL);
}

void ChildProcess::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
}

ProcessWatch::~ProcessWatch() { close(); }

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

fs::IoResult<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return unexpected(fs::IoError::from_errno(EINVAL));
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return unexpected(fs::IoError::from_errno(errno));
  return ProcessWatch(static_cast<int>(fd));
}

ProcessWatch::Outcome ProcessWatch::wait_for(std::uint64_t timeout_ms) {
  if (fd_ < 0) return Outcome::Failed;
  // poll takes an int; longer waits are done in slices.
  std::uint64_t left = timeout_ms;
  for (;;) {
    const int slice = static_cast<int>(std::min<std::uint64_t>(left, INT_MAX));
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, slice);
    if (r > 0) return Outcome::Exited;
    if (r < 0) {
      if (errno == EINTR) continue;
      return Outcome::Failed;
    }
    left -= static_cast<std::uint64_t>(slice);
    if (left == 0) return Outcome::TimedOut;
  }
}

void ProcessWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

fs::IoResult<stdfs::path> canonicalize(const stdfs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return unexpected(fs::IoError::from_errno(errno));
  stdfs::path out(resolved);
  std::free(resolved);
  return out;
}

std::optional<stdfs::path> current_exe() {
  std::error_code ec;
  auto p = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

void lower_process_priority() {
  // Idle I/O class (3) for the whole process; then the lowest CPU priority.
  constexpr int kIoprioWhoProcess = 1;
  constexpr int kIoprioClassIdle = 3;
  const int ioprio = kIoprioClassIdle << 13;
  const bool io_ok = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, ioprio) == 0;
  if (io_ok && ::setpriority(PRIO_PROCESS, 0, 19) == 0) return;
  (void)::setpriority(PRIO_PROCESS, 0, 10);
}

}  // namespace vd::platform
