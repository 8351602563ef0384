// Digests hashed together in lanes are vd::Sha256's digests of each message,
// whatever the lengths (around the block and padding edges), the mix of
// lengths in one batch, how the messages are cut into pieces, and the path.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "common/sha256_together.hpp"

namespace vd {
namespace {

// Lengths on either side of one and two blocks, and of the padding's edge
// (55 bytes leave room for the length in the last block, 56 do not).
constexpr std::size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 1'000'017};

constexpr Sha256Lanes kLaneForms[] = {Sha256Lanes::Best, Sha256Lanes::Two, Sha256Lanes::Three,
                                      Sha256Lanes::Library};

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string lanes_name(Sha256Lanes lanes) {
  switch (lanes) {
    case Sha256Lanes::Best: return "best";
    case Sha256Lanes::Two: return "two";
    case Sha256Lanes::Three: return "three";
    case Sha256Lanes::Library: return "library";
  }
  return "?";
}

// A message read in pieces of the given sizes (cycled) out of one buffer
// that the next call overwrites, as a source gathering records does: a
// piece kept past the next call would be read as other bytes.
class ReusedBufferSource final : public Sha256Source {
 public:
  ReusedBufferSource(std::string_view message, std::vector<std::size_t> cuts)
      : message_(message), cuts_(std::move(cuts)) {}
  std::span<const std::byte> next() override {
    std::fill(buffer_.begin(), buffer_.end(), '\xa5');
    if (at_ == message_.size()) return {};
    const std::size_t n = std::min({cuts_[cut_++ % cuts_.size()], message_.size() - at_, buffer_.size()});
    std::copy_n(message_.data() + at_, n, buffer_.data());
    at_ += n;
    return std::as_bytes(std::span<const char>(buffer_.data(), n));
  }

 private:
  std::string_view message_;
  std::vector<std::size_t> cuts_;
  std::size_t cut_ = 0;
  std::size_t at_ = 0;
  std::string buffer_ = std::string(8192, '\0');
};

// Every message through its own source, hashed together in `lanes`.
std::vector<std::string> hex_together(std::vector<std::unique_ptr<Sha256Source>>& sources, Sha256Lanes lanes) {
  std::vector<Sha256Source*> messages;
  for (auto& s : sources) messages.push_back(s.get());
  std::vector<Sha256::Digest> out(messages.size());
  sha256_together(messages, out, lanes);
  std::vector<std::string> hex;
  for (const auto& d : out) hex.push_back(hex_text(d));
  return hex;
}

std::vector<std::string> whole_pieces(const std::vector<std::string>& texts,
                                      std::vector<std::unique_ptr<Sha256Source>>& sources,
                                      std::vector<std::string_view>& views) {
  views.assign(texts.begin(), texts.end());
  sources.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    sources.push_back(std::make_unique<Sha256Pieces>(std::span<const std::string_view>(views).subspan(i, 1)));
  }
  std::vector<std::string> expected;
  for (const auto& t : texts) expected.push_back(sha256_hex(t));
  return expected;
}

TEST(Sha256Together, EachLengthAloneAndInPairsMatchesTheLibrary) {
  for (Sha256Lanes lanes : kLaneForms) {
    for (std::size_t length : kLengths) {
      SCOPED_TRACE(lanes_name(lanes) + " length " + std::to_string(length));
      // Alone, and beside a message of every other length (either lane first).
      for (std::size_t other : kLengths) {
        const std::vector<std::string> texts{random_bytes(length, length), random_bytes(other, other + 1)};
        std::vector<std::unique_ptr<Sha256Source>> sources;
        std::vector<std::string_view> views;
        const auto expected = whole_pieces(texts, sources, views);
        EXPECT_EQ(hex_together(sources, lanes), expected) << "beside " << other;
      }
      const std::vector<std::string> alone{random_bytes(length, length)};
      std::vector<std::unique_ptr<Sha256Source>> sources;
      std::vector<std::string_view> views;
      const auto expected = whole_pieces(alone, sources, views);
      EXPECT_EQ(hex_together(sources, lanes), expected);
    }
  }
}

TEST(Sha256Together, UnequalLengthsInOneBatchMatchTheLibrary) {
  // More messages than lanes: a lane whose message ends takes the next one.
  std::vector<std::string> texts;
  for (std::size_t length : kLengths) texts.push_back(random_bytes(length, 3 * length + 1));
  std::mt19937_64 rng(11);
  for (int i = 0; i < 12; ++i) texts.push_back(random_bytes(rng() % 20'000, rng()));
  for (Sha256Lanes lanes : kLaneForms) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(lanes_name(lanes) + (reversed ? " reversed" : ""));
      std::vector<std::string> batch = texts;
      if (reversed) std::reverse(batch.begin(), batch.end());
      std::vector<std::unique_ptr<Sha256Source>> sources;
      std::vector<std::string_view> views;
      const auto expected = whole_pieces(batch, sources, views);
      EXPECT_EQ(hex_together(sources, lanes), expected);
    }
  }
}

TEST(Sha256Together, MessagesInPiecesMatchTheLibrary) {
  struct Cut {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const Cut cuts[] = {
      {"single bytes", {1}},
      {"across block edges", {63, 1, 65, 7, 128, 200}},
      {"whole blocks", {64, 128}},
      {"large then small", {8192, 3}},
  };
  const std::vector<std::string> texts{random_bytes(100'003, 1), random_bytes(55, 2), random_bytes(70'000, 3),
                                       random_bytes(0, 4), random_bytes(4'161, 5)};
  for (Sha256Lanes lanes : kLaneForms) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(lanes_name(lanes) + " " + cut.name);
      std::vector<std::unique_ptr<Sha256Source>> sources;
      std::vector<std::string> expected;
      for (const auto& t : texts) {
        sources.push_back(std::make_unique<ReusedBufferSource>(t, cut.sizes));
        expected.push_back(sha256_hex(t));
      }
      EXPECT_EQ(hex_together(sources, lanes), expected);
    }
  }
}

TEST(Sha256Together, PiecesSkipEmptyOnesAndKnownDigestsHold) {
  const std::string_view pieces[] = {"", "a", "", "bc", ""};
  Sha256Pieces abc(pieces);
  const std::string_view none[] = {""};
  Sha256Pieces empty(none);
  Sha256Source* messages[] = {&abc, &empty};
  std::vector<Sha256::Digest> out(2);
  sha256_together(messages, out, Sha256Lanes::Two);
  EXPECT_EQ(hex_text(out[0]), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_text(out[1]), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vd
