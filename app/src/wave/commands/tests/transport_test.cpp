// The reply bytes of the analysis commands: one gzip member with a fixed
// header that inflates back to the text, and the mode check in front of it.
#include "wave/commands/transport.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framed_document.hpp"
#include "wave/tests/gunzip.hpp"

namespace vd::wave_commands {
namespace {

using testing::FramedDocument;
using testing::framed;
using wave_session::testing::gunzip;

TEST(WaveTransport, OneGzipMemberWithTheFixedHeader) {
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += R"({"id":"candidate:)" + std::to_string(i * 7919) + R"(","score":87.34},)";
  for (const std::string& text : {std::string(R"({"schemaVersion":1,"primary":null})"), std::string(), big}) {
    SCOPED_TRACE(text.size());
    auto bytes = encode_transport(text);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 10u);
    EXPECT_EQ(bytes->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
    EXPECT_EQ(gunzip(*bytes), text);
    EXPECT_EQ(*encode_transport(text), *bytes);  // the same text, the same bytes
  }
}

// One pass of zlib over the text at level 1 with the same header: what a
// reply of a large document is measured against.
std::string one_pass(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Large documents are compressed in pieces: every length around the piece
// boundaries still inflates to the text as one member with the fixed header
// and a right trailer, the same text gives the same bytes, and the bytes are
// hardly more than one pass gives.
TEST(WaveTransport, LargeDocumentsInflateWholeAndCompressLikeOnePass) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::string source;
  for (int i = 0; source.size() < 5 * kPiece; ++i) {
    source += R"({"pivotId":"pivot:lower:)" + std::to_string(1'700'000'000'000LL + i * 60'000LL) +
              R"(:H","price":)" + std::to_string(1.1 + (i % 977) * 0.0001) + R"(,"provisional":false},)";
  }
  for (const std::size_t size : {2 * kPiece - 1, 2 * kPiece, 2 * kPiece + 1, 3 * kPiece, 5 * kPiece - 7}) {
    SCOPED_TRACE(size);
    const std::string text = source.substr(0, size);
    auto bytes = encode_transport(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
    EXPECT_EQ(gunzip(*bytes), text);
    EXPECT_EQ(*encode_transport(text), *bytes);
    EXPECT_LE(bytes->size(), one_pass(text).size() * 101 / 100);
  }
}

// A reply-like text of objects with scattered numbers, the same for a seed.
std::string document(std::size_t bytes, std::uint64_t seed) {
  std::string text = "[";
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; text.size() < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text += R"({"id":"candidate:)" + std::to_string(x % 1'000'003) + R"(","barIndex":)" + std::to_string(i) +
            R"(,"score":)" + std::to_string(x % 9973) + "},";
  }
  return text + "{}]";
}

std::string fresh_encoding(const std::string& text) {
  TransportMemo memo;
  return encode_transport(text, memo).value();
}

// Whatever was encoded before, a text gives the bytes it gives alone: after
// itself, after a text that differs in one place or is shifted, after one
// it shares nothing with. The pieces a similar text repeats are taken.
TEST(WaveTransport, RepliesAfterSimilarOnesGiveTheBytesOfAFreshEncoding) {
  const std::string base = document(1'500'000, 1);
  std::string changed = base;
  changed[changed.size() / 2] = changed[changed.size() / 2] == '7' ? '8' : '7';
  struct Following {
    const char* name;
    std::string text;
    bool repeats;
  } rows[] = {
      {"the same text", base, true},
      {"one byte changed", changed, true},
      {"shifted by a head", R"({"head":12345},)" + base, true},
      {"unrelated", document(1'500'000, 2), false},
  };
  for (const Following& row : rows) {
    SCOPED_TRACE(row.name);
    TransportMemo memo;
    ASSERT_TRUE(encode_transport(base, memo));
    const auto bytes = encode_transport(row.text, memo);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, fresh_encoding(row.text));
    EXPECT_EQ(gunzip(*bytes), row.text);
    const std::size_t pieces = transport_piece_ends(row.text).size();
    if (row.repeats) {
      EXPECT_GE(memo.pieces_taken(), pieces / 2) << "of " << pieces;
    } else {
      EXPECT_EQ(memo.pieces_taken(), 0u);
    }
  }
}

