/*
 * Pins down how the session manager decides whether a request is still current. The tests begin
 * requests, keep the tickets and then ask the manager or the token itself what became of them:
 * still running, superseded by a newer begin of the same key, evicted from a full registry, or
 * cancelled by a release or a shutdown. Constraint revisions add a second gate at begin,
 * remembered per key as a scope. A ticket that a test does not keep stands for a request that has
 * finished.
 */
#include "wave/session/session_manager.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd::wave_session {
namespace {

using Code = WaveErrorCode;

WaveRequestKey key(std::string scope = "main", std::uint64_t project = 1, std::uint8_t g = 0) {
  return analysis_key(scope, project, g);
}

// A refused begin fails the test but yields a blank ticket, so the caller goes on without
// dereferencing an empty result.
WaveRequestTicket begin(WaveSessionManager& m, const WaveRequestKey& k) {
  auto t = m.begin_unconstrained_request(k);
  EXPECT_TRUE(t);
  return t ? *t : WaveRequestTicket{};
}

// Gives nullopt when the ticket is still current, so a row can compare "no error" and an error
// code with the same expression.
std::optional<Code> current_error(const WaveSessionManager& m, const WaveRequestKey& k, const WaveRequestTicket& t) {
  auto r = m.ensure_request_current(k, t);
  if (r) return std::nullopt;
  return r.error().code;
}

// One counter serves the whole manager rather than one per key: a gets 1, b gets 2, and the second
// request of a gets 3, not 2.
TEST(WaveRequestRegistry, GenerationsCountAcceptedRequestsFromOne) {
  WaveSessionManager m;
  EXPECT_EQ(begin(m, key("a")).generation, 1u);
  EXPECT_EQ(begin(m, key("b")).generation, 2u);
  EXPECT_EQ(begin(m, key("a")).generation, 3u);
}

// The second begin marks the first token itself, so a worker that holds only the token learns of
// it without asking the manager.
TEST(WaveRequestRegistry, NewerRequestUnderTheSameKeySupersedes) {
  WaveSessionManager m;
  const auto first = begin(m, key());
  const auto second = begin(m, key());
  EXPECT_EQ(request_state(first.token), WaveRequestState::Superseded);
  const auto stale = m.ensure_request_current(key(), first);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), WaveCommandError::superseded());
  EXPECT_TRUE(m.ensure_request_current(key(), second));
  // The worker's check reads a superseded token as cancelled.
  EXPECT_EQ(check_request_cancelled(first.token).error(), WaveCommandError::cancelled());
  EXPECT_TRUE(check_request_cancelled(second.token));
}

TEST(WaveRequestRegistry, KeysDifferingInGranularityOrKindDoNotSupersede) {
  WaveSessionManager m;
  const auto analysis = begin(m, key("main", 1, 0));
  // Each key departs from the analysis of ("main", 1, 0): by granularity, by kind (validation,
  // teaching), by project, or by the fixed global scope. A key comparison that dropped one of
  // these parts would let one request end another.
  const std::vector<WaveRequestKey> others = {key("main", 1, 1), validation_key("main", 1, 0),
                                              teaching_key("main", 1, 0), key("main", 2, 0),
                                              global_structure_key(1)};
  std::vector<WaveRequestTicket> held;
  for (const auto& k : others) held.push_back(begin(m, k));
  EXPECT_EQ(request_state(analysis.token), WaveRequestState::Running);
  EXPECT_TRUE(m.ensure_request_current(key("main", 1, 0), analysis));
  for (std::size_t i = 0; i < others.size(); ++i) EXPECT_TRUE(m.ensure_request_current(others[i], held[i]));
}

