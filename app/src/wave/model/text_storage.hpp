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
// At most this many storages wait for a text: three frames of the running
// step and three of the step before it.
inline constexpr std::size_t kKeptTextCount = 6;

// An empty text with room for at least `capacity` bytes: the smallest kept
// storage that is large enough and at most twice that, else fresh storage.
std::string take_text_storage(std::size_t capacity);

// `text` shared among its readers; its storage is kept for a later text once
// the last of them is gone (on whatever thread that is).
std::shared_ptr<const std::string> share_text(std::string text);

// How many storages are kept now, and freeing them all (for tests).
std::size_t kept_text_storage_count();
void clear_kept_text_storage();

}  // namespace vd::wave_types