// A piece whose text repeats a kept one but whose 32 KiB before it do not
// compresses differently: taking it would break the reply.
TEST(WaveTransport, APieceWhoseDictionaryDiffersIsNotTaken) {
  const std::string first = document(1'200'000, 3);
  const std::vector<std::size_t> ends = transport_piece_ends(first);
  ASSERT_GE(ends.size(), 5u);
  std::string second = first;
  const std::size_t at = second.find_first_of("0123456789", ends[2] - 1000);
  ASSERT_LT(at, ends[2]);
  second[at] = second[at] == '1' ? '2' : '1';
  ASSERT_EQ(transport_piece_ends(second), ends) << "the change keeps the cuts";

  TransportMemo memo;
  ASSERT_TRUE(encode_transport(first, memo));
  const auto bytes = encode_transport(second, memo);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(gunzip(*bytes), second);
  EXPECT_EQ(*bytes, fresh_encoding(second));
  // Every piece but the changed one and the one right after it.
  EXPECT_EQ(memo.pieces_taken(), ends.size() - 2);
}

// The memo holds the last few documents: an older one is forgotten, a text
// too large is not kept, and the memory stays within a few documents' worth.
TEST(WaveTransport, TheMemoKeepsOnlyTheLastDocuments) {
  constexpr std::size_t kBytes = 700'000;
  TransportMemo memo;
  std::size_t gz_most = 0;
  for (std::uint64_t seed = 10; seed < 10 + 2 * TransportMemo::kDocuments; ++seed) {
    const auto bytes = encode_transport(document(kBytes, seed), memo);
    ASSERT_TRUE(bytes);
    gz_most = std::max(gz_most, bytes->size());
    EXPECT_LE(memo.documents(), TransportMemo::kDocuments);
  }
  EXPECT_EQ(memo.documents(), TransportMemo::kDocuments);
  EXPECT_LE(memo.held_bytes(), (TransportMemo::kDocuments + 1) * (kBytes + 128) + TransportMemo::kDocuments * gz_most * 2);
  ASSERT_TRUE(encode_transport(document(kBytes, 10), memo));
  EXPECT_EQ(memo.pieces_taken(), 0u) << "the first document was forgotten";

  const std::size_t held = memo.held_bytes();
  const std::string large = document(TransportMemo::kLargestKept + 1, 30);
  ASSERT_TRUE(encode_transport(large, memo));
  ASSERT_TRUE(encode_transport(large, memo));
  EXPECT_EQ(memo.pieces_taken(), 0u);
  EXPECT_EQ(memo.held_bytes(), held);
}

// A text given up (a temporary) gives the bytes of the same text read
// through a view, and the memo keeps it as it would keep a copy: a later
// reply of the same text takes every piece from it.
TEST(WaveTransport, AGivenTextGivesTheBytesOfAViewedOne) {
  const std::string text = document(1'500'000, 6);
  TransportMemo memo;
  const auto given = encode_transport(std::string(text), memo);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, fresh_encoding(text));
  EXPECT_EQ(gunzip(*given), text);
  EXPECT_EQ(memo.documents(), 1u);
  EXPECT_EQ(*encode_transport(text, memo), *given);
  EXPECT_EQ(memo.pieces_taken(), transport_piece_ends(text).size());
}

// A reply that repeats a kept one holds its own text but shares the kept
// compressed pieces it takes rather than a copy of them.
TEST(WaveTransport, TakenPiecesAreSharedWithTheKeptDocument) {
  const std::string text = document(1'500'000, 5);
  TransportMemo memo;
  const auto first = encode_transport(text, memo);
  ASSERT_TRUE(first);
  const std::size_t held_once = memo.held_bytes();
  const auto second = encode_transport(text, memo);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(memo.pieces_taken(), transport_piece_ends(text).size());
  EXPECT_GE(held_once, text.size() + first->size() - 64);
  EXPECT_LT(memo.held_bytes() - held_once, text.size() + first->size() / 4);
}

