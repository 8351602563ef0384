// SHA-256 fed piece by piece, for files that are hashed while they stream in
// or are read in blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace vd::update_helper {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace vd::update_helper
