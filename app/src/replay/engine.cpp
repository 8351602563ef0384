/*
 * Keeps the open replay sessions in one map and runs their playback threads. Opening reads the
 * data source, rebuilds a broker from the record's settings and trade log up to the stored cursor,
 * and then enters the session under a new id. The engine lock guards the map and the fields held
 * directly in a session; the cursor, broker, trade log, page state and thread slot sit behind
 * shared pointers with locks of their own, so holders of those handles can work without it. Where
 * locks nest, the engine lock comes first, and the broker's comes before the trade log's. Cursor
 * moves and settings changes pause playback, then rebuild the broker from the log.
 */
#include "replay/engine.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/float_text.hpp"
#include "common/json_string.hpp"
#include "common/log.hpp"

#include "broker_core/snapshot.hpp"
#include "common/path_text.hpp"
#include "replay/account_settings.hpp"
#include "replay/data_revision.hpp"
#include "replay/playback.hpp"
#include "replay/rebuild.hpp"
#include "tick_bin/bar_warmup.hpp"

namespace vd::replay {
namespace {

// Reads just the path and the source, which are set at opening and not replaced afterwards, so
// none of the session's inner locks is needed.
ReplayHandleInfo handle_info(std::uint64_t id, const ReplaySession& s) {
  const tickbin::MarketDataMeta m = s.source->meta();
  return ReplayHandleInfo{id, path_text(s.path), m.symbol, m.digits, m.tick_count, m.first_ns, m.last_ns};
}

// A non-empty log is enough, even when the cursor now stands before its first action. The log's
// lock is released before the broker's is taken: the rebuilding methods take the broker first and
// then the log, and holding both here in the opposite order could deadlock.
bool has_traded(const ReplaySession& s) {
  {
    std::lock_guard lock(s.trade_log->mutex);
    if (!s.trade_log->value.empty()) return true;
  }
  std::lock_guard lock(s.broker->mutex);
  const auto& positions = s.broker->value.broker.positions();
  return std::any_of(positions.begin(), positions.end(),
                     [](const broker::Position& p) { return p.closed_at_ns.has_value() || p.volume > 0; });
}

// Sets the stop flag and takes the playback thread out, under the engine lock.
std::optional<std::thread> stop_playback(const ReplaySession& s) {
  {
    std::lock_guard lock(s.playback->mutex);
    // The flag belongs to one run. The playback thread holds the same flag through its context,
    // and play makes a new one for the next run.
    s.playback->value.stop->store(true);
    s.playback->value.playing = false;
    s.playback->value.stepped_run.reset();
  }
  std::lock_guard lock(s.playback_thread->mutex);
  // Emptying the slot leaves one owner, so two callers cannot join the same thread. Callers join
  // after letting go of the engine lock; otherwise one slow thread would hold up calls for the
  // other sessions.
  return std::exchange(s.playback_thread->value, std::nullopt);
}

// Does nothing for an empty slot or a thread that was joined before, so callers need not ask
// whether playback was running.
void join(std::optional<std::thread>& t) {
  if (t && t->joinable()) t->join();
}

}  // namespace

// Path and symbol are escaped as JSON text and the numbers are appended as they are. The times are
// stored in nanoseconds but reported as firstMs and lastMs in milliseconds.
std::string ReplayHandleInfo::to_json() const {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"path\":";
  auto quote = [&out](std::string_view text) { json_text::append_quoted(out, text, json_text::ControlEscapes::Unicode); };
  quote(path);
  out += ",\"symbol\":";
  quote(path_text(symbol));  // the meta's symbol is UTF-8 already; keep the reply valid regardless
  out += ",\"digits\":" + std::to_string(digits) + ",\"tickCount\":" + std::to_string(tick_count) + ",\"firstMs\":";
  append_json_number(out, broker::ns_to_ms(first_ns));
  out += ",\"lastMs\":";
  append_json_number(out, broker::ns_to_ms(last_ns));
  out.push_back('}');
  return out;
}

std::string PlayState::to_json() const {
  std::string out = "{\"projectId\":" + std::to_string(project_id) + ",\"cursor\":" + std::to_string(cursor) +
                    ",\"tickCount\":" + std::to_string(tick_count) + ",\"speed\":";
  append_json_number(out, speed);
  out += playing ? ",\"playing\":true}" : ",\"playing\":false}";
  return out;
}

// Fills in just the parts of the runner that came empty, so a caller may supply its own clock or
// its own way to start threads.
ReplayEngine::ReplayEngine(PlaybackRunner runner) : runner_(std::move(runner)) {
  if (!runner_.clock) runner_.clock = steady_playback_clock();
  if (!runner_.start_thread) {
    // std::thread reports a failed start by throwing. It is turned into an error value here so
    // that play can take back the playing mark and answer the caller.
    runner_.start_thread = [](std::function<void()> body) -> Result<std::thread, std::string> {
      try {
        return std::thread(std::move(body));
      } catch (const std::system_error& e) {
        return unexpected(std::string(e.what()));
      }
    };
  }
}

ReplayEngine::~ReplayEngine() {
  std::vector<std::optional<std::thread>> threads;
  {
    // The stop flags are set for the whole map before the first join, so the threads wind down
    // side by side. The joins are needed because destroying a std::thread that is still joinable
    // ends the program.
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : sessions_) threads.push_back(stop_playback(s));
  }
  for (auto& t : threads) join(t);
}

