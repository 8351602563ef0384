// Parts of one large text (a reply of tens of megabytes) written on a few
// threads at once, each into its own string, then joined in their order: the
// text is exactly the one the parts give when written one after another.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vd {

struct TextPart {
  std::size_t bytes_hint = 0;  // about the size it writes, for the memory set aside
  // Appends the part to the text (which may hold the parts before it).
  std::function<void(std::string&)> write;
};

// Runs `job(i)` for every i below `count` on up to `max_threads` threads, the
// calling one among them, each thread taking the next index not yet taken.
// When a thread cannot be started the ones there are do the rest. After the
// first job that throws, no job is started; once all have stopped, the first
// exception is thrown again. The other threads are kept from call to call
// (idle ones wait for the next); a job may call run_each itself.
void run_each(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& job);

// Threads for a text of about `bytes`: one below a few megabytes, else up to
// `most`, and never more than half the machine's cores.
unsigned writer_threads(std::size_t bytes, unsigned most);

// `head` followed by the parts in order, written on up to `max_threads`
// threads (the calling one among them). One thread writes every part
// straight after the head.
std::string write_parts_joined(std::string head, std::span<const TextPart> parts, unsigned max_threads);

// The same text left in pieces, in order: the head, then each part's own text
// (a single piece when one thread writes them all). A reply sent in pieces
// costs no join, which for a text of a hundred megabytes is a copy into as
// much fresh memory.
std::vector<std::string> write_parts(std::string head, std::span<const TextPart> parts, unsigned max_threads);

class StreamedText;

// The same text put into `stream` piece by piece: its count of pieces first
// (so the text ends with its last piece), then the head, then each part as
// soon as it is written (on any number of threads, each part its own piece).
// A part that throws fails the stream with its exception's text, and the
// exception is thrown again once every thread stopped.
void write_parts_streamed(std::string head, std::span<const TextPart> parts, unsigned max_threads,
                          StreamedText& stream);

// The pieces as one text.
std::string joined(std::vector<std::string> pieces);

}  // namespace vd
