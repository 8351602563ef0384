#include "wave/session/public_id.hpp"

#include <array>
#include <cstring>

#include "common/hex.hpp"
#include "common/sha256_together.hpp"
#include "wave/session/sha256_stream.hpp"

namespace vd::wave_types {

namespace {

// A part's length prefix: 8 bytes little-endian.
std::array<char, 8> length_part(std::size_t size) {
  std::array<char, 8> len{};
  for (std::size_t i = 0; i < len.size(); ++i) len[i] = static_cast<char>(static_cast<std::uint64_t>(size) >> (8 * i));
  return len;
}

std::string id_text(std::string_view kind, const vd::Sha256::Digest& digest) {
  std::string out;
  out.reserve(kind.size() + 1 + 64);
  out += kind;
  out += ':';
  vd::append_hex(out, digest.data(), digest.size());
  return out;
}

// Gathers the short pieces of an id into one block before they reach the
// digest: each digest call has a fixed cost that dwarfs hashing a few bytes.
// A part too long for the block goes to the digest directly.
class IdFeed {
 public:
  explicit IdFeed(vd::Sha256& sha) : sha_(sha) {}
  void bytes(std::string_view b) {
    if (b.size() > sizeof(buf_) - used_) {
      flush();
      if (b.size() > sizeof(buf_)) {
        sha_.update(b);
        return;
      }
    }
    std::memcpy(buf_ + used_, b.data(), b.size());
    used_ += b.size();
  }
  void prefixed(std::string_view b) {
    const auto len = length_part(b.size());
    bytes({len.data(), len.size()});
    bytes(b);
  }
  void flush() {
    sha_.update(buf_, used_);
    used_ = 0;
  }

 private:
  vd::Sha256& sha_;
  char buf_[256];
  std::size_t used_ = 0;
};

}  // namespace

std::string public_id(std::string_view kind, std::span<const std::string_view> parts) {
  // One state per thread, restarted for each id: ids come by the thousand.
  thread_local vd::Sha256 sha;
  sha.reset();
  IdFeed feed(sha);
  feed.bytes(kPublicIdTag);
  feed.bytes(std::string_view("\0", 1));
  feed.prefixed(kind);
  for (std::string_view part : parts) feed.prefixed(part);
  feed.flush();
  return id_text(kind, sha.finish());
}

std::vector<std::string> public_ids_of_texts(std::string_view kind, std::span<const std::string_view> texts) {
  // The bytes public_id feeds for one part, the text's own bytes read where they lie.
  std::string kind_head(kPublicIdTag);
  kind_head += '\0';
  const auto kind_length = length_part(kind.size());
  kind_head.append(kind_length.data(), kind_length.size());
  kind_head += kind;
  std::vector<std::array<char, 8>> text_lengths;
  std::vector<std::array<std::string_view, 3>> pieces;
  text_lengths.reserve(texts.size());
  pieces.reserve(texts.size());
  for (std::string_view text : texts) {
    const auto& len = text_lengths.emplace_back(length_part(text.size()));
    pieces.push_back({kind_head, std::string_view(len.data(), len.size()), text});
  }
  std::vector<vd::Sha256Pieces> sources;
  std::vector<vd::Sha256Source*> messages;
  sources.reserve(texts.size());
  for (const auto& p : pieces) messages.push_back(&sources.emplace_back(p));
  std::vector<vd::Sha256::Digest> digests(texts.size());
  vd::sha256_together(messages, digests);
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& d : digests) out.push_back(id_text(kind, d));
  return out;
}

std::string time_ms_part(std::int64_t time_ms) {
  const auto v = static_cast<std::uint64_t>(time_ms);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

std::string node_number_part(std::uint16_t node) {
  return std::string{static_cast<char>(node & 0xff), static_cast<char>(node >> 8)};
}

std::string pivot_public_id(std::string_view role, const wave_core::PivotId& pivot) {
  const std::string time = time_ms_part(pivot.time_ms);
  return public_id("pivot", {kIdSchemaPart, role, wave_core::scale_text(pivot.scale), time,
                             pivot.kind == wave_core::PivotKind::High ? "high" : "low"});
}

std::string candidate_public_id(std::string_view candidate_key) {
  return public_id("candidate", {kIdSchemaPart, "primary", candidate_key});
}

}  // namespace vd::wave_types
