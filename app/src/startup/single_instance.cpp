/*
 * Decides through file locks whether this start becomes the running instance or is passed to one
 * that already runs. The runtime folder's lock is tried first, then the data folder's; a lock held
 * elsewhere leads to a connection that carries one encoded message and expects "ok" back. The
 * winner binds its socket, publishes the socket's path in the data folder's lock file and starts a
 * listener thread that serves one connection at a time. State owns the descriptors and the thread,
 * so an early return releases whatever was taken so far.
 */
#include "startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/fs.hpp"
#include "common/log.hpp"

namespace vd::startup {
namespace {

// The explicit length counts the 11 visible characters and the NUL, so the magic is a complete
// field and the working folder starts right after it.
constexpr std::string_view kMagic{"VDHANDOVER1\0", 12};
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr int kIoTimeoutMs = 5000;

// Reads errno when called, so it describes a failed call only while nothing since has changed
// errno.
std::string os_error() { return fs::IoError::from_errno(errno).text; }

Result<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The test is >= because the copy also takes the ending NUL: with Linux's 108-byte sun_path, a
  // path of 107 bytes fits and one of 108 is refused.
  if (path.native().size() >= sizeof(addr.sun_path)) return unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Reads until the peer closes its side, at most kMaxMessageBytes, each wait
// bounded by kIoTimeoutMs.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessageBytes) {
    pollfd p{fd, POLLIN, 0};
    // A timeout, an error and end of file all end the loop and return what has arrived; the
    // callers judge the result by its content.
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) break;
    // The second bound keeps the total within the limit: with 65,000 bytes held, at most 536 more
    // are asked for.
    const ssize_t n = ::read(fd, buf, std::min(sizeof(buf), kMaxMessageBytes - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The whole content of a small file, read from its start.
std::string read_lock_file(int fd) {
  std::string out(4096, '\0');
  // Reading at offset 0 lets repeated calls on one descriptor see the file anew; a failed read
  // gives an empty string, which acquire() takes as a holder still starting.
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; a SIGPIPE would by default end
    // the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// magic, cwd, then the arguments, each field ended by a NUL byte.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  // Folder "/w" with arguments "app" and "x.csv" gives the magic, then /w NUL app NUL x.csv NUL;
  // an empty argument stays as a lone NUL.
  std::string msg(kMagic);
  msg += cwd;
  msg += '\0';
  for (const auto& a : args) {
    msg += a;
    msg += '\0';
  }
  return msg;
}

// The inverse of encode(): false for a wrong magic, for a last field without its NUL and for a
// message with no field at all. The outputs are set only on success.
bool decode(std::string_view msg, std::vector<std::string>& args, std::string& cwd) {
  if (msg.substr(0, kMagic.size()) != kMagic) return false;
  msg.remove_prefix(kMagic.size());
  std::vector<std::string> fields;
  while (!msg.empty()) {
    const std::size_t nul = msg.find('\0');
    if (nul == std::string_view::npos) return false;
    fields.emplace_back(msg.substr(0, nul));
    msg.remove_prefix(nul + 1);
  }
  if (fields.empty()) return false;
  cwd = std::move(fields.front());
  args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return true;
}

// The user id comes from what the kernel recorded for the peer, not from the message; a failed
// query counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// 50 attempts with pauses of 100 ms give an instance that is still starting about 5 seconds.
constexpr int kConnectAttempts = 50;
constexpr auto kConnectRetry = std::chrono::milliseconds(100);

// Passes this start to the instance listening at `addr`: true when it took
// it, false when nobody listens (yet); an error when it refused.
Result<bool, std::string> hand_over(const sockaddr_un& addr, const std::string& msg) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return unexpected("socket: " + os_error());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return false;
  }
  // The peer reads until end of file, so the sending side is shut down before waiting for the
  // answer; otherwise the peer would answer only after its poll timed out. The receiving side
  // stays open for the "ok".
  const bool sent = write_all(fd, msg) && ::shutdown(fd, SHUT_WR) == 0 && read_all(fd) == "ok";
  ::close(fd);
  if (!sent) return unexpected(std::string("the running instance did not accept the hand-over"));
  return true;
}

// The name "app" gives ".app-instance.lock".
std::string data_lock_name(std::string_view name) { return "." + std::string(name) + "-instance.lock"; }

}  // namespace