// Looks up the session and runs f on it with the engine lock held for the whole call. f should be
// short, must not call an engine method that takes this lock, and must not keep the reference,
// since the session can be removed as soon as the lock is released.
template <class F>
auto ReplayEngine::with_session(std::uint64_t id, F&& f) const
    -> ReplayResult<decltype(f(std::declval<const ReplaySession&>()))> {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
  // A void result cannot be returned as a value, so it needs a branch of its own that gives an
  // empty success.
  if constexpr (std::is_void_v<decltype(f(it->second))>) {
    f(it->second);
    return {};
  } else {
    return f(it->second);
  }
}

// The callback sees the session under the engine lock, and the reference is valid during the
// callback alone. Inner parts still need their own locks.
ReplayResult<void> ReplayEngine::inspect_session(std::uint64_t id,
                                                 const std::function<void(const ReplaySession&)>& read) const {
  return with_session(id, [&read](const ReplaySession& s) { read(s); });
}

ReplayResult<ReplayHandleInfo> ReplayEngine::open_session(const std::filesystem::path& path,
                                                          std::optional<project::ProjectDiskState> record,
                                                          OpenOptions options) {
  // Opening the file, hashing it and rebuilding the broker happen without the engine lock, so a
  // large file does not block the other sessions. A failure here returns before an id is used.
  auto opened = tickbin::MarketDataSource::open(path);
  if (!opened) return unexpected(ReplayError::tickbin(opened.error()));
  auto source = std::make_shared<const tickbin::MarketDataSource>(std::move(opened).value());
  std::string revision = data_revision(path, *source);
  const tickbin::MarketDataMeta meta = source->meta();
  // The atomic step gives two opens at the same time different ids without the lock: with the
  // counter at 4, one gets 5 and the other 6. Ids of removed sessions are not handed out again.
  const std::uint64_t id = next_id_.fetch_add(1) + 1;

  // The settings are fitted to the symbol and digits of the opened data, so a record does not
  // bring in values for another instrument unchecked.
  const broker::AccountSettings settings = normalize_account_settings(
      record ? record->account_settings : broker::AccountSettings{}, meta.symbol, meta.digits);
  // A stored cursor may lie past the end if the data file has become shorter: 500 against 300
  // ticks gives 300. A cursor equal to the tick count is valid and means that no tick is left.
  const std::uint64_t cursor = record ? std::min(record->cursor, source->tick_count()) : 0;
  // Takes just the trade log out of the record; its page state is moved out separately further
  // down.
  TradeLog log = record ? std::move(record->trade_log) : TradeLog{};
  broker::Broker rebuilt = rebuild_to_cursor(settings, *source, cursor, log);

  ReplaySession s;
  s.path = path;
  s.data_revision = std::move(revision);
  s.project_file = std::move(options.project_file);
  s.archive_before_save = std::move(options.archive_before_save);
  s.account_settings = settings;
  s.source = source;
  s.bar_caches = std::make_shared<tickbin::BarCacheMap>();
  s.playback = std::make_shared<Guarded<PlaybackState>>();
  s.playback->value.cursor = cursor;
  // Must come before the log is moved into the shared trade log two statements below, because the
  // session's broker is given the log as well.
  s.broker = std::make_shared<Guarded<SessionBroker>>(std::move(rebuilt), cursor, log);
  s.broker->value.settings = settings;
  s.trade_log = std::make_shared<Guarded<TradeLog>>(std::move(log));
  s.ui = std::make_shared<Guarded<project::ProjectUiState>>(record ? std::move(record->ui) : project::ProjectUiState{});
  s.playback_thread = std::make_shared<Guarded<std::optional<std::thread>>>();
  // Made while the session is still a local value; after the move into the map it could not be
  // read here without the lock.
  ReplayHandleInfo info = handle_info(id, s);
  {
    std::lock_guard lock(mutex_);
    // The session becomes visible to other threads here, fully built, so they cannot meet one with
    // missing parts.
    sessions_.insert_or_assign(id, std::move(s));
  }
  // Writes the missing bar caches beside a tick file in the background.
  tickbin::start_bar_cache_warmup(path, *source);
  return info;
}

