// Durability tests: a child process killed with SIGKILL at a chosen point.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace vd::testing {

// Runs `work` in a child process. The child calls `reached` at the point
// where it is to die: it tells the parent and waits, and the parent kills it
// with SIGKILL. Returns false when the child ended without reaching it.
inline bool kill_child_at_point(const std::function<void(const std::function<void()>& reached)>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    work([out] {
      const char byte = 'k';
      (void)!::write(out, &byte, 1);
      for (;;) ::pause();
    });
    ::_exit(0);
  }
  ::close(fds[1]);
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(fds[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return n == 1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vd::testing
