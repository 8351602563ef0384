#include "wave/commands/transport.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "common/parallel_parts.hpp"
#include "wave/commands/fast_deflate.hpp"
#include "wave/commands/gzip_crc.hpp"

namespace vd::wave_commands {
namespace {

using wave_session::WaveCommandError;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

WaveCommandError encoding_failed() {
  return WaveCommandError::make(WaveErrorCode::InternalError, WaveErrorHandling::Report, kTransportEncodingText);
}

// Large documents are compressed in pieces on several threads, each piece
// primed with the 32 KiB before it and ended on a byte boundary (a sync
// flush), so the pieces join into one deflate stream that matches almost
// everything a single pass would. The pieces depend on the text alone, never
// on the number of threads: the same text always gives the same bytes.
// A change of a few bytes costs the whole piece holding it (and the next
// when it lies in the last 32 KiB), so pieces are kept small, yet large
// against the 32 KiB each is primed with.
constexpr std::size_t kLeastPiece = 64 * 1024;
constexpr std::size_t kMostPiece = 256 * 1024;
constexpr std::size_t kParallelFrom = kKeptDocumentFrom;
constexpr std::size_t kDictionaryBytes = 32 * 1024;
constexpr unsigned kMaxThreads = 6;
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff};

// A piece may end before an object's '{' whose 32 bytes before it hash to
// a multiple of 16: a few hundred bytes past the least size in a reply's
// text, and the same place whatever came before that stretch.
constexpr char kAnchor = '{';
constexpr std::size_t kAnchorContext = 32;
constexpr std::uint64_t kCutMask = 15;

bool cuts_before(const char* context) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < kAnchorContext; ++i) h = (h ^ static_cast<unsigned char>(context[i])) * 0x100000001b3ull;
  return ((h ^ (h >> 29)) & kCutMask) == 0;
}

// The cuts of text[start, n) onto `ends`, the chain starting at `start`.
void chain_piece_ends(std::string_view text, std::size_t start, std::size_t n, std::vector<std::size_t>& ends) {
  const char* d = text.data();
  while (n - start > kLeastPiece) {
    const std::size_t limit = start + std::min(n - start, kMostPiece);
    std::size_t end = limit;
    for (std::size_t pos = start + kLeastPiece; pos < limit;) {
      const void* hit = std::memchr(d + pos, kAnchor, limit - pos);
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
      if (cuts_before(d + at - kAnchorContext)) {
        end = at;
        break;
      }
      pos = at + 1;
    }
    ends.push_back(end);
    start = end;
  }
  if (start < n) ends.push_back(n);
}

// Bounds outside the text or repeated cut nothing; the rest in order.
std::vector<std::size_t> piece_ends(std::string_view text, std::span<const std::size_t> bounds) {
  std::vector<std::size_t> restarts;
  for (const std::size_t b : bounds) {
    if (b > 0 && b < text.size()) restarts.push_back(b);
  }
  std::sort(restarts.begin(), restarts.end());
  restarts.erase(std::unique(restarts.begin(), restarts.end()), restarts.end());
  restarts.push_back(text.size());
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  for (const std::size_t stop : restarts) {
    chain_piece_ends(text, start, stop, ends);
    start = stop;
  }
  return ends;
}

// A piece's stream is shared, never copied, between the reply that made it
// and the kept documents and later replies that take it.
using Deflated = std::shared_ptr<const std::string>;

struct Piece {
  Deflated deflated;
  std::uint32_t crc = 0;
};

std::size_t dictionary_bytes(std::size_t from) { return std::min(from, kDictionaryBytes); }

