// The one compact JSON writer of the wave result: every reply, every id over
// JSON text and the cache's size accounting go through it, so the bytes that
// are hashed, sent and counted are the same by construction. It is templated
// on its sink: ByteBuffer keeps the bytes, ByteCounter only counts them.
//
// Layout: no white space; integers in decimal; floats in the shortest digits
// that read back to the same double, ".0" kept on whole numbers, exponent
// with a sign outside [1e-5, 1e16) ("1e-7", "1e+16"); non-finite floats as
// null. Strings are escaped for '"', '\\' and every control byte, and bytes
// that are not valid UTF-8 become U+FFFD, so the text is always valid JSON
// whatever the engine or the request put into a key.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/float_text.hpp"
#include "common/json_string.hpp"

namespace vd::wave_types {

// A growing byte buffer. Bytes gather in a small block that is appended to
// the text when full: the text's storage is reserved ahead, never filled
// ahead (a frame's text is megabytes, and zeroing bytes about to be written
// costs as much again as writing them), and a byte costs a store.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t initial_capacity = 256) {
    text_.reserve(initial_capacity < 64 ? 64 : initial_capacity);
  }
  // Writes into `storage` (emptied first), keeping its room.
  explicit ByteBuffer(std::string&& storage) : text_(std::move(storage)) { text_.clear(); }

  void put(char c) {
    if (used_ == sizeof(block_)) flush();
    block_[used_++] = c;
  }
  void write(std::string_view bytes) {
    if (bytes.size() > sizeof(block_) - used_) {
      flush();
      if (bytes.size() > sizeof(block_)) {
        text_.append(bytes.data(), bytes.size());
        return;
      }
    }
    std::memcpy(block_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // f(char* at) writes at most max_bytes (at most the block's size) and
  // returns the end of what it wrote.
  template <class F>
  void write_bounded(std::size_t max_bytes, F&& f) {
    if (max_bytes > sizeof(block_) - used_) flush();
    char* at = block_ + used_;
    used_ += static_cast<std::size_t>(f(at) - at);
  }

  std::size_t size() const { return text_.size() + used_; }
  std::string_view view() const {
    flush();
    return text_;
  }
  // Hands the text over; the buffer is empty afterwards.
  std::string take() {
    flush();
    std::string out = std::move(text_);
    text_.clear();
    return out;
  }
  void clear() {
    text_.clear();
    used_ = 0;
  }

 private:
  // Logically const: the bytes stay the same, only where they are kept moves.
  void flush() const {
    text_.append(block_, used_);
    used_ = 0;
  }

  mutable std::string text_;
  mutable char block_[256];
  mutable std::size_t used_ = 0;
};

// Counts the bytes a ByteBuffer would hold, without keeping any.
class ByteCounter {
 public:
  void put(char) { ++n_; }
  void write(std::string_view bytes) { n_ += bytes.size(); }
  template <class F>
  void write_bounded(std::size_t max_bytes, F&& f) {
    char scratch[64];
    (void)max_bytes;  // every bounded write of the writer fits 64 bytes
    n_ += static_cast<std::uint64_t>(f(scratch) - scratch);
  }
  std::uint64_t size() const { return n_; }

 private:
  std::uint64_t n_ = 0;
};

template <class Sink>
class JsonWriter {
 public:
  explicit JsonWriter(Sink& sink) : sink_(sink) {}

  Sink& sink() { return sink_; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member key that is a literal of this program (plain ASCII, nothing to escape).
  void key(std::string_view k) {
    separate();
    sink_.put('"');
    sink_.write(k);
    sink_.write("\":");
    need_comma_ = false;
  }
  // A member key that comes from data.
  void key_text(std::string_view k) {
    separate();
    write_quoted(k);
    sink_.put(':');
    need_comma_ = false;
  }

  void null() { value_raw("null"); }
  void boolean(bool b) { value_raw(b ? std::string_view("true") : std::string_view("false")); }
  void string(std::string_view s) {
    separate();
    write_quoted(s);
    need_comma_ = true;
  }
  // One string made of two texts, without joining them first.
  void string_concat(std::string_view a, std::string_view b) {
    separate();
    sink_.put('"');
    write_escaped(a);
    write_escaped(b);
    sink_.put('"');
    need_comma_ = true;
  }
  void number(double v) {
    separate();
    sink_.write_bounded(kMaxJsonNumberChars, [v](char* at) { return write_json_number(at, v); });
    need_comma_ = true;
  }
  void u64(std::uint64_t v) { integer(v); }
  void i64(std::int64_t v) { integer(v); }

  // JSON text that is already complete and valid, written as one value.
  void raw_value(std::string_view json) { value_raw(json); }
  // One value of `length` bytes counted before, on a sink that only counts
  // (it has add_bytes).
  void counted_value(std::uint64_t length) {
    separate();
    sink_.add_bytes(length);
    need_comma_ = true;
  }

 private:
  void separate() {
    if (need_comma_) sink_.put(',');
  }
  void open(char c) {
    separate();
    sink_.put(c);
    need_comma_ = false;
  }
  void close(char c) {
    sink_.put(c);
    need_comma_ = true;
  }
  void value_raw(std::string_view text) {
    separate();
    sink_.write(text);
    need_comma_ = true;
  }
  template <class I>
  void integer(I v) {
    separate();
    sink_.write_bounded(24, [v](char* at) { return std::to_chars(at, at + 24, v).ptr; });
    need_comma_ = true;
  }

  void write_quoted(std::string_view s) { json_text::write_quoted(sink_, s); }
  void write_escaped(std::string_view s) { json_text::write_escaped(sink_, s); }

  Sink& sink_;
  bool need_comma_ = false;
};

// The text of one writer run into a fresh buffer.
template <class F>
std::string write_json_text(F&& body, std::size_t initial_capacity = 256) {
  ByteBuffer buffer(initial_capacity);
  JsonWriter<ByteBuffer> w(buffer);
  body(w);
  return buffer.take();
}

}  // namespace vd::wave_types
