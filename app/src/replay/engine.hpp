// ReplayEngine: the application-wide map of open replays ("sessions") by
// project id. Ids come from an atomic counter (first id 1), are never reused
// in a process and never stored.
//
// A session keeps its pieces behind separate locks so that playback, trading
// commands and queries do not wait for each other longer than needed.
// Lock order, everywhere:
//   engine lock -> playback lock -> broker lock -> trade-log lock
// The ui lock and the playback-thread lock are taken alone (under the engine
// lock at most). Nobody takes the engine lock while holding a session lock,
// and nobody waits for a playback thread while holding the engine lock.
//
// The broker lives with the number of ticks it has processed (`delivered`),
// kept under the broker lock: a trading command stamps its action with that
// number, so a rebuild applies the action at exactly the quote the user acted
// on, even when playback moves the cursor meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "broker_core/broker.hpp"
#include "common/result.hpp"
#include "project/record.hpp"
#include "replay/replay_error.hpp"
#include "replay/session_handle.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/session_bars.hpp"

namespace vd::replay {

// A value behind its own mutex, shared by handles.
template <class T>
struct Guarded {
  template <class... A>
  explicit Guarded(A&&... args) : value(std::forward<A>(args)...) {}
  std::mutex mutex;
  T value;
};

struct PlaybackState {
  // Asks the playback thread that holds the same flag to end; a new playback
  // thread gets a fresh flag.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t cursor = 0;  // index of the next tick to play, 0 ... tick count
  double speed = 1.0;
  bool playing = false;
  // While the page plays bar by bar (one exact advance after another, each
  // marked as playing), the run those advances belong to; any other move, a
  // pause or a play start ends it. Null when no such run is in progress.
  std::shared_ptr<const void> stepped_run;
  // The broker's change stamp (unique in the process) at which the order list
  // of this session's last account event was taken; 0: none sent yet. A new
  // playback leaves the list out of its first event while it is still that
  // one, which the page holds (a page that holds none asks for the account).
  std::uint64_t orders_sent_stamp = 0;
};

using TradeLog = std::vector<project::TradeAction>;

inline constexpr std::uint64_t kNoRecordedAction = UINT64_MAX;

struct SessionBroker {
  explicit SessionBroker(broker::Broker b, std::uint64_t ticks) : broker(std::move(b)), delivered(ticks) {}
  SessionBroker(broker::Broker b, std::uint64_t ticks, const TradeLog& log) : SessionBroker(std::move(b), ticks) {
    track_recorded(log);
  }
  broker::Broker broker;
  std::uint64_t delivered = 0;  // ticks this broker has processed (the cursor it stands at)
  // The smallest cursor above `delivered` of an action still in the trade log
  // (kept after a backward jump): playback and the exact advance apply such
  // actions when they reach it, as a rebuild would. kNoRecordedAction: none.
  std::uint64_t next_recorded = kNoRecordedAction;
  // The session's settings revision this broker was rebuilt for (see
  // ReplaySession::settings_revision), and those settings: a rebuild that
  // raced a newer settings change takes them instead of its own older copy.
  std::uint64_t settings_revision = 0;
  broker::AccountSettings settings;

  // Finds next_recorded in the log.
  void track_recorded(const TradeLog& log) {
    next_recorded = kNoRecordedAction;
    for (const project::TradeAction& a : log) {
      if (a.cursor() > delivered && a.cursor() < next_recorded) next_recorded = a.cursor();
    }
  }
};

using SharedBroker = std::shared_ptr<Guarded<SessionBroker>>;
using SharedPlayback = std::shared_ptr<Guarded<PlaybackState>>;
using SharedTradeLog = std::shared_ptr<Guarded<TradeLog>>;
using SharedUi = std::shared_ptr<Guarded<project::ProjectUiState>>;

struct ReplaySession {
  std::filesystem::path path;  // as the caller gave it
  std::string data_revision;
  // Guarded by the engine lock.
  std::optional<std::filesystem::path> project_file;
  broker::AccountSettings account_settings;  // normalised
  // Counts the settings stored in account_settings. Two settings changes may
  // rebuild in either order once the engine lock is released; the broker
  // keeps the revision it was built for, so an older change never replaces
  // the broker of a newer one.
  std::uint64_t settings_revision = 0;
  // A stored record that an open-fresh found with progress in it: moved
  // aside before this session's first save replaces it.
  std::optional<std::filesystem::path> archive_before_save;

