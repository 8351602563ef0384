// A text handed from its writers to its sender while it is being written: the
// writers give its pieces in any order, each by its place, and the sender
// takes them in order as soon as every piece before them is there, so that the
// first pieces are on their way while the rest are still being written.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd {

class StreamedText {
 public:
  // `expected_bytes`: about the whole text's size, known before it is written.
  explicit StreamedText(std::size_t expected_bytes) : expected_bytes_(expected_bytes) {}
  StreamedText(const StreamedText&) = delete;
  StreamedText& operator=(const StreamedText&) = delete;

  std::size_t expected_bytes() const { return expected_bytes_; }

  // The writers' side, from any thread. Piece `index` of the text.
  void put(std::size_t index, std::string piece);
  // The text has `count` pieces (some may still be put after this).
  void finish(std::size_t count);
  // The text cannot be completed: `what` says why. Pieces put after it are dropped.
  void fail(std::string what);

  // What the sender takes at once: the pieces now in order after those taken
  // before, whether they end the text, or why it failed.
  struct Taken {
    std::vector<std::string> pieces;
    bool done = false;
    std::optional<std::string> failure;
  };
  // The pieces ready now, or, when there are none and the text is not ended,
  // nothing: `wake` is then called once (on a writer's thread) as soon as
  // there is something to take.
  std::optional<Taken> take_or_wait(std::function<void()> wake);

 private:
  const std::size_t expected_bytes_;
  std::mutex mutex_;
  std::map<std::size_t, std::string> waiting_;  // put, not yet in order
  std::size_t next_ = 0;                         // the next piece to hand out
  std::optional<std::size_t> count_;
  std::optional<std::string> failure_;
  bool failure_taken_ = false;
  std::vector<std::string> ready_;  // in order, not yet taken
  std::function<void()> wake_;      // the sender waits for more
  // Moves the pieces now in order to ready_; returns the waiting sender's
  // wake when there is something for it.
  std::function<void()> advance_locked();
};

}  // namespace vd
