// Several command threads gzipping large replies at once, each reply in
// pieces on threads of its own, and cache stores handing what they replaced
// to the pool while other threads store. Run under the thread sanitizer; the
// sizes keep it short.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framed_document.hpp"
#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/transport.hpp"
#include "wave/session/session_manager.hpp"
#include "wave/tests/gunzip.hpp"

namespace vd::wave_commands {
namespace {

using wave_session::testing::gunzip;

TEST(WaveTransportStress, RepliesCompressedAtOnceEachInflateToTheirOwnText) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::string> texts;
  for (int t = 0; t < kThreads; ++t) {
    std::string text;
    for (int i = 0; text.size() < 1'200'000; ++i) {
      text += R"({"thread":)" + std::to_string(t) + R"(,"pivot":)" + std::to_string(i * 7919 + t) + "},";
    }
    texts.push_back(std::move(text));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto bytes = encode_transport(texts[static_cast<std::size_t>(t)]);
        if (!bytes || gunzip(*bytes) != texts[static_cast<std::size_t>(t)]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The pieces of two frames prepared on several threads at once (each thread
// starting on one of them, then taking what is left of the other), then
// encoders sharing them: every reply gives the bytes of one with nothing
// prepared.
TEST(WaveTransportStress, PiecesPreparedOnSeveralThreadsAreTakenByConcurrentReplies) {
  constexpr int kThreads = 4;
  const auto frame_of = [](int seed) {
    std::string frame;
    for (int i = 0; frame.size() < 900'000; ++i) {
      frame += R"({"leg":)" + std::to_string((i + seed) * 7919 % 100'003) + "},";
    }
    return frame;
  };
  const std::string higher = frame_of(1), lower = frame_of(2);
  const testing::FramedDocument doc =
      testing::framed({R"({"higher":)", higher, R"(,"lower":)", lower, R"(,"synthesis":{}})"});
  const std::string expected = testing::unprepared_bytes(doc);
  TransportMemo memo;
  const std::shared_ptr<PreparedPieces> prepared[] = {
      std::make_shared<PreparedPieces>(std::make_shared<const std::string>(higher), memo),
      std::make_shared<PreparedPieces>(std::make_shared<const std::string>(lower), memo)};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; ++k) {
        while (prepared[(t + k) % 2]->prepare_next()) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  std::size_t wanted = 0;
  for (const auto& p : prepared) {
    EXPECT_EQ(p->prepared(), p->wanted());
    EXPECT_GT(p->wanted(), 0u);
    wanted += p->wanted();
  }
  const TransportPlan plan{doc.bounds, {prepared[0], prepared[1]}};
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto bytes = encode_transport(doc.text, plan, memo);
      if (!bytes || *bytes != expected) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(memo.pieces_taken(), wanted);
}

// For each of `threads` encoders a walk of `steps` similar texts of about
// `size` bytes (every step changes a byte of the one before, at a place of
// its own), with the bytes each text gives with nothing kept.
struct SimilarWalks {
  std::vector<std::vector<std::string>> walks;
  std::vector<std::vector<std::string>> expected;
};
SimilarWalks similar_walks(int threads, int steps, std::size_t size) {
  std::string base;
  for (int i = 0; base.size() < size; ++i) {
    base += R"({"pivot":)" + std::to_string(i * 7919 % 100'003) + R"(,"barIndex":)" + std::to_string(i) + "},";
  }
  SimilarWalks out{std::vector<std::vector<std::string>>(static_cast<std::size_t>(threads)),
                   std::vector<std::vector<std::string>>(static_cast<std::size_t>(threads))};
  for (int t = 0; t < threads; ++t) {
    std::string text = base;
    for (int s = 0; s < steps; ++s) {
      text[static_cast<std::size_t>(100'003 * (t + 1) * (s + 1)) % text.size()] = static_cast<char>('a' + t);
      out.walks[static_cast<std::size_t>(t)].push_back(text);
      TransportMemo fresh;
      out.expected[static_cast<std::size_t>(t)].push_back(encode_transport(text, fresh).value());
    }
  }
  return out;
}

// Encoders sharing one memo, each following its own walk of similar texts
// (every step changes a few bytes of the one before): every reply is the
// bytes its text gives with nothing kept, and inflates to it.
TEST(WaveTransportStress, EncodersSharingAMemoGiveTheBytesOfAFreshEncoding) {
  constexpr int kThreads = 4;
  const auto [walks, expected] = similar_walks(kThreads, 4, 900'000);
  TransportMemo memo;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto& walk = walks[static_cast<std::size_t>(t)];
      for (std::size_t s = 0; s < walk.size(); ++s) {
        auto bytes = encode_transport(walk[s], memo);
        if (!bytes || *bytes != expected[static_cast<std::size_t>(t)][s] || gunzip(*bytes) != walk[s]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(memo.pieces_taken(), 0u);
  EXPECT_LE(memo.documents(), TransportMemo::kDocuments);
}

// The same walks with each text written into the storage a let-go document
// lends and given to the transport, as the replies are: a storage is lent
// only when no encoder still reads the document that held it.
TEST(WaveTransportStress, GivenTextsInLentStorageGiveTheBytesOfAFreshEncoding) {
  constexpr int kThreads = 4;
  const auto [walks, expected] = similar_walks(kThreads, 6, 700'000);
  clear_spare_document_storage();
  TransportMemo memo;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto& walk = walks[static_cast<std::size_t>(t)];
      for (std::size_t s = 0; s < walk.size(); ++s) {
        std::string text = take_document_storage(walk[s].size());
        text.append(walk[s]);
        auto bytes = encode_transport(std::move(text), memo);
        if (!bytes || *bytes != expected[static_cast<std::size_t>(t)][s] || gunzip(*bytes) != walk[s]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(memo.pieces_taken(), 0u);
  clear_spare_document_storage();
}

TEST(WaveTransportStress, StoresHandWhatTheyReplacedToThePoolWhileOthersStore) {
  using namespace wave_session;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  WaveSessionManager m;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const WaveRequestKey key = analysis_key("s" + std::to_string(t), 1, 1);
        auto ticket = m.begin_unconstrained_request(key);
        if (!ticket) {
          ++refused;
          continue;
        }
        WaveResultKey k;
        k.project_id = 1;
        k.symbol = "EURUSD";
        k.data_revision = "rev";
        k.cursor_index = static_cast<std::uint64_t>(t * kRounds + i % 5);
        k.frame_fingerprints = {"primary:" + std::to_string(i), "higher:unavailable", "lower:unavailable"};
        WaveFrameCacheEntry frames{"rev", "cfg", std::make_shared<const std::vector<WaveFrameRun>>(), {}, 0, 10};
        if (!m.store_result(key, *ticket, std::move(k),
                            WaveCachedResult{std::make_shared<const WaveAnalysisResponse>(), 10}, std::move(frames))) {
          ++refused;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  m.shutdown();
}

}  // namespace
}  // namespace vd::wave_commands