// Everything a start holds. A descriptor of -1 is not open, which lets the destructor clean up a
// state that was only partly built.
struct SingleInstance::State {
  int lock_fd = -1;
  int data_lock_fd = -1;
  int listen_fd = -1;
  int stop_fd = -1;
  std::filesystem::path socket_path;
  SecondStart on_second_start;
  std::thread listener;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal is checked before accepting, so connections still in the queue do not
      // delay the end.
      if (fds[1].revents != 0) return;
      const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::vector<std::string> args;
      std::string cwd;
      const bool ok = same_user(conn) && decode(read_all(conn), args, cwd);
      // The other start gets its answer before the callback runs, so a slow callback does not hold
      // it up; later starts queue at the socket meanwhile.
      if (ok) (void)write_all(conn, "ok");
      ::close(conn);
      if (ok && on_second_start) on_second_start(std::move(args), std::move(cwd));
    }
  }

  ~State() {
    if (listener.joinable()) {
      // The write makes the eventfd readable and wakes serve() from its unlimited poll. The join
      // must come before the descriptors are closed, because the thread still uses them; for the
      // same reason the guard must not be destroyed from within the callback, where the thread
      // would join itself.
      const std::uint64_t one = 1;
      (void)!::write(stop_fd, &one, sizeof(one));
      listener.join();
    }
    // The socket file is removed while the locks are still held. After their release a new primary
    // could have bound the same path, and this unlink would take its socket away.
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    if (stop_fd >= 0) ::close(stop_fd);
    if (data_lock_fd >= 0) ::close(data_lock_fd);
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is incomplete in the header and unique_ptr needs the full type to
// delete it.
SingleInstance::~SingleInstance() = default;

// Takes the data folder's lock into `state`: true when taken, false when
// another instance holds it (the descriptor stays open for reading).
Result<bool, std::string> SingleInstance::lock_data_folder(const std::filesystem::path& data_dir, std::string_view name,
                                                           State& state) {
  if (auto made = fs::create_directories(data_dir); !made) {
    return unexpected("create " + data_dir.string() + ": " + made.error().text);
  }
  const std::filesystem::path path = data_dir / data_lock_name(name);
  state.data_lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state.data_lock_fd < 0) return unexpected("open " + path.string() + ": " + os_error());
  if (::flock(state.data_lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // The socket path of an earlier holder would send a later start nowhere;
    // an empty file tells it to wait until this holder has written its own.
    if (::ftruncate(state.data_lock_fd, 0) != 0) return unexpected("truncate " + path.string() + ": " + os_error());
    return true;
  }
  if (errno != EWOULDBLOCK) return unexpected("lock " + path.string() + ": " + os_error());
  return false;
}

Result<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                                             std::string_view name,
                                                                             const std::vector<std::string>& args,
                                                                             const std::string& cwd,
                                                                             SecondStart on_second_start,
                                                                             const std::filesystem::path& data_dir) {
  auto state = std::make_unique<State>();
  const std::filesystem::path lock_path = runtime_dir / (std::string(name) + ".lock");
  state->socket_path = runtime_dir / (std::string(name) + ".sock");
  auto addr = socket_address(state->socket_path);
  if (!addr) return unexpected(std::move(addr).error());
  const std::string msg = encode(args, cwd);

  // The lock hangs on the open descriptor and not on the file's existence, so a file left by a
  // crash blocks nobody. O_CLOEXEC keeps a program started later from inheriting the lock and
  // holding it on.
  state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state->lock_fd < 0) return unexpected("open " + lock_path.string() + ": " + os_error());
  if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unexpected("lock " + lock_path.string() + ": " + os_error());
    // Another instance runs: hand this start over. It may still be setting up
    // its socket, so connecting is retried for a while.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      auto sent = hand_over(*addr, msg);
      // Only a missing listener is retried; a refusal ends the start at once.
      if (!sent) return unexpected(std::move(sent).error());
      if (*sent) return std::unique_ptr<SingleInstance>();
      std::this_thread::sleep_for(kConnectRetry);
    }
    return unexpected("the running instance does not answer on " + state->socket_path.string());
  }

  // The data folder has its own lock: an instance with another runtime folder
  // may use it already. Its holder writes its socket path into the lock file.
  if (!data_dir.empty()) {
    auto held = lock_data_folder(data_dir, name, *state);
    if (!held) return unexpected(std::move(held).error());
    if (!*held) {
      for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const std::string holder = read_lock_file(state->data_lock_fd);
        // The holder writes its path only after listen(), so a non-empty file names a socket that
        // already takes connections, and one attempt is made without a retry.
        if (!holder.empty()) {
          auto holder_addr = socket_address(holder);
          auto sent = holder_addr ? hand_over(*holder_addr, msg) : Result<bool, std::string>(false);
          if (sent && *sent) return std::unique_ptr<SingleInstance>();
          break;
        }
        std::this_thread::sleep_for(kConnectRetry);  // the holder is still starting
      }
      return unexpected(data_folder_in_use_text(data_dir));
    }
  }

  // We are the primary; a socket left by a crashed run is stale.
  ::unlink(state->socket_path.c_str());
  state->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0) return unexpected("socket: " + os_error());
  // The mask is process-wide, so it is narrowed only around bind(), which then creates the socket
  // file without rights for group and others.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(state->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  ::umask(old_mask);
  if (bound != 0) return unexpected("bind " + state->socket_path.string() + ": " + os_error());
  if (::listen(state->listen_fd, 8) != 0) return unexpected("listen " + state->socket_path.string() + ": " + os_error());
  if (state->data_lock_fd >= 0) {
    const std::string& socket = state->socket_path.native();
    // The path is written without a NUL or line break, because a reader takes the file's whole
    // content as the path.
    if (::ftruncate(state->data_lock_fd, 0) != 0 ||
        ::pwrite(state->data_lock_fd, socket.data(), socket.size(), 0) != static_cast<ssize_t>(socket.size())) {
      return unexpected("write " + (data_dir / data_lock_name(name)).string() + ": " + os_error());
    }
  }
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stop_fd < 0) return unexpected("eventfd: " + os_error());
  state->on_second_start = std::move(on_second_start);
  // The thread gets a bare pointer because the unique_ptr is moved on the return; the object
  // itself keeps its address until its destructor has joined the thread. What serve() uses must be
  // set before the thread starts.
  State* raw = state.get();
  state->listener = std::thread([raw] { raw->serve(); });
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

std::string data_folder_in_use_text(const std::filesystem::path& data_dir) {
  return "the data folder " + data_dir.string() +
         " is in use by another Vomardesk instance that cannot take over this start; close it first";
}

}  // namespace vd::startup
