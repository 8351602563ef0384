#include "wave/session/session_manager.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd::wave_session {
namespace {

using Code = WaveErrorCode;

WaveRequestKey key(std::string scope = "main", std::uint64_t project = 1, std::uint8_t g = 0) {
  return analysis_key(scope, project, g);
}

WaveRequestTicket begin(WaveSessionManager& m, const WaveRequestKey& k) {
  auto t = m.begin_unconstrained_request(k);
  EXPECT_TRUE(t);
  return t ? *t : WaveRequestTicket{};
}

std::optional<Code> current_error(const WaveSessionManager& m, const WaveRequestKey& k, const WaveRequestTicket& t) {
  auto r = m.ensure_request_current(k, t);
  if (r) return std::nullopt;
  return r.error().code;
}

TEST(WaveRequestRegistry, GenerationsCountAcceptedRequestsFromOne) {
  WaveSessionManager m;
  EXPECT_EQ(begin(m, key("a")).generation, 1u);
  EXPECT_EQ(begin(m, key("b")).generation, 2u);
  EXPECT_EQ(begin(m, key("a")).generation, 3u);
}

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
  const Row rows[] = {{5, "f5", true}, {5, "f5", true}, {6, "f6", true}, {5, "f5", false}, {6, "other", false},
                      {7, "f7", true}};
  WaveSessionManager m;
  std::optional<WaveRequestTicket> running;
  std::uint64_t generations = 0;
  for (const Row& row : rows) {
    const auto r = m.begin_request(key(), WaveConstraintRevision{row.revision, row.fingerprint});
    ASSERT_EQ(r.has_value(), row.accepted) << row.revision << " " << row.fingerprint;
    if (r) {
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
  EXPECT_EQ(begin(m, key("x")).generation, generations + 1);
}

TEST(WaveRequestRegistry, UnconstrainedRequestNeitherChecksNorChangesTheScope) {
  WaveSessionManager m;
  ASSERT_TRUE(m.begin_request(key(), WaveConstraintRevision{9, "f"}));
  begin(m, key());
  EXPECT_EQ(m.constraint_scope(key()), (WaveConstraintScope{9, "f"}));
  EXPECT_FALSE(m.begin_request(key(), WaveConstraintRevision{8, "f"}));
}

TEST(WaveRequestRegistry, ThirtyThirdKeyEvictsTheOldestFinishedEntryAndItsScope) {
  WaveSessionManager m;
  // Key 0 is running throughout; key 1 finished (nobody holds its ticket) and
  // carries a constraint scope.
  const auto running = begin(m, key("k0"));
  ASSERT_TRUE(m.begin_request(key("k1"), WaveConstraintRevision{9, "f"}));
  std::vector<WaveRequestTicket> held;
  for (int i = 2; i < 32; ++i) held.push_back(begin(m, key("k" + std::to_string(i))));
  EXPECT_EQ(m.active_request_count(), 32u);

  held.push_back(begin(m, key("k32")));
  EXPECT_EQ(m.active_request_count(), 32u);
  EXPECT_TRUE(m.ensure_request_current(key("k0"), running));  // a running request is kept
  EXPECT_FALSE(m.constraint_scope(key("k1")).has_value());
  // Any revision is accepted again. Every other entry is running now, so the
  // oldest of them, k0, makes room.
  EXPECT_TRUE(m.begin_request(key("k1"), WaveConstraintRevision{1, "g"}));
  EXPECT_EQ(m.active_request_count(), 32u);
  EXPECT_EQ(request_state(running.token), WaveRequestState::Superseded);
  EXPECT_EQ(current_error(m, key("k0"), running), Code::StaleRequest);
}

TEST(WaveRequestRegistry, EvictedRunningRequestIsStaleWithoutANewerRequestOfItsKey) {
  WaveSessionManager m;
  std::vector<WaveRequestTicket> held;
  for (int i = 0; i < 33; ++i) held.push_back(begin(m, key("k" + std::to_string(i))));
  EXPECT_EQ(current_error(m, key("k0"), held[0]), Code::StaleRequest);
  EXPECT_EQ(current_error(m, key("k1"), held[1]), std::nullopt);
}

TEST(WaveRequestRegistry, ReservedScopesAreRefusedForUserRequests) {
  struct Row {
    WaveRequestKey key;
    bool accepted;
  };
  const Row rows[] = {
      {key("__global_structure__"), false},
      {key("teaching.main"), false},
      {key("__x"), false},
      {validation_key("teaching.main", 1, 0), false},
      {validation_key("_single", 1, 0), true},
      {key("main.teaching."), true},
      {teaching_key("main", 1, 0), true},
      {teaching_key("__global_structure__", 1, 0), false},
      {global_structure_key(1), true},
  };
  WaveSessionManager m;
  for (const Row& row : rows) {
    const auto r = m.begin_unconstrained_request(row.key);
    EXPECT_EQ(r.has_value(), row.accepted) << row.key.scope;
    if (!r) {
      EXPECT_EQ(r.error().code, Code::InvalidAnalysisScope) << row.key.scope;
    }
  }
  // A refused user request does not touch the global-structure request.
  const auto global = begin(m, global_structure_key(2));
  ASSERT_FALSE(m.begin_unconstrained_request(analysis_key("__global_structure__", 2, 0)));
  EXPECT_TRUE(m.ensure_request_current(global_structure_key(2), global));
}

TEST(WaveRequestRegistry, ReleaseProjectCancelsItsRequestsAndForgetsItsState) {
  WaveSessionManager m;
  const auto superseded = begin(m, key("main", 7));
  const auto running = begin(m, key("main", 7));
  ASSERT_TRUE(m.begin_request(key("c", 7), WaveConstraintRevision{3, "f"}));
  const auto other = begin(m, key("main", 8));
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
    EXPECT_EQ(c.result_count(), 1u);
    EXPECT_EQ(c.frame_count(), 1u);
    EXPECT_EQ(c.result_bytes(), 10u);
    EXPECT_EQ(c.frame_bytes(), 5u);
    EXPECT_TRUE(c.holds_frames(key("main", 8)));
  });
  EXPECT_TRUE(m.begin_request(key("c", 7), WaveConstraintRevision{1, "g"}));
}

TEST(WaveRequestRegistry, ShutdownCancelsRunningAndLaterRequests) {
  WaveSessionManager m;
  const auto running = begin(m, key());
  m.cancel_all();
  EXPECT_EQ(request_state(running.token), WaveRequestState::Cancelled);
  const auto later = begin(m, key("later"));
  EXPECT_EQ(check_request_cancelled(later.token).error(), WaveCommandError::cancelled());
}

}  // namespace
}  // namespace vd::wave_session
