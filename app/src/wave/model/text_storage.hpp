// Storage for the large texts of the wave result (the frames' texts at the
// bar limit). A text that is written into fresh storage pays
// a page fault for every 4 KiB it fills, about as much as writing the bytes,
// and the allocator gives blocks this large back to the system when they are
// freed, so every playback step would pay that again. A text shared with
// share_text hands its storage back here when its last holder lets it go,
// and the next text of about its size is written into storage whose pages
// are already in place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vd::wave_types {

// Storage below this size is left to the allocator.
inline constexpr std::size_t kKeptTextMinCapacity = 64 * 1024;
// Frame texts and reply documents keep storage apart: a document is about
// the size of the three frames together, and a frame that took a document's
// storage would hold it as long as it is cached.
enum class TextKind { Frame, Document };
// At most this many storages wait for a text: three frames of the running
// step and three of the step before it.
inline constexpr std::size_t kKeptTextCount = 6;
// And for a document: the running step's and the one before it.
inline constexpr std::size_t kKeptDocumentCount = 2;

// An empty text with room for at least `capacity` bytes: the smallest kept
// storage that is large enough and at most twice that, else fresh storage
// of `fresh_capacity` bytes when that is more (room for a later, larger text
// to find this storage large enough).
std::string take_text_storage(std::size_t capacity, std::size_t fresh_capacity = 0,
                              TextKind kind = TextKind::Frame);

// `text` shared among its readers; its storage is kept for a later text once
// the last of them is gone (on whatever thread that is).
std::shared_ptr<const std::string> share_text(std::string text);

// Keeps the storage of a text that nobody reads any more for a later text.
void keep_text_storage(std::string text, TextKind kind = TextKind::Frame);

// How many storages are kept now, and freeing them all (for tests).
std::size_t kept_text_storage_count(TextKind kind = TextKind::Frame);
void clear_kept_text_storage();

}  // namespace vd::wave_types