ReplayResult<void> ReplayEngine::remove_session(std::uint64_t id) {
  std::optional<ReplaySession> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
    // Taken out of the map first, so no new call can find the session while its thread is being
    // stopped and joined. Handles given out earlier stay usable, as they share ownership of the
    // parts.
    taken = std::move(it->second);
    sessions_.erase(it);
  }
  std::optional<std::thread> thread = stop_playback(*taken);
  join(thread);
  return {};
}

ReplayResult<ReplayHandleInfo> ReplayEngine::meta(std::uint64_t id) const {
  return with_session(id, [id](const ReplaySession& s) { return handle_info(id, s); });
}

std::vector<ReplayHandleInfo> ReplayEngine::list_sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<ReplayHandleInfo> out;
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) out.push_back(handle_info(id, s));
  return out;
}

// The pointer is shared, so the caller can go on using the broker after the engine lock is
// released and even after the session is removed. It must take the broker's own lock for that.
ReplayResult<SharedBroker> ReplayEngine::broker_handle(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) { return s.broker; });
}

ReplayResult<SessionBarHandles> ReplayEngine::bar_handles(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) { return SessionBarHandles{s.source, s.path, s.bar_caches}; });
}

ReplayResult<SessionCursorCapture> ReplayEngine::cursor_capture(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) {
    // The cursor and the wave settings start empty and are filled in below, each under its own
    // lock. The remaining members are copied under the engine lock.
    SessionCursorCapture out{s.source, s.path, s.bar_caches, s.data_revision, 0, {}};
    {
      std::lock_guard lock(s.playback->mutex);
      out.cursor = s.playback->value.cursor;
    }
    std::lock_guard lock(s.ui->mutex);
    out.wave = s.ui->value.wave;
    return out;
  });
}

ReplayResult<SessionHandles> ReplayEngine::session_broker(std::uint64_t id) const {
  return with_session(
      id, [](const ReplaySession& s) { return SessionHandles{s.broker, s.playback, s.trade_log, s.source}; });
}

ReplayResult<std::vector<IndexedTick>> ReplayEngine::ticks(std::uint64_t id, std::uint64_t start,
                                                          std::uint64_t count) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
  const tickbin::MarketDataSource& source = *it->second.source;
  const std::uint64_t len = source.tick_count();
  // A start equal to the length is allowed and gives an empty list; one beyond it is an error. The
  // check also keeps len - start below from wrapping round.
  if (start > len) return unexpected(ReplayError::invalid_range(start, count, len));
  // The count is cut before it is added, so a huge count cannot overflow. With 100 ticks, start 90
  // and count 50, the least value is the 10 ticks left, unless the request cap is lower still, and
  // end is 100.
  const std::uint64_t end = start + std::min({count, len - start, kMaxTicksPerRequest});
  std::vector<IndexedTick> out;
  out.reserve(static_cast<std::size_t>(end - start));
  // A tick file offers its ticks as one array, which is read directly. Other sources are asked
  // tick by tick in the loop further down.
  if (const tickbin::TickFile* file = source.tick_file()) {
    const auto all = file->ticks();
    for (std::uint64_t i = start; i < end; ++i) out.push_back({i, all[static_cast<std::size_t>(i)]});
    return out;
  }
  for (std::uint64_t i = start; i < end; ++i) {
    auto t = source.tick_at(i);
    // Stops at the first tick that cannot be had, so the list may be shorter than asked. The
    // indexes in it stay without gaps.
    if (!t) break;
    out.push_back({i, *t});
  }
  return out;
}