TEST(WaveRequestRegistry, ConstraintRevisionsAcceptNewerOrSameAndRefuseOlder) {
  // Each row is one call on the same key, in order.
  struct Row {
    std::uint64_t revision;
    std::string fingerprint;
    bool accepted;
  };
  // The first row sets the scope to 5/f5 and repeating it is fine; 6/f6 moves it forward. After
  // that 5/f5 is older, and 6/other has the same revision with a different fingerprint, so both
  // are refused. 7/f7 is newer and passes.
  const Row rows[] = {{5, "f5", true}, {5, "f5", true}, {6, "f6", true}, {5, "f5", false}, {6, "other", false},
                      {7, "f7", true}};
  WaveSessionManager m;
  // Filled by the first row, which is accepted, so the refused rows can dereference it.
  std::optional<WaveRequestTicket> running;
  std::uint64_t generations = 0;
  for (const Row& row : rows) {
    const auto r = m.begin_request(key(), WaveConstraintRevision{row.revision, row.fingerprint});
    ASSERT_EQ(r.has_value(), row.accepted) << row.revision << " " << row.fingerprint;
    if (r) {
      // Counts accepted rows only: 5, 5, 6 and 7 get generations 1 to 4, and the two refusals
      // leave no gap.
      EXPECT_EQ(r->generation, ++generations);
      running = *r;
    } else {
      EXPECT_EQ(r.error(), WaveCommandError::make(Code::StaleConstraintRevision, WaveErrorHandling::Discard,
                                                  "wave constraint revision is stale"));
      // Nothing changed: the running request stays current, no generation used.
      EXPECT_EQ(request_state(running->token), WaveRequestState::Running);
      EXPECT_TRUE(m.ensure_request_current(key(), *running));
    }
  }
  // The next request, under another key, gets 5, which shows that the refusals used up nothing.
  EXPECT_EQ(begin(m, key("x")).generation, generations + 1);
}

TEST(WaveRequestRegistry, UnconstrainedRequestNeitherChecksNorChangesTheScope) {
  WaveSessionManager m;
  ASSERT_TRUE(m.begin_request(key(), WaveConstraintRevision{9, "f"}));
  begin(m, key());
  // The scope of revision 9 outlives the unconstrained request that superseded its own request, so
  // revision 8 is still refused afterwards.
  EXPECT_EQ(m.constraint_scope(key()), (WaveConstraintScope{9, "f"}));
  EXPECT_FALSE(m.begin_request(key(), WaveConstraintRevision{8, "f"}));
}

TEST(WaveRequestRegistry, FullRegistryEvictsTheOldestRequestEvenWhileItRuns) {
  // k0 is a running request (its ticket is held), k1 finished (nobody holds
  // its token) and carries a constraint scope, as do the newer keys that
  // follow them, so age alone decides.
  struct Row {
    // Keys added after k0 and k1, so the registry sees newer + 2 distinct keys: 32, 33 and 34 in
    // the three rows.
    int newer;
    WaveRequestState k0;
    bool k1_current;
    bool k1_scope;
  };
  const Row rows[] = {
      {30, WaveRequestState::Running, true, true},      // 32 entries: nothing evicted
      {31, WaveRequestState::Superseded, true, true},   // the 33rd key evicts the oldest, running k0
      {32, WaveRequestState::Superseded, false, false}, // the 34th evicts k1 and its scope
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.newer);
    WaveSessionManager m;
    const auto running = begin(m, key("k0"));
    const std::uint64_t k1 = m.begin_request(key("k1"), WaveConstraintRevision{9, "f"}).value().generation;
    // The original token was dropped with the begin result, so this ticket pairs a fresh token
    // with k1's generation. The check can then fail only because the registry no longer knows that
    // generation under k1.
    const WaveRequestTicket finished{new_request_token(), k1};
    for (int i = 0; i < row.newer; ++i) begin(m, validation_key("n" + std::to_string(i), 1, 0));
    // Holds in each row: the first just fills the registry to 32, the others evict one or two
    // entries to stay there.
    EXPECT_EQ(m.active_request_count(), 32u);
    EXPECT_EQ(request_state(running.token), row.k0);
    EXPECT_EQ(current_error(m, key("k0"), running),
              row.k0 == WaveRequestState::Running ? std::nullopt : std::optional(Code::StaleRequest));
    EXPECT_EQ(m.ensure_request_current(key("k1"), finished).has_value(), row.k1_current);
    // The scope goes together with the entry. In the last row the low revision 1 is therefore
    // accepted, while in the first two it still meets the remembered 9 and is refused.
    EXPECT_EQ(m.constraint_scope(key("k1")).has_value(), row.k1_scope);
    // An evicted key starts again with no scope: any revision is accepted.
    EXPECT_EQ(m.begin_request(key("k1"), WaveConstraintRevision{1, "g"}).has_value(), !row.k1_scope);
  }
}

// Here the tickets are all held, so nothing counts as finished. The 33rd key still pushes out k0,
// and k0's ticket turns stale although nobody asked for k0 again; k1 is then the oldest entry and
// stays current.
TEST(WaveRequestRegistry, EvictedRunningRequestIsStaleWithoutANewerRequestOfItsKey) {
  WaveSessionManager m;
  std::vector<WaveRequestTicket> held;
  for (int i = 0; i < 33; ++i) held.push_back(begin(m, key("k" + std::to_string(i))));
  EXPECT_EQ(current_error(m, key("k0"), held[0]), Code::StaleRequest);
  EXPECT_EQ(current_error(m, key("k1"), held[1]), std::nullopt);
}