// Raw deflate of text[from, to) at the fastest level, primed with the bytes before it.
void deflate_piece(std::string_view text, std::size_t from, std::size_t to, bool last, Piece& out) {
  std::string stream = deflate_fast_level(text.substr(0, to), from, last ? DeflateEnd::Final : DeflateEnd::Flush);
  if (stream.empty()) return;
  out.deflated = std::make_shared<const std::string>(std::move(stream));
  out.crc = gzip_crc32(0, text.data() + from, to - from);
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The storage of one document the memo let go, for the next document.
class SpareStorage {
 public:
  std::string take(std::size_t capacity) {
    std::string out;
    bool taken = false;
    {
      const std::lock_guard lock(mutex_);
      if (spare_.capacity() >= capacity && spare_.capacity() / 2 <= capacity) {
        out.swap(spare_);
        taken = true;
      }
    }
    out.clear();
    if (!taken) out.reserve(capacity + capacity / 8);
    return out;
  }
  void give_back(std::string storage) {
    const std::lock_guard lock(mutex_);
    spare_.swap(storage);
    // The storage it replaces is freed after the lock is let go.
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return spare_.capacity() > std::string().capacity() ? 1 : 0;
  }

 private:
  std::mutex mutex_;
  std::string spare_;
};

SpareStorage& spare_storage() {
  // Never destroyed, like the process memo.
  static auto* spare = new SpareStorage();
  return *spare;
}

}  // namespace

std::string take_document_storage(std::size_t capacity) { return spare_storage().take(capacity); }
std::size_t spare_document_storages() { return spare_storage().count(); }
void clear_spare_document_storage() { spare_storage().give_back(std::string()); }

// A kept reply: its text (as given, or a copy) and, for each piece, where it
// lies and its stream.
struct TransportMemo::Document {
  struct Record {
    std::size_t from = 0;
    std::size_t to = 0;
    bool last = false;
    std::uint32_t crc = 0;
    Deflated deflated;
  };
  std::string given;
  std::unique_ptr<char[]> copy;
  std::string_view view;
  std::vector<Record> records;

  // The kept piece that compresses to the same bytes as whole[from, to):
  // the same length, the same end of text or not, and byte for byte the
  // same text and dictionary before it.
  const Record* find(std::string_view whole, std::size_t from, std::size_t to, bool is_last) const {
    const std::size_t d = dictionary_bytes(from);
    for (const Record& r : records) {
      if (!r.deflated || r.to - r.from != to - from || r.last != is_last || dictionary_bytes(r.from) != d) continue;
      if (std::memcmp(view.data() + r.from - d, whole.data() + from - d, d + (to - from)) == 0) return &r;
    }
    return nullptr;
  }
};

TransportMemo::TransportMemo() = default;
TransportMemo::~TransportMemo() = default;

std::vector<std::shared_ptr<const TransportMemo::Document>> TransportMemo::kept_newest_first() const {
  const std::lock_guard lock(mutex_);
  return {held_.rbegin(), held_.rend()};
}

void TransportMemo::let_go(std::vector<std::shared_ptr<const Document>>& kept) const {
  std::vector<std::shared_ptr<const Document>> last_held;
  try {
    last_held.reserve(kept.size());
  } catch (const std::bad_alloc&) {
  }
  const std::lock_guard lock(mutex_);
  for (auto& k : kept) {
    if (k.use_count() == 1 && last_held.size() < last_held.capacity()) last_held.push_back(std::move(k));
  }
  kept.clear();
}

std::size_t TransportMemo::documents() const {
  const std::lock_guard lock(mutex_);
  return held_.size();
}

std::size_t TransportMemo::held_bytes() const {
  const std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  std::vector<const std::string*> streams;  // a stream taken by later documents counts once
  for (const auto& doc : held_) {
    bytes += doc->view.size() + doc->records.capacity() * sizeof(Document::Record);
    for (const auto& r : doc->records) streams.push_back(r.deflated.get());
  }
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  for (const std::string* s : streams) bytes += s->capacity();
  return bytes;
}

namespace {

using Kept = std::vector<std::shared_ptr<const TransportMemo::Document>>;

wave_session::WaveCommandResult<std::string> join_pieces(std::string_view text, const std::vector<std::size_t>& ends,
                                                         const std::vector<Piece>& pieces) {
  std::string out;
  std::size_t total = sizeof kGzipHeader + 8;
  for (const Piece& p : pieces) {
    if (!p.deflated) return unexpected(encoding_failed());
    total += p.deflated->size();
  }
  out.reserve(total);
  out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
  uLong crc = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out += *pieces[i].deflated;
    crc = crc32_combine(crc, pieces[i].crc, static_cast<z_off_t>(ends[i] - from));
    from = ends[i];
  }
  put_le32(out, static_cast<std::uint32_t>(crc));
  put_le32(out, static_cast<std::uint32_t>(text.size() & 0xffffffffu));
  return out;
}