ReplayResult<std::uint64_t> ReplayEngine::seek(std::uint64_t id, std::int64_t time_ns) const {
  // The source's method is handed nanoseconds here, whatever its name says.
  return with_session(id, [time_ns](const ReplaySession& s) { return s.source->seek_ms(time_ns); });
}

// When this returns, a thread taken from the slot has ended, so set_cursor and
// apply_account_settings can rebuild without that thread delivering ticks. Pausing a session that
// is not playing succeeds too.
ReplayResult<void> ReplayEngine::pause(std::uint64_t id) {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
    thread = stop_playback(it->second);
  }
  join(thread);
  return {};
}

ReplayResult<void> ReplayEngine::play(std::uint64_t id, std::shared_ptr<ReplayEventSink> sink) {
  auto handles = session_broker(id);
  if (!handles) return unexpected(handles.error());
  SessionHandles& h = *handles;
  {
    std::lock_guard lock(h.playback->mutex);
    if (h.playback->value.playing) return {};  // a running playback is left alone
  }
  // A run that ended by itself leaves its finished thread in the slot. It is taken out and joined
  // before a new one starts.
  std::optional<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
    std::lock_guard slot(it->second.playback_thread->mutex);
    ended = std::exchange(it->second.playback_thread->value, std::nullopt);
  }
  // Joined with no lock held, so another caller may start playback meanwhile; that is why the
  // playing mark is tested a second time below.
  join(ended);

  PlaybackContext ctx;
  {
    std::lock_guard lock(h.playback->mutex);
    if (h.playback->value.playing) return {};  // another start won the race
    h.playback->value.playing = true;
    // A new flag for this run. Setting the old one back to false could bring a thread that was
    // told to stop back to life.
    h.playback->value.stop = std::make_shared<std::atomic<bool>>(false);
    h.playback->value.stepped_run.reset();
    ctx.stop = h.playback->value.stop;
  }
  ctx.source = h.source;
  ctx.sink = std::move(sink);
  ctx.playback = h.playback;
  ctx.broker = h.broker;
  ctx.trade_log = h.trade_log;
  ctx.clock = runner_.clock;
  ctx.project_id = id;
  // The lambda holds its own copy of the context, and with it shared ownership of the source,
  // broker, log and playback state. The thread can therefore outlast the session's entry in the
  // map.
  auto started = runner_.start_thread([ctx] {
    try {
      playback_loop(ctx);
    } catch (const std::exception& e) {
      // The session stays usable: the next play or pause joins this thread.
      log::error("tarvik_lib::replay::handle", "playback of project " + std::to_string(ctx.project_id) +
                                                   " ended by a failure: " + e.what());
      std::lock_guard lock(ctx.playback->mutex);
      // The mark is cleared only while this run's flag is still the current one. If a later play
      // has put in its own flag, the mark belongs to that run and must stay.
      if (ctx.playback->value.stop == ctx.stop) ctx.playback->value.playing = false;
    }
  });
  if (!started) {
    // Nothing runs: the session must not look playing, or it could never
    // be played again.
    std::lock_guard lock(h.playback->mutex);
    if (h.playback->value.stop == ctx.stop) h.playback->value.playing = false;
    return unexpected(ReplayError::thread_start(started.error()));
  }
  std::thread thread = std::move(started).value();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    thread.detach();  // closed meanwhile: the close has set nothing on this thread's flag
    ctx.stop->store(true);
    return {};
  }
  std::lock_guard slot(it->second.playback_thread->mutex);
  // Assigning to a std::thread that is still joinable ends the program, so a thread found in the
  // slot is let go before the new one is stored.
  if (it->second.playback_thread->value && it->second.playback_thread->value->joinable()) {
    it->second.playback_thread->value->detach();
  }
  it->second.playback_thread->value = std::move(thread);
  return {};
}