// A given text the memo lets go lends its storage, emptied, to the next
// document that fits it (not more than twice as large as that needs), once;
// otherwise a document gets fresh storage with room to grow.
TEST(WaveTransport, ADocumentTheMemoLetsGoLendsItsStorageToTheNext) {
  constexpr std::size_t kBytes = 700'000;
  clear_spare_document_storage();
  TransportMemo memo;
  std::vector<const char*> storages;
  for (std::uint64_t seed = 40; seed < 40 + TransportMemo::kDocuments; ++seed) {
    std::string text = document(kBytes, seed);
    text.shrink_to_fit();  // room for about kBytes, as a document written into reserved room has
    storages.push_back(text.data());
    ASSERT_TRUE(encode_transport(std::move(text), memo));
    EXPECT_EQ(spare_document_storages(), 0u) << "the memo still holds every document";
  }
  ASSERT_TRUE(encode_transport(document(kBytes, 50), memo));
  ASSERT_EQ(spare_document_storages(), 1u);

  const std::string too_small_a_need = take_document_storage(kBytes / 3);
  EXPECT_NE(too_small_a_need.data(), storages[0]);
  EXPECT_EQ(spare_document_storages(), 1u);
  const std::string too_large_a_need = take_document_storage(2 * kBytes);
  EXPECT_NE(too_large_a_need.data(), storages[0]);
  EXPECT_GE(too_large_a_need.capacity(), 2 * kBytes + kBytes / 4);

  const std::string lent = take_document_storage(kBytes);
  EXPECT_EQ(lent.data(), storages[0]);
  EXPECT_TRUE(lent.empty());
  EXPECT_EQ(spare_document_storages(), 0u);
  EXPECT_NE(take_document_storage(kBytes).data(), storages[0]) << "lent once";

  // A text read through a view is copied by the memo: nothing of the
  // caller's to lend.
  TransportMemo viewing;
  for (std::uint64_t seed = 40; seed <= 40 + TransportMemo::kDocuments; ++seed) {
    const std::string text = document(kBytes, seed);
    ASSERT_TRUE(encode_transport(std::string_view(text), viewing));
  }
  EXPECT_EQ(spare_document_storages(), 0u);
}

std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The frame's text with one digit changed in the middle of its third piece:
// far enough from both ends of that piece that no other piece or dictionary
// holds it.
std::string changed_in_third_piece(const std::string& frame) {
  const std::vector<std::size_t> ends = transport_piece_ends(frame);
  std::string out = frame;
  const std::size_t at = out.find_last_of("0123456789", (ends[1] + ends[2]) / 2);
  out[at] = out[at] == '1' ? '2' : '1';
  return out;
}

