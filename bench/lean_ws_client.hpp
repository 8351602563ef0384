// A lean WebSocket client for benchmarks of large replies: one blocking
// loopback socket, messages masked a word at a time as they go out, replies
// read straight into one buffer kept from call to call. Its own cost stays
// small beside the server's, so a timing from the request's send to the
// reply's last byte shows the server's work: no UTF-8 check of the reply and
// no copy of it (the page's own reading is not the server's to pay).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "shell/command_server.hpp"

namespace vd::bench {

class LeanWsClient {
 public:
  LeanWsClient(std::uint16_t port, std::string_view token, std::string_view label) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fail();
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string req = "GET /ipc?label=" + std::string(label) + " HTTP/1.1\r\nHost: " + host +
                      "\r\nOrigin: http://" + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13"
                      "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: " +
                      std::string(shell::kIpcSubprotocol) + ", " + std::string(shell::kTokenProtocolPrefix) +
                      std::string(token) + "\r\n\r\n";
    write_all(req.data(), req.size());
    // The answer's head, a byte at a time: nothing follows it until a request is sent.
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n")) {
      read_exact(&c, 1);
      head += c;
    }
    if (!head.starts_with("HTTP/1.1 101")) fail();
    std::random_device rd;
    mask_ = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }
  ~LeanWsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LeanWsClient(const LeanWsClient&) = delete;
  LeanWsClient& operator=(const LeanWsClient&) = delete;

  // One text message, masked as a client's must be.
  void send_text(std::string_view text) {
    unsigned char head[14];
    std::size_t n = 0;
    head[n++] = 0x81;
    if (text.size() < 126) {
      head[n++] = static_cast<unsigned char>(0x80 | text.size());
    } else if (text.size() <= 0xffff) {
      head[n++] = 0x80 | 126;
      head[n++] = static_cast<unsigned char>(text.size() >> 8);
      head[n++] = static_cast<unsigned char>(text.size());
    } else {
      head[n++] = 0x80 | 127;
      for (int i = 7; i >= 0; --i) head[n++] = static_cast<unsigned char>(text.size() >> (8 * i));
    }
    const auto key = static_cast<std::uint32_t>(mask_);
    std::memcpy(head + n, &key, 4);
    n += 4;
    write_all(head, n);
    // The key repeated over a word: byte i of the payload takes byte i % 4 of the key.
    const std::uint64_t word = (static_cast<std::uint64_t>(key) << 32) | key;
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
      const std::size_t len = std::min(kChunk, text.size() - at);  // kChunk keeps the key aligned
      std::size_t i = 0;
      for (; i + 8 <= len; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + at + i, 8);
        v ^= word;
        std::memcpy(chunk_ + i, &v, 8);
      }
      for (; i < len; ++i) chunk_[i] = static_cast<char>(text[at + i] ^ static_cast<char>(key >> (8 * (i % 4))));
      write_all(chunk_, len);
    }
    mask_ = mask_ * 6364136223846793005ull + 1442695040888963407ull;
  }

  // The next data message, all its fragments, as a view into the client's
  // buffer (valid until the next call). Pings are answered on the way.
  std::string_view next_message() {
    std::size_t size = 0;
    for (;;) {
      unsigned char head[2];
      read_exact(head, 2);
      const unsigned opcode = head[0] & 0x0f;
      std::uint64_t len = head[1] & 0x7f;
      if (len == 126 || len == 127) {
        unsigned char ext[8];
        const std::size_t k = len == 126 ? 2 : 8;
        read_exact(ext, k);
        len = 0;
        for (std::size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
      }
      if (opcode >= 0x8) {  // control: close, ping, pong
        char body[125];
        read_exact(body, len);
        if (opcode == 0x8) fail();
        if (opcode == 0x9) send_control(0xA, std::string_view(body, len));
        continue;
      }
      reserve(size + len);
      read_exact(buffer_.get() + size, len);
      size += len;
      if (head[0] & 0x80) return {buffer_.get(), size};
    }
  }

 private:
  static constexpr std::size_t kChunk = 1u << 20;

  [[noreturn]] static void fail() { std::abort(); }

  void send_control(unsigned char opcode, std::string_view body) {
    unsigned char frame[2 + 4 + 125];
    frame[0] = static_cast<unsigned char>(0x80 | opcode);
    frame[1] = static_cast<unsigned char>(0x80 | body.size());
    std::memset(frame + 2, 0, 4);  // a zero key leaves the body as it is
    std::memcpy(frame + 6, body.data(), body.size());
    write_all(frame, 6 + body.size());
  }

  void reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const std::size_t grown = std::max(bytes, capacity_ * 2);
    auto next = std::make_unique_for_overwrite<char[]>(grown);
    if (capacity_ > 0) std::memcpy(next.get(), buffer_.get(), capacity_);
    buffer_ = std::move(next);
    capacity_ = grown;
  }

  void write_all(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) fail();
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  void read_exact(void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
      const ssize_t r = ::recv(fd_, p, n, MSG_WAITALL);
      if (r <= 0) fail();
      p += r;
      n -= static_cast<std::size_t>(r);
    }
  }

  int fd_ = -1;
  std::uint64_t mask_ = 0;
  char chunk_[kChunk];
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace vd::bench