ReplayResult<void> ReplayEngine::set_speed(std::uint64_t id, double speed) {
  // Infinity and NaN fail the first test, zero and negative speeds the second. An invalid speed is
  // refused before the session is looked up, so it is the error reported even for an unknown id.
  if (!std::isfinite(speed) || !(speed > 0)) return unexpected(ReplayError::invalid_speed(speed));
  return with_session(id, [speed](const ReplaySession& s) {
    std::lock_guard lock(s.playback->mutex);
    s.playback->value.speed = speed;
  });
}

ReplayResult<PlayState> ReplayEngine::play_state(std::uint64_t id) const {
  return with_session(id, [id](const ReplaySession& s) {
    PlayState out;
    out.project_id = id;
    out.tick_count = s.source->tick_count();
    // Cursor, speed and playing mark are read under one lock, so they belong to the same moment.
    std::lock_guard lock(s.playback->mutex);
    out.cursor = s.playback->value.cursor;
    out.speed = s.playback->value.speed;
    out.playing = s.playback->value.playing;
    return out;
  });
}

ReplayResult<void> ReplayEngine::set_cursor(std::uint64_t id, std::uint64_t cursor) {
  // Playback is stopped first, because a running thread would move the cursor and feed the broker
  // while it is being rebuilt. A target refused further down therefore still leaves the session
  // paused.
  if (auto paused = pause(id); !paused) return unexpected(paused.error());
  broker::AccountSettings settings;
  std::uint64_t revision = 0;
  SessionHandles h;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
    // Settings and revision are copied together under the engine lock. The pair is what allows the
    // later comparison with the broker's revision.
    settings = it->second.account_settings;
    revision = it->second.settings_revision;
    h = SessionHandles{it->second.broker, it->second.playback, it->second.trade_log, it->second.source};
  }
  const std::uint64_t count = h.source->tick_count();
  if (cursor > count) return unexpected(ReplayError::invalid_cursor(cursor, count));
  {
    std::lock_guard lock(h.playback->mutex);
    h.playback->value.cursor = cursor;
  }
  // Held from the copy of the log until the new broker is in place, so an action recorded under
  // this lock cannot fall between the two and be lost from the account.
  std::lock_guard lock(h.broker->mutex);
  TradeLog log;
  {
    std::lock_guard log_lock(h.trade_log->mutex);
    log = h.trade_log->value;
  }
  // A settings change that finished after our copy was taken rebuilt the
  // broker with newer settings: keep those.
  if (h.broker->value.settings_revision > revision) {
    // For example, our copy was taken at revision 2 and a settings change has since rebuilt the
    // broker at revision 3. Rebuilding with the copy would bring the old settings back, so both
    // values are taken from the broker.
    revision = h.broker->value.settings_revision;
    settings = h.broker->value.settings;
  }
  // Moving back or forward is the same operation: a new broker is built up to the target and takes
  // the old one's place. The session's trade log is not changed by the move.
  h.broker->value = SessionBroker(rebuild_to_cursor(settings, *h.source, cursor, log), cursor, log);
  // The new SessionBroker has to be told its revision and settings again. Without them a later
  // comparison could take it for an older one than it is.
  h.broker->value.settings_revision = revision;
  h.broker->value.settings = settings;
  return {};
}

ReplayResult<broker::AccountSettings> ReplayEngine::account_settings(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) { return s.account_settings; });
}