// Cut at its bounds, a frame's text is cut inside as it is alone, whatever
// stands before and after it; bounds in any order, repeated or outside the
// text cut the same.
TEST(WaveTransport, CutsInsideAFrameTextDependOnThatTextAlone) {
  const std::string frame = document(900'000, 7);
  const std::vector<std::size_t> alone = transport_piece_ends(frame);
  ASSERT_GE(alone.size(), 4u);
  struct Around {
    const char* name;
    std::string head;
    std::string tail;
  } rows[] = {
      {"a short head", R"({"context":{"cursorIndex":12},"lower":)", "}"},
      {"another frame before", R"({"higher":)" + document(300'000, 8) + R"(,"lower":)",
       R"(,"synthesis":)" + document(20'000, 9) + "}"},
      {"a head just over a piece", document(65'537, 10), "]"},
  };
  for (const Around& row : rows) {
    SCOPED_TRACE(row.name);
    const FramedDocument doc = framed({row.head, frame, row.tail});
    const std::vector<std::size_t> ends = transport_piece_ends(doc.text, doc.bounds);
    const std::size_t start = doc.bounds[0];
    EXPECT_NE(std::find(ends.begin(), ends.end(), start), ends.end());
    std::vector<std::size_t> inside;
    for (const std::size_t e : ends) {
      if (e > start && e <= doc.bounds[1]) inside.push_back(e - start);
    }
    EXPECT_EQ(inside, alone);
    EXPECT_EQ(ends.back(), doc.text.size());
    const std::vector<std::size_t> untidy{doc.bounds[1], 0, doc.bounds[0], doc.bounds[1], doc.text.size() + 5};
    EXPECT_EQ(transport_piece_ends(doc.text, untidy), ends);
  }
}

// Whatever was prepared (the frame's own text, a part of it, a stale or
// shifted or unrelated text), a document and its bounds give the bytes they
// give with nothing prepared, hardly more than one pass gives; exactly the
// prepared pieces the document repeats are taken.
TEST(WaveTransport, PreparedPiecesNeverChangeTheBytes) {
  const std::string frame = document(900'000, 12);
  const FramedDocument doc =
      framed({R"({"higher":)" + document(200'000, 13) + R"(,"lower":)", frame, R"(,"synthesis":{}})"});
  const TransportPlan plain{doc.bounds, {}};
  const std::string expected = [&] {
    TransportMemo memo;
    return encode_transport(doc.text, plain, memo).value();
  }();
  ASSERT_EQ(gunzip(expected), doc.text);
  EXPECT_LE(expected.size(), one_pass(doc.text).size() * 101 / 100);

  constexpr std::size_t kAll = ~std::size_t{0};
  constexpr std::size_t kUnchecked = ~std::size_t{0};
  const std::size_t later_pieces = transport_piece_ends(frame).size() - 1;
  struct Preparation {
    const char* name;
    std::string text;
    std::size_t calls;
    std::size_t taken;
  } rows[] = {
      {"the frame's own text", frame, kAll, later_pieces},
      {"two pieces of it", frame, 2, 2},
      {"a stale text", changed_in_third_piece(frame), kAll, later_pieces - 1},
      {"the text shifted", "[" + frame, kAll, kUnchecked},
      {"an unrelated text", document(900'000, 14), kAll, 0},
  };
  for (const Preparation& row : rows) {
    SCOPED_TRACE(row.name);
    TransportMemo memo;
    auto prepared = std::make_shared<PreparedPieces>(shared_text(row.text), memo);
    for (std::size_t i = 0; i < row.calls && prepared->prepare_next(); ++i) {
    }
    const auto bytes = encode_transport(doc.text, TransportPlan{doc.bounds, {prepared}}, memo);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    if (row.taken != kUnchecked) {
      EXPECT_EQ(memo.pieces_taken(), row.taken);
    }
  }
}

// A plan may carry a preparation for each frame text of the document (and
// more): every piece any of them prepared is taken where the document
// repeats it, and the bytes stay those of the plain plan.
TEST(WaveTransport, PiecesPreparedForSeveralFrameTextsAreTakenFromEach) {
  const std::string higher = document(700'000, 18);
  const std::string lower = document(900'000, 19);
  const FramedDocument doc = framed({R"({"higher":)", higher, R"(,"lower":)", lower, R"(,"synthesis":{}})"});
  const std::string expected = testing::unprepared_bytes(doc);
  const std::size_t higher_later = transport_piece_ends(higher).size() - 1;
  const std::size_t lower_later = transport_piece_ends(lower).size() - 1;
  ASSERT_GE(higher_later, 2u);

  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::size_t taken;
  } rows[] = {
      {"both frames' texts", {higher, lower}, higher_later + lower_later},
      {"the lower's first", {lower, higher}, higher_later + lower_later},
      {"one of them stale", {changed_in_third_piece(higher), lower}, higher_later - 1 + lower_later},
      {"a text twice", {lower, lower}, lower_later},
      {"beside an unrelated text", {document(900'000, 20), higher, lower}, higher_later + lower_later},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TransportMemo memo;
    TransportPlan plan{doc.bounds, {}};
    for (const std::string& t : row.texts) {
      auto prepared = std::make_shared<PreparedPieces>(shared_text(t), memo);
      while (prepared->prepare_next()) {
      }
      plan.prepared.push_back(std::move(prepared));
    }
    const auto bytes = encode_transport(doc.text, plan, memo);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, expected);
    EXPECT_EQ(memo.pieces_taken(), row.taken);
  }
}

// Pieces the memo already holds (a repeat of the last reply's) are not
// deflated again ahead.
TEST(WaveTransport, OnlyPiecesTheMemoDoesNotHoldArePrepared) {
  const std::string frame = document(900'000, 15);
  const FramedDocument doc = framed({R"({"higher":)" + document(100'000, 16) + R"(,"lower":)", frame, "}"});
  TransportMemo memo;
  ASSERT_TRUE(encode_given_transport(std::string(doc.text), TransportPlan{doc.bounds, {}}, memo));
  const std::size_t later_pieces = transport_piece_ends(frame).size() - 1;
  const struct {
    const char* name;
    std::string text;
    std::size_t wanted;
  } rows[] = {
      {"the same text", frame, 0},
      {"one digit changed", changed_in_third_piece(frame), 1},
      {"an unrelated text", document(900'000, 17), later_pieces},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PreparedPieces prepared(shared_text(row.text), memo);
    EXPECT_EQ(prepared.wanted(), row.wanted);
    while (prepared.prepare_next()) {
    }
    EXPECT_EQ(prepared.prepared(), row.wanted);
  }
}

TEST(WaveTransport, PayloadOfTheOtherModeIsAnInternalError) {
  const auto mismatch = analysis_reply_bytes(PayloadMode::Analysis, PayloadMode::Constrained, "{}");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), wave_session::WaveCommandError::make(wave_session::WaveErrorCode::InternalError,
                                                                   wave_session::WaveErrorHandling::Report,
                                                                   "wave cache payload mode mismatch"));
  EXPECT_FALSE(analysis_reply_bytes(PayloadMode::Constrained, PayloadMode::Analysis, "{}"));
  const auto same = analysis_reply_bytes(PayloadMode::Constrained, PayloadMode::Constrained, "{}");
  ASSERT_TRUE(same);
  EXPECT_EQ(gunzip(*same), "{}");
}

}  // namespace
}  // namespace vd::wave_commands
