// SHA-256 of several messages at once. One digest is bound by the latency of
// the processor's SHA round instruction, whose throughput allows a second
// (and third) independent digest in about the same time: the messages are
// hashed in interleaved lanes, a lane taking the next message as soon as its
// own has ended. The digests are exactly those of vd::Sha256. Without the
// SHA instructions (or for `Sha256Lanes::Library`) each message goes through
// vd::Sha256 in turn. Not available to the page's WebAssembly builds.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "common/sha256.hpp"

namespace vd {

// A message handed over piece by piece while it is hashed, so that a message
// gathered from records needs no buffer of its whole length.
class Sha256Source {
 public:
  virtual ~Sha256Source() = default;
  // The next piece of the message, valid until the next call; an empty span
  // once the message has ended (a message never gives an empty piece before).
  virtual std::span<const std::byte> next() = 0;
};

// A message given as its pieces, in order (empty pieces are skipped).
class Sha256Pieces final : public Sha256Source {
 public:
  explicit Sha256Pieces(std::span<const std::string_view> pieces) : pieces_(pieces) {}
  std::span<const std::byte> next() override;

 private:
  std::span<const std::string_view> pieces_;
  std::size_t at_ = 0;
};

enum class Sha256Lanes {
  Best,     // the interleaved lanes where the processor has the SHA instructions
  Two,      // two interleaved lanes (vd::Sha256 in turn without the SHA instructions)
  Three,    // three interleaved lanes (likewise)
  Library,  // vd::Sha256, one message after another
};

// Whether the processor runs the interleaved lanes (else every form is vd::Sha256 in turn).
bool sha256_lanes_supported();

// out[i] = SHA-256 of messages[i]; `out` has one digest per message. Each
// source is read to its end exactly once.
void sha256_together(std::span<Sha256Source* const> messages, std::span<Sha256::Digest> out,
                     Sha256Lanes lanes = Sha256Lanes::Best);

}  // namespace vd
