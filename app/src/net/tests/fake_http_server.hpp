// A small HTTP/1.1 server on 127.0.0.1 for tests of the data-service
// transfers: one handler answers every request; responses can hang until the
// server stops, drop the connection or stall part-way through the body, or come late
// and slowly like a distant service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vd::net::testing {

struct FakeRequest {
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::optional<std::uint64_t> range_start;    // "Range: bytes=N-"
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool declare_length = true;  // false: the body ends when the connection closes
  bool hang = false;           // send nothing until the server stops
  std::optional<std::size_t> drop_after;  // close after this many body bytes
  // Send this many body bytes, then nothing more, keeping the connection
  // open until the client gives up or the server stops.
  std::optional<std::size_t> stall_after;
  // A distant service: the wait before the answer, and the most body bytes a
  // second this one connection carries (0: as fast as the socket takes them).
  std::chrono::milliseconds delay{0};
  std::uint64_t bytes_per_second = 0;
};

// The body, or its tail from the request's range start with status 206.
FakeResponse serve_bytes(const std::string& body, const FakeRequest& request);

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  std::vector<FakeRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<FakeRequest> requests_;
};

}  // namespace vd::net::testing
