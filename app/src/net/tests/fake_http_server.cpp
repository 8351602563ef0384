#include "fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vd::net::testing {
namespace {

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Sends in slices, each no earlier than the rate allows.
bool send_paced(int fd, const char* data, std::size_t n, std::uint64_t bytes_per_second) {
  if (bytes_per_second == 0) return send_all(fd, data, n);
  constexpr std::size_t kSlice = 16 * 1024;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < n;) {
    const std::size_t len = std::min(kSlice, n - sent);
    if (!send_all(fd, data + sent, len)) return false;
    sent += len;
    std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1'000'000 / bytes_per_second));
  }
  return true;
}

// Blocks until the client closes the connection or the server shuts it down.
void wait_for_client_close(int fd) {
  char c;
  while (::recv(fd, &c, 1, 0) > 0) {
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

FakeResponse serve_bytes(const std::string& body, const FakeRequest& request) {
  FakeResponse r;
  if (request.range_start && *request.range_start > 0 && *request.range_start <= body.size()) {
    r.status = 206;
    r.body = body.substr(*request.range_start);
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(*request.range_start) + "-" +
                                                std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
  } else {
    r.body = body;
  }
  return r;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  FakeRequest req;
  if (auto sp = head.find(' '); sp != std::string::npos) req.target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", pos + 2);
    if (end == std::string::npos || end == pos + 2) break;
    const std::string line = head.substr(pos + 2, end - pos - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "range" && value.rfind("bytes=", 0) == 0) req.range_start = std::stoull(value.substr(6));
      req.headers[name] = value;
    }
    pos = end;
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  const FakeResponse r = handler_(req);
  if (r.hang) {
    std::unique_lock lock(mutex_);
    stopping_cv_.wait(lock, [this] { return stopping_; });
  } else {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    if (r.declare_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    std::size_t body_bytes = r.drop_after ? std::min(*r.drop_after, r.body.size()) : r.body.size();
    if (r.stall_after) body_bytes = std::min(*r.stall_after, body_bytes);
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    if (send_all(fd, out.data(), out.size()) && send_paced(fd, r.body.data(), body_bytes, r.bytes_per_second) && r.stall_after) {
      wait_for_client_close(fd);
    }
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace vd::net::testing
