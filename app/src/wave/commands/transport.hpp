// The reply bytes of the two analysis commands: the response JSON text in one
// gzip member, so the large analysis documents never travel as a JSON value.
// The header is fixed (no modification time, "fastest" flag, unknown system),
// so the same text always gives the same bytes.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wave/session/command_error.hpp"

namespace vd::wave_commands {

inline constexpr std::string_view kTransportEncodingText = "wave response transport encoding failed";
inline constexpr std::string_view kPayloadModeMismatchText = "wave cache payload mode mismatch";

struct TransportPlan;

// The compressed pieces of the last few large replies. Replies that follow a
// replay repeat much of the one before (a frame that did not move is the same
// text), and a piece whose text and whose 32 KiB before it are byte for byte
// those of a kept piece compresses to exactly the kept bytes, so it is taken
// instead of compressed again. What is kept never changes the bytes of a
// reply, only what they cost. Safe to share among threads encoding at once.
class TransportMemo {
 public:
  static constexpr std::size_t kDocuments = 3;
  // Larger texts are still compressed in pieces but not kept.
  static constexpr std::size_t kLargestKept = 8u << 20;

  TransportMemo();
  ~TransportMemo();
  TransportMemo(const TransportMemo&) = delete;
  TransportMemo& operator=(const TransportMemo&) = delete;

  std::size_t documents() const;
  // The memory the kept texts and pieces hold.
  std::size_t held_bytes() const;
  // Pieces taken from kept or prepared ones instead of compressed, since
  // construction.
  std::size_t pieces_taken() const { return taken_.load(std::memory_order_relaxed); }

  struct Document;

 private:
  friend class PreparedPieces;
  friend wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text,
                                                                       const TransportPlan& plan, TransportMemo& memo);
  friend wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text,
                                                                             const TransportPlan& plan,
                                                                             TransportMemo& memo);
  friend wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text,
                                                                       TransportMemo& memo);
  friend wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text,
                                                                             TransportMemo& memo);
  // `given`, when set, holds `json_text`, and a kept document may take it.
  static wave_session::WaveCommandResult<std::string> encode(std::string_view json_text, std::string* given,
                                                             const TransportPlan& plan, TransportMemo& memo);
  std::vector<std::shared_ptr<const Document>> kept_newest_first() const;
  // Lets go of documents taken with kept_newest_first, once read: under the
  // lock, so that whoever finds a document's last reader gone (under the
  // same lock, to lend its storage) comes after every comparison made with
  // it. A document held last here is freed after the lock.
  void let_go(std::vector<std::shared_ptr<const Document>>& kept) const;

  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Document>> held_;  // oldest first
  std::atomic<std::size_t> taken_{0};
};

// One gzip member of `json_text` at the fastest level; INTERNAL_ERROR
// (report) when compression fails. Shares one memo for the process.
wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text);
// The same bytes, looking up and keeping pieces in `memo`.
wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, TransportMemo& memo);

// The same bytes of a text the caller gives up: the memo keeps the text
// itself rather than a copy of it.
wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text);
wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, TransportMemo& memo);

// A response text passed as a temporary is given up (above); anything else,
// a kept string or a literal, is read through a view.
template <class Text>
  requires std::same_as<Text, std::string>
wave_session::WaveCommandResult<std::string> encode_transport(Text&& json_text) {
  return encode_given_transport(std::move(json_text));
}
template <class Text>
  requires std::same_as<Text, std::string>
wave_session::WaveCommandResult<std::string> encode_transport(Text&& json_text, TransportMemo& memo) {
  return encode_given_transport(std::move(json_text), memo);
}

// Where the pieces of a large text end, the last at its size: each piece ends
// before a '{' chosen by the bytes just before it, at least 64 KiB after the
// piece's start (at most 256 KiB), so a stretch of text that repeats is cut
// the same way wherever it stands. Texts below 512 KiB are one piece.
std::vector<std::size_t> transport_piece_ends(std::string_view text);
// The same with a cut at each of `bounds` (offsets inside the text, in any
// order) from which the chain starts again: every piece of a stretch between
// two bounds after its first is fixed by that stretch alone, its dictionary
// inside it too.
std::vector<std::size_t> transport_piece_ends(std::string_view text, std::span<const std::size_t> bounds);

// The pieces of one text deflated ahead of the document that will hold it
// between two bounds (a frame's text, ready before the rest of the reply):
// every piece after its first, as the transport cuts it there, that the memo
// does not already hold. The transport takes a prepared piece only where the
// document's piece and the 32 KiB before it are byte for byte the prepared
// ones, so a stale or wrong preparation costs time, never bytes.
class PreparedPieces {
 public:
  PreparedPieces(std::shared_ptr<const std::string> text, const TransportMemo& memo);
  // Looks up the process's memo.
  explicit PreparedPieces(std::shared_ptr<const std::string> text);
  ~PreparedPieces();
  PreparedPieces(const PreparedPieces&) = delete;
  PreparedPieces& operator=(const PreparedPieces&) = delete;

  // Deflates the next piece no caller has taken; false once none is left.
  // Several threads may call it at once; the pieces are read only after
  // every call returned.
  bool prepare_next();
  // The text whose pieces it prepares.
  std::string_view text() const;
  std::size_t wanted() const;
  std::size_t prepared() const;

 private:
  friend class TransportMemo;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<TransportMemo::Document> pieces_;
  std::atomic<std::size_t> next_{0};
};

// What the caller of a large reply knows of its document: where its frame
// texts start and end, and pieces prepared for any of them (one preparation
// a text). A plan changes the cut points (the same document and plan bounds
// always give the same bytes, whatever was prepared); the empty plan keeps
// the plain cuts.
struct TransportPlan {
  std::vector<std::size_t> bounds;
  std::vector<std::shared_ptr<const PreparedPieces>> prepared;
};
wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, const TransportPlan& plan);
wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text, const TransportPlan& plan,
                                                              TransportMemo& memo);
wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, const TransportPlan& plan);
wave_session::WaveCommandResult<std::string> encode_given_transport(std::string json_text, const TransportPlan& plan,
                                                                    TransportMemo& memo);

// Texts from this size are compressed in pieces, and their documents kept.
inline constexpr std::size_t kKeptDocumentFrom = 512 * 1024;

// Room for the next large reply document. The storage of a document the
// memo let go is taken again when it has room for `capacity` bytes and at
// most twice that: its pages are in place, where fresh storage would pay a
// page fault for every 4 KiB the document fills. Fresh storage gets room to
// spare, so that the documents of the next steps, a little longer, fit in it
// too (pages never written cost nothing).
std::string take_document_storage(std::size_t capacity);
// How many let-go storages wait for a document now (0 or 1), and freeing it.
std::size_t spare_document_storages();
void clear_spare_document_storage();

// Which response a payload holds: the plain command answers only an analysis
// payload, the constrained one only a constrained payload.
enum class PayloadMode { Analysis, Constrained };

// The reply bytes of a payload's JSON text for a command expecting `expected`;
// a payload of the other mode is INTERNAL_ERROR (report), a broken cache
// rather than anything the user did.
wave_session::WaveCommandResult<std::string> analysis_reply_bytes(PayloadMode expected, PayloadMode got,
                                                                  std::string_view json_text);

}  // namespace vd::wave_commands