  std::shared_ptr<const tickbin::MarketDataSource> source;
  // The tick-file bar caches this session has opened.
  std::shared_ptr<tickbin::BarCacheMap> bar_caches;
  SharedPlayback playback;
  SharedBroker broker;
  SharedTradeLog trade_log;
  SharedUi ui;
  std::shared_ptr<Guarded<std::optional<std::thread>>> playback_thread;
};

// The handles a trading command works with, taken under the engine lock.
struct SessionHandles {
  SharedBroker broker;
  SharedPlayback playback;
  SharedTradeLog trade_log;
  std::shared_ptr<const tickbin::MarketDataSource> source;
};

// The reply of jvr_get_play_state.
struct PlayState {
  std::uint64_t project_id = 0;
  std::uint64_t cursor = 0;
  std::uint64_t tick_count = 0;
  double speed = 1.0;
  bool playing = false;
  // {"projectId":..,"cursor":..,"tickCount":..,"speed":..,"playing":..}
  std::string to_json() const;
};

class ReplayEventSink;
class PlaybackClock;

// How playback threads are run; the defaults are the real ones. Tests give a
// fake clock or a thread start that fails.
struct PlaybackRunner {
  std::shared_ptr<PlaybackClock> clock;  // null: the steady clock
  // Starts a thread running `body`; an error text when it cannot.
  std::function<Result<std::thread, std::string>(std::function<void()> body)> start_thread;
};

// What a bar query needs, taken under the engine lock and used without it.
struct SessionBarHandles {
  std::shared_ptr<const tickbin::MarketDataSource> source;
  std::filesystem::path path;
  std::shared_ptr<tickbin::BarCacheMap> bar_caches;
};

// What an analysis reads of a session at one moment, taken under the engine
// lock with the playback and ui locks inside it.
struct SessionCursorCapture {
  std::shared_ptr<const tickbin::MarketDataSource> source;
  std::filesystem::path path;
  std::shared_ptr<tickbin::BarCacheMap> bar_caches;
  std::string data_revision;
  std::uint64_t cursor = 0;  // ticks revealed
  project::WaveProjectSettings wave;
};

struct IndexedTick {
  std::uint64_t idx = 0;
  tickbin::Tick tick;
};

// Ticks one request may return; the page asks for at most 4,000.
inline constexpr std::uint64_t kMaxTicksPerRequest = 50'000;

struct OpenOptions {
  std::optional<std::filesystem::path> project_file;
  std::optional<std::filesystem::path> archive_before_save;
};

class ReplayEngine {
 public:
  explicit ReplayEngine(PlaybackRunner runner = {});
  ~ReplayEngine();  // ends every playback thread
  ReplayEngine(const ReplayEngine&) = delete;
  ReplayEngine& operator=(const ReplayEngine&) = delete;

  // Opens the data source, computes the data revision, rebuilds the account
  // at the record's cursor and registers a new session. The only error is
  // Tickbin (no id is used then).
  ReplayResult<ReplayHandleInfo> open_session(const std::filesystem::path& path,
                                              std::optional<project::ProjectDiskState> record,
                                              OpenOptions options = {});
  // Takes the session out, stops its playback thread and waits for it.
  ReplayResult<void> remove_session(std::uint64_t id);

  ReplayResult<ReplayHandleInfo> meta(std::uint64_t id) const;
  std::vector<ReplayHandleInfo> list_sessions() const;

  ReplayResult<SharedBroker> broker_handle(std::uint64_t id) const;
  ReplayResult<SessionHandles> session_broker(std::uint64_t id) const;
  ReplayResult<SessionBarHandles> bar_handles(std::uint64_t id) const;
  ReplayResult<SessionCursorCapture> cursor_capture(std::uint64_t id) const;

  // Ticks [start, start + count) that exist, at most kMaxTicksPerRequest;
  // InvalidRange when start is beyond the tick count.
  ReplayResult<std::vector<IndexedTick>> ticks(std::uint64_t id, std::uint64_t start, std::uint64_t count) const;
  // The first index whose time is not below time_ns.
  ReplayResult<std::uint64_t> seek(std::uint64_t id, std::int64_t time_ns) const;

  // Starts the session's playback thread unless it is playing already. When
  // no thread can be started, playing is reset and ThreadStart is returned.
  ReplayResult<void> play(std::uint64_t id, std::shared_ptr<ReplayEventSink> sink);
  // Stops the session's playback and waits for its thread to end.
  ReplayResult<void> pause(std::uint64_t id);
  // InvalidSpeed (checked first) unless finite and above zero.
  ReplayResult<void> set_speed(std::uint64_t id, double speed);
  ReplayResult<PlayState> play_state(std::uint64_t id) const;
  // Pauses, moves the cursor (0 ... tick count) and rebuilds the account there
  // from the trade log; the log itself is kept.
  ReplayResult<void> set_cursor(std::uint64_t id, std::uint64_t cursor);

  ReplayResult<broker::AccountSettings> account_settings(std::uint64_t id) const;
  // Pauses, normalises, refuses a position-mode change once the session has
  // traded, stores the settings and rebuilds the broker at the cursor.
  ReplayResult<broker::AccountSnapshot> apply_account_settings(std::uint64_t id, broker::AccountSettings settings);

  // The session as a project record (version 1, updatedAtMs 0).
  ReplayResult<project::ProjectDiskState> project_state_snapshot(std::uint64_t id) const;
  // Runs `read` on the session under the engine lock, for readers that must
  // see one moment of it (the wave analysis snapshot). `read` may take the
  // session's own locks in the documented order, never the engine's.
  ReplayResult<void> inspect_session(std::uint64_t id, const std::function<void(const ReplaySession&)>& read) const;
  ReplayResult<std::optional<std::filesystem::path>> session_project_file(std::uint64_t id) const;
  // Replaces the session's ui state, then takes the snapshot.
  ReplayResult<project::ProjectDiskState> set_project_ui_state(std::uint64_t id, project::ProjectUiState ui);
  // The stored record to keep under a dated name before the session's first
  // save; cleared once that is done.
  ReplayResult<std::optional<std::filesystem::path>> archive_before_save(std::uint64_t id) const;
  ReplayResult<void> clear_archive_before_save(std::uint64_t id);

  // Ids and record paths of the open sessions (for the deletion's in-use test).
  std::vector<std::pair<std::uint64_t, std::optional<std::filesystem::path>>> session_record_paths() const;
  // Id, data path and record path of every open session (for the data deletion's in-use test).
  struct OpenSessionPaths {
    std::uint64_t id = 0;
    std::filesystem::path data_path;
    std::optional<std::filesystem::path> record_path;
  };
  std::vector<OpenSessionPaths> open_session_paths() const;

 private:
  template <class F>
  auto with_session(std::uint64_t id, F&& f) const -> ReplayResult<decltype(f(std::declval<const ReplaySession&>()))>;

  PlaybackRunner runner_;
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, ReplaySession> sessions_;
};

}  // namespace vd::replay
