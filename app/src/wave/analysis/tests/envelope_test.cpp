/*
 * Checks the bytes of an analysis response and their way out: the JSON envelope, the payload size
 * gate and the gzip transport. The envelope tests encode small_response(), or a variation of it,
 * and compare texts and member order rather than single fields. Frame texts written beforehand are
 * handed to the encoder with the address of their frame, and documents given to the transport can
 * return as storage for a later encoding. The gate tests send strings of an exact size through the
 * same kind of JSON writer, over a buffer with a budget. The spare document storage and the log
 * backend are global, so the tests that use them set them up first and reset them afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/transport.hpp"
#include "wave/tests/gunzip.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;

// Leaves the higher and lower frames null; tests that need a neighbour add a copy of the primary.
// The context is filled by position, so its values must keep the order of the struct's fields.
WaveAnalysisResponse small_response() {
  WaveAnalysisResponse r;
  r.context = {7, "EURUSD", 3, "rev-1", 42, 1'700'000'000'000, 1'700'000'000'001, "result:abc"};
  r.ruleset = ruleset_info(wave_core::RuleSet::classic(0));
  r.mapping.requested_primary = tickbin::Granularity::H1;
  r.mapping.primary = {project::FrameRole::Primary, tickbin::Granularity::H1, project::FrameProfile::ClassicV1Standard};
  // A default frame is enough here: the tests care where its text goes and which object it belongs
  // to, not what it holds.
  r.primary = std::make_shared<const wave_types::PublicWaveFrame>();
  // Between them the two warnings cover both null forms: this one has details but no role, the
  // next a role but no details.
  r.warnings.push_back(make_warning(WaveWarningCode::ProjectWaveSettingsDefaulted, std::nullopt, R"({"fields":["a"]})"));
  r.warnings.push_back(make_warning(WaveWarningCode::HigherTimeframeUnavailable, WaveFrameRole::Higher));
  return r;
}

// The member names in written order (an ordered document keeps them).
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(WaveResponseEnvelope, NineMembersInOrderWithAbsentFramesAsNull) {
  const WaveAnalysisResponse r = small_response();
  const std::string text = analysis_response_text(r);
  EXPECT_EQ(text, analysis_response_text(r)) << "the fingerprint and cache key depend on stable bytes";
  const json doc = json::parse(text);
  // The text is parsed twice because plain json sorts its keys: member order can be read only from
  // the ordered document, while values compare without regard to order in the plain one.
  const auto ordered = nlohmann::ordered_json::parse(text);
  // The null higher and lower frames still count among the nine names: an absent frame is written
  // as null, not left out.
  EXPECT_EQ(keys_of(ordered), (std::vector<std::string>{"schemaVersion", "context", "ruleset", "mapping", "primary",
                                                        "higher", "lower", "synthesis", "warnings"}));
  EXPECT_EQ(keys_of(ordered["context"]),
            (std::vector<std::string>{"projectId", "symbol", "generation", "dataRevision", "cursorIndex", "cursorTimeMs",
                                      "visibleEndExclusiveMs", "resultFingerprint"}));
  EXPECT_EQ(keys_of(ordered["mapping"]),
            (std::vector<std::string>{"requestedPrimary", "primary", "higher", "lower", "fallbackApplied"}));
  EXPECT_EQ(keys_of(ordered["synthesis"]), (std::vector<std::string>{"primaryCandidateId", "higherRelation",
                                                                     "lowerRelation", "alignment", "coverage",
                                                                     "provisional", "evidence"}));
  // On a const document operator[] requires the key to exist, so these lines look for a written
  // null and rely on the names checked above.
  EXPECT_TRUE(doc["higher"].is_null());
  EXPECT_TRUE(doc["lower"].is_null());
  EXPECT_TRUE(doc["mapping"]["higher"].is_null());
  EXPECT_TRUE(doc["synthesis"]["primaryCandidateId"].is_null());
  // An empty evidence list is written as [], unlike the absent candidate id, which is null.
  EXPECT_EQ(doc["synthesis"]["evidence"], json::array());
  EXPECT_EQ(doc["mapping"]["primary"], json::parse(R"({"role":"primary","granularity":"1h","profile":"classic-v1-standard-v1"})"));
  EXPECT_EQ(doc["ruleset"], json::parse(R"({"ruleSet":"classic-v1","scoringProfile":"classic-v1-geometry-v1",
      "projectionProfile":"classic-v1-completion-v1","synthesisProfile":"classic-v1-mtf-synthesis-v1"})"));
  // The details given as JSON text come out as a nested object, not as a quoted string with
  // escapes.
  EXPECT_EQ(doc["warnings"][0], json::parse(R"({"code":"PROJECT_WAVE_SETTINGS_DEFAULTED","role":null,
      "messageKey":"wave.warning.projectWaveSettingsDefaulted","details":{"fields":["a"]}})"));
  EXPECT_EQ(doc["warnings"][1]["details"], nullptr);
  EXPECT_EQ(doc["warnings"][1]["role"], "higher");
}

// A frame written once by its run is embedded as those bytes; a text stands
// for the frame object it was written from and for no other, even an equal one.
TEST(WaveResponseEnvelope, WrittenFrameTextsStandForTheirOwnFrameOnly) {
  WaveAnalysisResponse r = small_response();
  // A copy has equal contents at another address, which is what separates matching by object from
  // matching by value.
  r.higher = std::make_shared<const wave_types::PublicWaveFrame>(*r.primary);
  // Encoded without any written texts, this is the baseline that the later encodings must
  // reproduce byte for byte.
  const std::string whole = *encode_analysis_response(r);
  const std::string primary_text = wave_types::frame_text(*r.primary);
  const std::string higher_text = wave_types::frame_text(*r.higher);
  const std::vector<WrittenFrameText> real{{r.primary.get(), primary_text}, {r.higher.get(), higher_text}};
  EXPECT_EQ(*encode_analysis_response(r, real), whole);

  // The marker could not come from encoding the frame, so finding it in the document proves that
  // the given text was used as it stands.
  const std::vector<WrittenFrameText> marked{{r.primary.get(), R"({"marker":1})"}};
  const std::string text = *encode_analysis_response(r, marked);
  // The searched piece runs across both members: the primary is the marker, and the higher frame,
  // which has no entry in the list, is still written from its object.
  EXPECT_NE(text.find(R"("primary":{"marker":1},"higher":)" + higher_text + ","), std::string::npos) << text;

  // This copy equals the primary but is not the response's object, so its marker must be ignored
  // and the baseline come back.
  const auto copy = std::make_shared<const wave_types::PublicWaveFrame>(*r.primary);
  const std::vector<WrittenFrameText> other{{copy.get(), R"({"marker":1})"}};
  EXPECT_EQ(*encode_analysis_response(r, other), whole);
}

// Where each frame's text lies in the document, whether it was written by
// its run or by the document: the transport cuts its pieces there.
TEST(WaveResponseEnvelope, FrameBoundsDelimitEachFramesText) {
  WaveAnalysisResponse r = small_response();
  r.lower = std::make_shared<const wave_types::PublicWaveFrame>(*r.primary);
  const std::string primary_text = wave_types::frame_text(*r.primary);
  // Differs from what the lower frame itself would encode to, so in the second row the bounds must
  // follow the bytes really written.
  const std::string lower_text = R"({"marker":2})";
  const struct {
    const char* name;
    std::vector<WrittenFrameText> written;
    std::string lower;
  } rows[] = {
      {"written by the document", {}, primary_text},
      {"written by their runs", {{r.primary.get(), primary_text}, {r.lower.get(), lower_text}}, lower_text},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::size_t> bounds;
    const std::string text = *encode_analysis_response(r, row.written, &bounds);
    // Asking for the bounds must not change the document.
    EXPECT_EQ(text, *encode_analysis_response(r, row.written));
    // Two offsets for each frame present, and none for a null one. The assertion stops the test
    // before the indexing below could run past the vector.
    ASSERT_EQ(bounds.size(), 4u) << "primary and lower; the higher frame is null";
    // Offsets come in pairs, start and then one past the end: 0 and 1 enclose the primary's text,
    // 2 and 3 the lower's.
    EXPECT_EQ(text.substr(bounds[0], bounds[1] - bounds[0]), primary_text);
    EXPECT_EQ(text.substr(bounds[2], bounds[3] - bounds[2]), row.lower);
  }
}

// A document large enough for the transport to keep is written into the
// storage of one it let go (which still holds another document's bytes), and
// its bytes are what fresh storage gets; a small one is left to the allocator.
TEST(WaveResponseEnvelope, ALargeDocumentIsWrittenIntoTheStorageTheTransportLetGo) {
  const WaveAnalysisResponse r = small_response();
  WaveAnalysisResponse later = small_response();
  // Going from 42 to 43 keeps the document's length but changes a byte, so anything left over from
  // the earlier document would show in the comparison.
  later.context.cursor_index = 43;
  // The letters alone reach the keeping threshold, so the whole document is past it whatever the
  // envelope adds.
  const std::string frame = "\"" + std::string(wave_commands::kKeptDocumentFrom, 'x') + "\"";
  // The entry is keyed by the frame of the response passed in, since r and later own different
  // frame objects and a text for the wrong one would be ignored.
  const auto written = [&](const WaveAnalysisResponse& of) { return std::vector<WrittenFrameText>{{of.primary.get(), frame}}; };
  // Starting with no spare storage makes the next encoding a true reference, written into newly
  // allocated memory.
  wave_commands::clear_spare_document_storage();
  const std::string fresh = *encode_analysis_response(later, written(later));

  wave_commands::TransportMemo memo;
  const char* storage = nullptr;
  // Runs kDocuments + 1 times, one document more than the memo's count, so that the first one is
  // let go.
  for (std::size_t i = 0; i <= wave_commands::TransportMemo::kDocuments; ++i) {
    std::string document = *encode_analysis_response(r, written(r));
    // The address is noted before the string is moved away, and is later only compared, not read
    // through.
    if (i == 0) storage = document.data();
    ASSERT_TRUE(wave_commands::encode_transport(std::move(document), memo));
  }
  ASSERT_EQ(wave_commands::spare_document_storages(), 1u);
  const std::string lent = *encode_analysis_response(later, written(later));
  // The same address proves the reuse; the equal bytes on the next line prove that nothing of the
  // old document remains.
  EXPECT_EQ(lent.data(), storage);
  EXPECT_EQ(lent, fresh);

  wave_commands::clear_spare_document_storage();
  EXPECT_EQ(*encode_analysis_response(small_response()), analysis_response_text(small_response()));
}

// Roles sort as primary, higher, lower, then none. Within a role the order is not alphabetical:
// HIGHER_TIMEFRAME_ANALYSIS_FAILED comes before FORMING_HIGHER_TIMEFRAME_BAR.
TEST(WaveResponseEnvelope, WarningsSortByRoleThenCodeWithRolelessLast) {
  std::vector<WaveWarning> w = {
      make_warning(WaveWarningCode::ProjectWaveSettingsDefaulted, std::nullopt),
      make_warning(WaveWarningCode::ValidMarketGap, WaveFrameRole::Lower),
      make_warning(WaveWarningCode::FormingHigherTimeframeBar, WaveFrameRole::Higher),
      make_warning(WaveWarningCode::HigherTimeframeAnalysisFailed, WaveFrameRole::Higher),
      make_warning(WaveWarningCode::ValidMarketGap, WaveFrameRole::Primary),
      make_warning(WaveWarningCode::LowerTimeframeTruncated, WaveFrameRole::Lower),
  };
  sort_warnings(w);
  std::vector<std::string_view> codes;
  for (const auto& x : w) codes.push_back(warning_code_text(x.code));
  EXPECT_EQ(codes, (std::vector<std::string_view>{"VALID_MARKET_GAP", "HIGHER_TIMEFRAME_ANALYSIS_FAILED",
                                                  "FORMING_HIGHER_TIMEFRAME_BAR", "LOWER_TIMEFRAME_TRUNCATED",
                                                  "VALID_MARKET_GAP", "PROJECT_WAVE_SETTINGS_DEFAULTED"}));
}

TEST(WaveResponseEnvelope, RulesetProfilesFollowTheRuleSetNumber) {
  // The argument counts from zero, so 4 gives "classic-v5", as 0 gives "classic-v1" in the
  // envelope test. The trailing "-v1" of each profile belongs to the profile and does not move
  // with it.
  const auto r = ruleset_info(wave_core::RuleSet::classic(4));
  EXPECT_EQ(r.rule_set, "classic-v5");
  EXPECT_EQ(r.scoring_profile, "classic-v5-geometry-v1");
  EXPECT_EQ(r.projection_profile, "classic-v5-completion-v1");
  EXPECT_EQ(r.synthesis_profile, "classic-v5-mtf-synthesis-v1");
}

// ---- payload gate ---------------------------------------------------------------

// A document of exactly n bytes: a JSON string of n - 2 letters, written in
// chunks so the budget is crossed in the middle of a write.
auto string_of(std::size_t n) {
  // The size is captured by value because the lambda outlives this call. It must be at least 2, or
  // the unsigned n - 2 would wrap; the letters need no escaping, so the quotes are the only added
  // bytes.
  return [n](auto& w) {
    std::string body(n - 2, 'x');
    w.string(body);
  };
}

// Installs a log backend that counts the gate's size records while the object lives. The callbacks
// capture nothing and reach the counter and switch through static members, so captures must not
// overlap in time.
struct LogCapture {
  static inline int debug_records = 0;
  static inline bool debug_on = false;
  LogCapture(bool debug) {
    debug_records = 0;
    debug_on = debug;
    // The first callback decides whether a level is kept: Debug only when the row asks for it, all
    // other levels in any case.
    log::set_backend({[](log::Level level, std::string_view) { return level != log::Level::Debug || debug_on; },
                      [](log::Level level, std::string_view, std::string_view message) {
                        // Matching the start of the message keeps unrelated debug records out of
                        // the count.
                        if (level == log::Level::Debug &&
                            message.starts_with("wave response exceeded target payload size: ")) {
                          ++debug_records;
                        }
                      }});
  }
  ~LogCapture() { log::set_backend({}); }
};

TEST(WavePayloadGate, HardLimitIsInclusiveAndTheBufferStopsAtLimitPlusOne) {
  auto at_limit = enforce_payload_limit(string_of(kPayloadHardLimitBytes));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), kPayloadHardLimitBytes);

  auto over = enforce_payload_limit(string_of(kPayloadHardLimitBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), WaveCommandError::user_action(WaveErrorCode::AnalysisLimitExceeded, kPayloadLimitText));

  // Far beyond the limit the budgeted buffer still keeps limit + 1 bytes.
  BudgetedBuffer buffer(1000);
  // Uses the buffer without the gate, to see what it holds after being overrun. Each string takes
  // 15 bytes with its quotes, so 10,000 of them make at least 150,000 bytes against a budget of
  // 1,000.
  wave_types::JsonWriter<BudgetedBuffer> w(buffer);
  w.begin_array();
  for (int i = 0; i < 10'000; ++i) w.string("chunk of text");
  w.end_array();
  EXPECT_TRUE(buffer.over());
  // The one byte past the budget is what tells an overrun from a document that exactly fills it.
  EXPECT_EQ(buffer.size(), 1001u);
}

TEST(WavePayloadGate, TargetSizeLogsOneDebugRecordOnlyWhenDebugIsKept) {
  // The target itself is still within bounds: a record appears from one byte above it, and only
  // when debug records are kept.
  struct Row {
    std::uint64_t size;
    bool debug;
    int records;
  } rows[] = {{kPayloadTargetBytes, true, 0}, {kPayloadTargetBytes + 1, true, 1}, {kPayloadTargetBytes + 1, false, 0}};
  for (const auto& row : rows) {
    // Built anew for each row and before the gate runs, since its constructor resets the counter.
    LogCapture capture(row.debug);
    // Passing the target size does not reject the document; only the hard limit does.
    EXPECT_TRUE(enforce_payload_limit(string_of(row.size)));
    EXPECT_EQ(LogCapture::debug_records, row.records) << row.size << " debug " << row.debug;
  }
}

// ---- transport ------------------------------------------------------------------

using testing::gunzip;

TEST(WaveTransport, FixedHeaderRoundTripAndEmptyMember) {
  constexpr unsigned char kHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff};
  const std::string doc = analysis_response_text(small_response());
  for (const std::string& input : {std::string(), doc, std::string(300'000, 'a')}) {
    const auto gz = wave_commands::encode_transport(input).value();
    // A gzip member has 10 header bytes and 8 trailer bytes, so nothing valid is shorter; the
    // assertion also keeps the memcmp below in range.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(std::memcmp(gz.data(), kHeader, 10), 0);
    EXPECT_EQ(gunzip(gz), input);
  }
  const auto empty = wave_commands::encode_transport("").value();
  // Subtracting 8 relies on the loop having asserted the minimum size for the empty input too.
  EXPECT_EQ(empty.substr(empty.size() - 8), std::string(8, '\0')) << "CRC 0, length 0";
}

}  // namespace
}  // namespace vd::wave_session