const TransportPlan kPlainCuts;

}  // namespace

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, TransportMemo& memo) {
  return TransportMemo::encode(json_text, nullptr, kPlainCuts, memo);
}

wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, TransportMemo& memo) {
  return TransportMemo::encode(json_text, &json_text, kPlainCuts, memo);
}

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, const TransportPlan& plan,
                                                              TransportMemo& memo) {
  return TransportMemo::encode(json_text, nullptr, plan, memo);
}

wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, const TransportPlan& plan,
                                                                    TransportMemo& memo) {
  return TransportMemo::encode(json_text, &json_text, plan, memo);
}

wave_session::WaveCommandResult<std::string> TransportMemo::encode(std::string_view json_text, std::string* given,
                                                                   const TransportPlan& plan, TransportMemo& memo) {
  if (json_text.size() > std::numeric_limits<uInt>::max()) return unexpected(encoding_failed());
  if (json_text.size() < kParallelFrom) return encode_transport(json_text);
  const std::vector<std::size_t> ends = piece_ends(json_text, plan.bounds);
  const std::size_t count = ends.size();
  const bool keep = json_text.size() <= TransportMemo::kLargestKept;

  // Without the memory to look up or keep pieces, the text is compressed
  // all the same.
  Kept kept;
  std::shared_ptr<TransportMemo::Document> doc;
  try {
    kept = memo.kept_newest_first();  // the likeliest to repeat first
    for (const auto& prepared : plan.prepared) {
      if (prepared) kept.push_back(prepared->pieces_);
    }
  } catch (const std::bad_alloc&) {
  }
  try {
    if (keep) {
      doc = std::make_shared<TransportMemo::Document>();
      if (given == nullptr) {
        doc->copy = std::make_unique_for_overwrite<char[]>(json_text.size());
        doc->view = std::string_view(doc->copy.get(), json_text.size());
      }
    }
  } catch (const std::bad_alloc&) {
    doc.reset();
  }
  if (doc && given != nullptr) {
    doc->given = std::move(*given);
    doc->view = json_text = doc->given;
  }
  char* const copy = doc ? doc->copy.get() : nullptr;

  std::vector<Piece> pieces(count);
  std::atomic<std::size_t> taken{0};
  // A piece left undone (its thread ran out of memory) fails the encoding below.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  try {
    run_each(count, static_cast<unsigned>(std::min<std::size_t>({count, kMaxThreads, hw})), [&](std::size_t i) {
      const std::size_t from = i == 0 ? 0 : ends[i - 1];
      const std::size_t to = ends[i];
      const bool last = i + 1 == count;
      bool found = false;
      for (const auto& k : kept) {
        if (const auto* r = k->find(json_text, from, to, last)) {
          pieces[i] = {r->deflated, r->crc};
          found = true;
          taken.fetch_add(1, std::memory_order_relaxed);
          break;
        }
      }
      if (!found) deflate_piece(json_text, from, to, last, pieces[i]);
      if (copy != nullptr) std::memcpy(copy + from, json_text.data() + from, to - from);
    });
  } catch (...) {
  }
  memo.taken_.fetch_add(taken.load(std::memory_order_relaxed), std::memory_order_relaxed);
  memo.let_go(kept);  // read no more: a document let go may lend its storage
  auto out = join_pieces(json_text, ends, pieces);
  if (!out || !doc) return out;

  try {
    doc->records.reserve(count);
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
      doc->records.push_back({from, ends[i], i + 1 == count, pieces[i].crc, std::move(pieces[i].deflated)});
      from = ends[i];
    }
  } catch (const std::bad_alloc&) {
    return out;
  }
  std::shared_ptr<TransportMemo::Document> evicted;  // freed outside the lock
  std::string lent;
  try {
    const std::lock_guard lock(memo.mutex_);
    memo.held_.push_back(std::move(doc));
    if (memo.held_.size() > TransportMemo::kDocuments) {
      evicted = std::move(memo.held_.front());
      memo.held_.pop_front();
      // Out of the memo nobody takes it up again, so when no encoding still
      // reads it, its storage serves the next document. Every reader takes
      // and lets go of it under this lock, so a count of one seen here is
      // after the last reader's comparisons.
      if (evicted.use_count() == 1) lent = std::move(evicted->given);
    }
  } catch (const std::bad_alloc&) {
  }
  if (!lent.empty()) spare_storage().give_back(std::move(lent));
  return out;
}

