// The storage of a shared text goes back for a later text only once its last
// holder is gone, and comes out empty; what is kept stays bounded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wave/model/text_storage.hpp"

namespace vd::wave_types {
namespace {

// Well above the smallest storage kept.
constexpr std::size_t kLarge = 3 * 1024 * 1024 + 17;

TEST(TextStorage, AStorageLetGoIsTakenAgainEmptyAndOnlyOnce) {
  struct Case {
    const char* name;
    bool let_go_on_another_thread;
  };
  const Case cases[] = {{"let go here", false}, {"let go on another thread", true}};
  for (const auto& c : cases) {
    clear_kept_text_storage();
    auto text = share_text(std::string(kLarge, 'x'));
    const char* storage = text->data();
    // Held: never handed out.
    EXPECT_NE(take_text_storage(kLarge).data(), storage) << c.name;
    if (c.let_go_on_another_thread) {
      std::thread([held = std::move(text)]() mutable { held.reset(); }).join();
    } else {
      text.reset();
    }
    ASSERT_EQ(kept_text_storage_count(), 1u) << c.name;
    std::string taken = take_text_storage(kLarge);
    EXPECT_EQ(taken.data(), storage) << c.name;
    EXPECT_TRUE(taken.empty()) << c.name;
    EXPECT_GE(taken.capacity(), kLarge) << c.name;
    EXPECT_EQ(kept_text_storage_count(), 0u) << c.name;
    EXPECT_NE(take_text_storage(kLarge).data(), storage) << c.name;
  }
}

TEST(TextStorage, KeepsOnlyLargeStoragesAndTheLargestUpToTheBound) {
  clear_kept_text_storage();
  (void)share_text(std::string(kKeptTextMinCapacity / 2, 'x'));
  EXPECT_EQ(kept_text_storage_count(), 0u) << "a small text is left to the allocator";

  // Two more than the bound, smallest first: the two smallest make room.
  std::vector<const char*> storages;
  for (std::size_t i = 0; i < kKeptTextCount + 2; ++i) {
    auto text = share_text(std::string(kLarge + i * 4096, 'x'));
    storages.push_back(text->data());
  }
  EXPECT_EQ(kept_text_storage_count(), kKeptTextCount);
  // A storage more than twice a text's room is not held by that text.
  EXPECT_LT(take_text_storage(kLarge / 2 - 1).capacity(), kLarge);
  EXPECT_EQ(kept_text_storage_count(), kKeptTextCount);
  // The smallest kept storage that is large enough is taken first.
  EXPECT_EQ(take_text_storage(kLarge).data(), storages[2]);
  EXPECT_EQ(take_text_storage(kLarge + (kKeptTextCount + 1) * 4096).data(), storages.back());
  clear_kept_text_storage();
}

// Texts written, shared, read and let go on several threads at once, as the
// frames of one request are: no text ever sees another's bytes.
TEST(TextStorage, TextsOnSeveralThreadsKeepTheirOwnBytes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::shared_ptr<const std::string> held;
      for (int r = 0; r < kRounds; ++r) {
        const char mark = static_cast<char>('a' + t);
        std::string text = take_text_storage(kKeptTextMinCapacity + 512 * static_cast<std::size_t>(r % 8));
        text.append(kKeptTextMinCapacity, mark);
        auto shared = share_text(std::move(text));
        // The text of the round before is let go only after this one is
        // written: storage of a held text must not have been handed out.
        if (held && held->find_first_not_of(static_cast<char>('a' + t)) != std::string::npos) ++wrong[t];
        held = std::move(shared);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_LE(kept_text_storage_count(), kKeptTextCount);
}

}  // namespace
}  // namespace vd::wave_types