TEST(WaveRequestRegistry, EveryScopeIsAcceptedAndKeyedByKindAlone) {
  // No scope is the application's: "__x" or "teaching.main" are user scopes
  // like any other and are keyed as their caller keys them.
  WaveSessionManager m;
  for (const std::string_view scope : {"__x", "__global_structure__", "teaching.main", "teaching.", "_single"}) {
    EXPECT_TRUE(m.begin_unconstrained_request(key(std::string(scope)))) << scope;
    EXPECT_TRUE(m.begin_unconstrained_request(validation_key(scope, 1, 0))) << scope;
  }
  // A teaching attempt of scope "main" and a manual count of scope
  // "teaching.main" share one key and supersede each other.
  EXPECT_EQ(teaching_key("main", 1, 4), validation_key("teaching.main", 1, 4));
  // Both spellings give one key, so the manual request begun second makes the teaching ticket
  // stale.
  const auto teaching = begin(m, teaching_key("main", 1, 4));
  const auto manual = begin(m, validation_key("teaching.main", 1, 4));
  EXPECT_EQ(current_error(m, teaching_key("main", 1, 4), teaching), Code::StaleRequest);
  EXPECT_EQ(current_error(m, validation_key("teaching.main", 1, 4), manual), std::nullopt);
  // The global-structure chunk is an analysis of its fixed scope at code 0.
  EXPECT_EQ(global_structure_key(2), analysis_key("__global_structure__", 2, 0));
  EXPECT_NE(global_structure_key(2), validation_key("__global_structure__", 2, 0));
}

TEST(WaveRequestRegistry, ReleaseProjectCancelsItsRequestsAndForgetsItsState) {
  WaveSessionManager m;
  // Superseded by the next line before the release; its state must stay Superseded, because a
  // release does not overwrite an outcome that was already reached.
  const auto superseded = begin(m, key("main", 7));
  const auto running = begin(m, key("main", 7));
  ASSERT_TRUE(m.begin_request(key("c", 7), WaveConstraintRevision{3, "f"}));
  const auto other = begin(m, key("main", 8));
  // Stores one result of 10 bytes and one frame entry of 5 bytes for a project. The callback calls
  // m.now(), so now() has to be callable from inside with_cache.
  const auto fill = [&](std::uint64_t project) {
    WaveResultKey rk;
    rk.project_id = project;
    m.with_cache([&](WaveResultCache& c) {
      c.store(rk, WaveCachedResult{{}, 10}, key("main", project), WaveFrameCacheEntry{"r", "c", nullptr, m.now(), 0, 5},
              m.now());
    });
  };
  fill(7);
  fill(8);

  m.release_project(7);
  m.release_project(7);  // harmless again
  EXPECT_EQ(request_state(running.token), WaveRequestState::Cancelled);
  EXPECT_EQ(request_state(superseded.token), WaveRequestState::Superseded);
  EXPECT_EQ(m.ensure_request_current(key("main", 7), running).error(), WaveCommandError::cancelled());
  EXPECT_FALSE(m.constraint_scope(key("c", 7)).has_value());
  EXPECT_TRUE(m.ensure_request_current(key("main", 8), other));
  m.with_cache([](WaveResultCache& c) {
    // After two fills the cache held 2 results and 2 frame entries, 20 and 10 bytes; what remains
    // is project 8's share, so the byte totals shrink along with the counts.
    EXPECT_EQ(c.result_count(), 1u);
    EXPECT_EQ(c.frame_count(), 1u);
    EXPECT_EQ(c.result_bytes(), 10u);
    EXPECT_EQ(c.frame_bytes(), 5u);
    EXPECT_TRUE(c.holds_frames(key("main", 8)));
  });
  // Revision 1 is below the 3 seen earlier and passes only because the release dropped the scope.
  EXPECT_TRUE(m.begin_request(key("c", 7), WaveConstraintRevision{1, "g"}));
}

TEST(WaveRequestRegistry, ShutdownCancelsRunningAndLaterRequests) {
  WaveSessionManager m;
  const auto running = begin(m, key());
  m.cancel_all();
  EXPECT_EQ(request_state(running.token), WaveRequestState::Cancelled);
  // A begin after cancel_all still succeeds and returns a ticket, but its token is cancelled from
  // the start, so the worker's own check ends the job.
  const auto later = begin(m, key("later"));
  EXPECT_EQ(check_request_cancelled(later.token).error(), WaveCommandError::cancelled());
}

}  // namespace
}  // namespace vd::wave_session