ReplayResult<broker::AccountSnapshot> ReplayEngine::apply_account_settings(std::uint64_t id,
                                                                           broker::AccountSettings settings) {
  if (auto paused = pause(id); !paused) return unexpected(paused.error());
  std::shared_ptr<const tickbin::MarketDataSource> source;
  SessionHandles h;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
    ReplaySession& s = it->second;
    const tickbin::MarketDataMeta meta = s.source->meta();
    // Normalised before the comparison below, so the position mode is compared in the form in
    // which it would be stored.
    settings = normalize_account_settings(settings, meta.symbol, meta.digits);
    // Other settings may change at any time, but a new position mode is refused once the session
    // has traded. Nothing has been stored at this point, so a refusal leaves the old settings in
    // force, though playback stays paused.
    if (settings.position_mode != s.account_settings.position_mode && has_traded(s)) {
      return unexpected(ReplayError::position_mode_locked());
    }
    s.account_settings = settings;
    // Raised under the same lock as the settings are stored, so a higher revision means newer
    // settings. If changes 4 and 5 overlap and 5 rebuilds first, 4 finds the higher number on the
    // broker and answers with that broker's account without rebuilding.
    revision = ++s.settings_revision;
    source = s.source;
    // The handles are built without the source member, which is held in the separate variable
    // above.
    h = SessionHandles{s.broker, s.playback, s.trade_log};
  }
  // The log is copied under the broker lock, so no command can record an
  // action between the copy and the replacement of the broker. The cursor is
  // the one the broker stands at: a cursor move that has not rebuilt yet will
  // rebuild after us with these settings.
  std::lock_guard lock(h.broker->mutex);
  const std::uint64_t cursor = h.broker->value.delivered;
  // A later settings change already rebuilt the broker: its settings are the
  // session's now, and rebuilding with ours would leave the broker out of
  // step with them.
  if (h.broker->value.settings_revision > revision) return h.broker->value.broker.snapshot();
  TradeLog log;
  {
    std::lock_guard log_lock(h.trade_log->mutex);
    log = h.trade_log->value;
  }
  // The log is passed to the new SessionBroker as well as to the rebuild, together with the cursor
  // that the broker has been brought to.
  h.broker->value = SessionBroker(rebuild_to_cursor(settings, *source, cursor, log), cursor, log);
  h.broker->value.settings_revision = revision;
  h.broker->value.settings = settings;
  return h.broker->value.broker.snapshot();
}

// Collects a record from the live session. Each inner lock is released before the next one is
// taken, so this method adds no order between them.
ReplayResult<project::ProjectDiskState> ReplayEngine::project_state_snapshot(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) {
    project::ProjectDiskState record;
    record.version = 1;
    {
      std::lock_guard lock(s.playback->mutex);
      record.cursor = s.playback->value.cursor;
    }
    {
      std::lock_guard lock(s.trade_log->mutex);
      record.trade_log = s.trade_log->value;
    }
    {
      std::lock_guard lock(s.ui->mutex);
      record.ui = s.ui->value;
    }
    record.tickbin_path = path_text(s.path);
    record.account_settings = s.account_settings;
    // Left at 0 because a snapshot is not a save; the save command puts in the time before it
    // writes.
    record.updated_at_ms = 0;
    return record;
  });
}

ReplayResult<std::optional<std::filesystem::path>> ReplayEngine::session_project_file(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) { return s.project_file; });
}

ReplayResult<project::ProjectDiskState> ReplayEngine::set_project_ui_state(std::uint64_t id,
                                                                           project::ProjectUiState ui) {
  auto replaced = with_session(id, [&ui](const ReplaySession& s) {
    std::lock_guard lock(s.ui->mutex);
    s.ui->value = std::move(ui);
  });
  if (!replaced) return unexpected(replaced.error());
  // Called after with_session has returned and released the engine lock, because the snapshot
  // takes that lock itself.
  return project_state_snapshot(id);
}

ReplayResult<std::optional<std::filesystem::path>> ReplayEngine::archive_before_save(std::uint64_t id) const {
  return with_session(id, [](const ReplaySession& s) { return s.archive_before_save; });
}

ReplayResult<void> ReplayEngine::clear_archive_before_save(std::uint64_t id) {
  // Does its own lookup because with_session gives a const session and this method has to change a
  // field.
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return unexpected(ReplayError::not_found(id));
  it->second.archive_before_save.reset();
  return {};
}

std::vector<std::pair<std::uint64_t, std::optional<std::filesystem::path>>> ReplayEngine::session_record_paths()
    const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::optional<std::filesystem::path>>> out;
  // Sessions opened by data path are listed too, with an empty path, so a caller has to test the
  // optional before reading it.
  for (const auto& [id, s] : sessions_) out.emplace_back(id, s.project_file);
  return out;
}

std::vector<ReplayEngine::OpenSessionPaths> ReplayEngine::open_session_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<OpenSessionPaths> out;
  for (const auto& [id, s] : sessions_) out.push_back({id, s.path, s.project_file});
  return out;
}

}  // namespace vd::replay