namespace {

// Kept to the process's end: encoders may still run while statics go.
TransportMemo& process_memo() {
  static TransportMemo* const memo = new TransportMemo;
  return *memo;
}

}  // namespace

wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text) {
  return encode_given_transport(std::move(json_text), process_memo());
}

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text) {
  if (json_text.size() > std::numeric_limits<uInt>::max()) return unexpected(encoding_failed());
  if (json_text.size() >= kParallelFrom) return encode_transport(json_text, process_memo());
  try {
    std::vector<Piece> whole(1);
    deflate_piece(json_text, 0, json_text.size(), true, whole[0]);
    return join_pieces(json_text, {json_text.size()}, whole);
  } catch (const std::bad_alloc&) {
    return unexpected(encoding_failed());
  }
}

std::vector<std::size_t> transport_piece_ends(std::string_view text) { return transport_piece_ends(text, {}); }

std::vector<std::size_t> transport_piece_ends(std::string_view text, std::span<const std::size_t> bounds) {
  if (text.size() < kParallelFrom) return {text.size()};
  return piece_ends(text, bounds);
}

PreparedPieces::PreparedPieces(std::shared_ptr<const std::string> text, const TransportMemo& memo)
    : text_(std::move(text)), pieces_(std::make_shared<TransportMemo::Document>()) {
  if (!text_) return;
  pieces_->view = *text_;
  std::vector<std::size_t> ends;
  chain_piece_ends(pieces_->view, 0, pieces_->view.size(), ends);
  Kept kept = memo.kept_newest_first();
  for (std::size_t i = 1; i < ends.size(); ++i) {
    const std::size_t from = ends[i - 1];
    const std::size_t to = ends[i];
    const bool held = std::any_of(kept.begin(), kept.end(),
                                  [&](const auto& k) { return k->find(pieces_->view, from, to, false) != nullptr; });
    if (!held) pieces_->records.push_back({from, to, false, 0, nullptr});
  }
  memo.let_go(kept);
}

PreparedPieces::PreparedPieces(std::shared_ptr<const std::string> text) : PreparedPieces(std::move(text), process_memo()) {}

PreparedPieces::~PreparedPieces() = default;

bool PreparedPieces::prepare_next() {
  const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
  if (i >= pieces_->records.size()) return false;
  auto& r = pieces_->records[i];
  Piece piece;
  try {
    deflate_piece(pieces_->view, r.from, r.to, false, piece);
  } catch (const std::bad_alloc&) {
    return true;  // left to the transport
  }
  r.crc = piece.crc;
  r.deflated = std::move(piece.deflated);
  return true;
}

std::string_view PreparedPieces::text() const { return pieces_->view; }

std::size_t PreparedPieces::wanted() const { return pieces_->records.size(); }

std::size_t PreparedPieces::prepared() const {
  return static_cast<std::size_t>(
      std::count_if(pieces_->records.begin(), pieces_->records.end(), [](const auto& r) { return r.deflated != nullptr; }));
}

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, const TransportPlan& plan) {
  return encode_transport(json_text, plan, process_memo());
}

wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, const TransportPlan& plan) {
  return encode_given_transport(std::move(json_text), plan, process_memo());
}

wave_session::WaveCommandResult<std::string> analysis_reply_bytes(PayloadMode expected, PayloadMode got,
                                                                  std::string_view json_text) {
  if (expected != got) {
    return unexpected(
        WaveCommandError::make(WaveErrorCode::InternalError, WaveErrorHandling::Report, kPayloadModeMismatchText));
  }
  return encode_transport(json_text);
}

}  // namespace vd::wave_commands
