/*
 * Carries a command call from its name and payload to its reply. The caller's thread looks the
 * name up, makes a Responder and posts a task to the serial executor or the pool; run() then
 * decodes the arguments, finds the states, calls the attached body and answers. Setup has an
 * order: types are defined, then commands attached, and both are refused once the first accepted
 * dispatch has set serving_. The Responder moves along with the call and replies with an error if
 * it is dropped unanswered. Requests can also be held back and released later in order of arrival.
 */
#include "dispatch/dispatcher.hpp"

#include "common/json_string.hpp"
#include "common/json_strict.hpp"
#include "common/parallel_parts.hpp"
#include "common/streamed_text.hpp"
#include "diagnostics/capture.hpp"

namespace vd::dispatch {
namespace {

using json::Json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

// Named arguments do not get here, as run() hands them to their own reader. The two 32-bit kinds
// are widened after reading, so a body finds integers only as 64-bit values.
Result<Args::Value, std::string> read_kind(const ArgSpec& arg, const Json& v) {
  auto wrap = [](auto r) -> Result<Args::Value, std::string> {
    if (!r) return unexpected(std::move(r).error());
    return Args::Value(std::move(r).value());
  };
  switch (arg.kind) {
    case ArgKind::Uint: return wrap(json::read_u64(v));
    case ArgKind::U32: {
      auto r = json::read_u32(v);
      if (!r) return unexpected(std::move(r).error());
      return Args::Value(static_cast<std::uint64_t>(*r));
    }
    case ArgKind::I32: {
      auto r = json::read_i32(v);
      if (!r) return unexpected(std::move(r).error());
      return Args::Value(static_cast<std::int64_t>(*r));
    }
    case ArgKind::Num: return wrap(json::read_f64(v));
    case ArgKind::Str: return wrap(json::read_string(v));
    case ArgKind::Path: {
      auto r = json::read_string(v);
      if (!r) return unexpected(std::move(r).error());
      // Must come before normalizing, which turns an empty text into "." and would make a missing
      // path name the current folder.
      if (auto bad = path_text_error(*r)) return unexpected(std::move(*bad));
      return Args::Value(normalized_path_text(*r));
    }
    case ArgKind::Bool: return wrap(json::read_bool(v));
    case ArgKind::Named: break;
  }
  return unexpected(std::string("named type read elsewhere"));
}

// A body that throws has failed in a way its own error replies do not cover:
// keep it among the run's error events so that a diagnostics export shows it.
void record_body_failure(std::string_view command, std::string_view what) {
  diagnostics::record_diagnostic_event(kCommandExceptionContext,
                                       "command " + std::string(command) + " threw: " + std::string(what));
}

}  // namespace

// The system cuts a path at its first NUL, so "a.tickbin\0.x" would open
// "a.tickbin" while names derived from the whole text (sidecars, temporaries)
// point elsewhere. Such a path is refused before any command sees it.
std::optional<std::string> path_text_error(std::string_view path) {
  if (path.empty()) return std::string(kEmptyPathText);
  if (path.find('\0') != std::string_view::npos) return std::string(kNulInPathText);
  return std::nullopt;
}

// Works on the text alone and does not ask the file system, so symbolic links are not resolved:
// "/a//b/./../c/" becomes "/a/c". A relative path stays relative.
std::string normalized_path_text(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // When no slash is left, end is path.size() and pos becomes one more, which ends the loop. A
  // path that ends in a slash gives one last empty part, skipped below.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name can be cancelled. A leading ".." of a relative path must stay, since the
      // folder it starts from is unknown here: "../../a" is unchanged, while "a/../b" becomes "b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(parts[i]);
  }
  // Reached by a relative path whose parts all cancelled, such as "a/..", which means the current
  // folder.
  if (out.empty()) out = ".";
  return out;
}

// ---- Reply -------------------------------------------------------------------

std::string json_quote(std::string_view text) { return json_text::quoted(text); }

Reply Reply::json_string(std::string_view text) { return {Kind::Json, json_quote(text), {}}; }
Reply Reply::error(std::string_view display_text) { return {Kind::Error, json_quote(display_text), {}}; }

// Needs at least one piece, as at(0) throws on an empty list. The full text is data followed by
// `more` in order.
Reply Reply::json_pieces(std::vector<std::string> pieces) {
  Reply r{Kind::Json, std::move(pieces.at(0)), {}};
  r.more.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return r;
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// ---- Responder ---------------------------------------------------------------

Responder::Responder(std::string_view command, ReplyFn reply, ReplyText text)
    : command_(command), reply_(std::move(reply)), text_(text) {}

// A moved-from std::function has an unspecified value, so reply_ is set to null explicitly. The
// destructor and send() take null to mean that no reply is owed here.
Responder::Responder(Responder&& other) noexcept
    : command_(other.command_), reply_(std::exchange(other.reply_, nullptr)), text_(other.text_) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The assignment would discard the callback of the call held so far, so that call is answered
    // first.
    if (reply_) send(Reply::error("command " + std::string(command_) + " ended without a reply"));
    command_ = other.command_;
    reply_ = std::exchange(other.reply_, nullptr);
    text_ = other.text_;
  }
  return *this;
}

// Covers a call that was dropped, for example a queued task destroyed without running or a
// deferred body that ended without answering. After a reply or a move reply_ is null and nothing
// is sent.
Responder::~Responder() {
  if (!reply_) return;
  try {
    send(Reply::error("command " + std::string(command_) + " ended without a reply"));
  } catch (...) {
    // A reply callback that throws from a destructor cannot be reported further.
  }
}

void Responder::send(Reply reply) {
  if (!reply_) return;
  // A caller that asked for whole text must not see pieces, so they are joined, with data put in
  // front to keep the order.
  if (!reply.more.empty() && text_ == ReplyText::Whole) {
    reply.more.insert(reply.more.begin(), std::move(reply.data));
    reply.data = joined(std::move(reply.more));
    reply.more.clear();
  }
  // Cleared before the callback runs, so a callback that throws or sends again cannot cause a
  // second reply: run() catches the exception, and its own error reply then finds reply_ null and
  // is ignored.
  ReplyFn fn = std::exchange(reply_, nullptr);
  fn(std::move(reply));
}

void Responder::send_parts(std::string head, std::span<const TextPart> parts, unsigned max_threads) {
  if (!reply_) return;
  switch (text_) {
    case ReplyText::Whole: return send(Reply::json(write_parts_joined(std::move(head), parts, max_threads)));
    case ReplyText::Pieces: {
      std::vector<std::string> pieces = write_parts(std::move(head), parts, max_threads);
      return send(Reply::json_pieces(std::move(pieces)));
    }
    case ReplyText::Streamed: break;
  }
  std::size_t bytes = head.size();
  for (const TextPart& part : parts) bytes += part.bytes_hint;
  auto stream = std::make_shared<StreamedText>(bytes);
  Reply reply = Reply::json({});
  reply.stream = stream;
  // The reply goes out first, so its receiver can read the stream while the parts are still being
  // written below. The shared pointer keeps the stream alive for both sides.
  send(std::move(reply));
  write_parts_streamed(std::move(head), parts, max_threads, *stream);
}

// ---- Args and states ---------------------------------------------------------

const Args::Value& Args::at(std::string_view key, ArgKind kind) const {
  // Key and kind must both match the table's declaration. A body that asks for something else gets
  // a logic_error, which run() turns into an error reply. values_ has the same order as the
  // declared arguments.
  if (spec_ != nullptr) {
    for (std::size_t i = 0; i < spec_->args.size(); ++i) {
      if (spec_->args[i].key == key && spec_->args[i].kind == kind) return values_.at(i);
    }
  }
  throw std::logic_error("command " + std::string(spec_ ? spec_->name : "?") + " declares no argument `" +
                         std::string(key) + "` of that kind");
}

Status StateRegistry::add_erased(std::string_view key, std::type_index type, std::shared_ptr<void> object) {
  if (find(key) != nullptr) return unexpected("state `" + std::string(key) + "` is already managed");
  if (!object) return unexpected("state `" + std::string(key) + "` is empty");
  entries_.push_back(Entry{std::string(key), type, std::move(object)});
  return {};
}

const StateRegistry::Entry* StateRegistry::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// ---- Dispatcher --------------------------------------------------------------

struct Dispatcher::Attached {
  Body body;
  DeferredBody deferred;
  bool present() const { return body || deferred; }
};

// Allocates one slot per table row at the same index, so the result of find_command() selects both
// a command's spec and its body.
Dispatcher::Dispatcher(const StateRegistry& states, Executor& serial, Executor& pool)
    : states_(states), serial_(serial), pool_(pool), bodies_(new Attached[command_table().size()]) {}

// Defined here, where Attached is complete, since destroying bodies_ needs the full type.
Dispatcher::~Dispatcher() = default;

namespace {

// One reader per type name, all added before serving.
template <class Reader>
Status add_reader(std::vector<std::pair<std::string, Reader>>& readers, std::string_view type, Reader reader,
                  bool serving, std::string_view what) {
  // Running calls walk the reader lists without a lock, so the lists must not change once calls
  // can run.
  if (serving) return unexpected(std::string("types are defined before the first dispatch"));
  for (auto& [name, r] : readers) {
    if (name == type) return unexpected("type " + std::string(type) + " already has a " + std::string(what));
  }
  readers.emplace_back(std::string(type), std::move(reader));
  return {};
}

}  // namespace

Status Dispatcher::define_type(std::string_view type, TypeReader reader) {
  return add_reader(readers_, type, std::move(reader), serving_.load(), "reader");
}

// A text reader is an addition and no substitute: attach() still asks for the reader given to
// define_type(), and run() falls back on it when the text reader declines.
Status Dispatcher::define_text_reader(std::string_view type, TextReader reader) {
  return add_reader(text_readers_, type, std::move(reader), serving_.load(), "text reader");
}

std::optional<std::any> Dispatcher::read_from_text(const CommandSpec& spec, std::string_view payload,
                                                   PayloadKind kind) const {
  // Only a command whose single argument is a named type, such as jvr_compute_chan_v1 with its
  // request, can be read straight from the text. No result is not an error: run() then parses the
  // payload in the ordinary way.
  if (kind != PayloadKind::Json || spec.args.size() != 1 || spec.args[0].kind != ArgKind::Named) return std::nullopt;
  for (const auto& [type, reader] : text_readers_) {
    if (type == spec.args[0].type) return reader(payload, spec.args[0].key);
  }
  return std::nullopt;
}

namespace {

Status check_attachable(std::string_view command, bool serving, const auto& readers,
                        std::optional<std::size_t>& index) {
  if (serving) return unexpected(std::string("commands are attached before the first dispatch"));
  index = find_command(command);
  if (!index) return unexpected("command " + std::string(command) + " is not in the command table");
  for (const ArgSpec& a : command_table()[*index].args) {
    if (a.kind != ArgKind::Named) continue;
    bool found = false;
    for (const auto& r : readers) found = found || r.first == a.type;
    if (!found) {
      return unexpected("command " + std::string(command) + " needs a reader for type " + std::string(a.type));
    }
  }
  return {};
}

}  // namespace

Status Dispatcher::attach(std::string_view command, Body body) {
  return attach_body(command, Attached{std::move(body), nullptr});
}

Status Dispatcher::attach_deferred(std::string_view command, DeferredBody body) {
  return attach_body(command, Attached{nullptr, std::move(body)});
}

Status Dispatcher::attach_body(std::string_view command, Attached body) {
  std::optional<std::size_t> index;
  VD_TRY(check_attachable(command, serving_.load(), readers_, index));
  if (bodies_[*index].present()) return unexpected("command " + std::string(command) + " already has a body");
  bodies_[*index] = std::move(body);
  return {};
}

bool Dispatcher::attached(std::string_view command) const {
  const auto index = find_command(command);
  return index && bodies_[*index].present();
}

bool Dispatcher::reads_text(std::string_view command) const {
  const auto index = find_command(command);
  if (!index) return false;
  const CommandSpec& spec = command_table()[*index];
  // The same conditions as in read_from_text(), apart from the payload kind, so the two must be
  // changed together.
  if (spec.args.size() != 1 || spec.args[0].kind != ArgKind::Named) return false;
  for (const auto& [type, reader] : text_readers_) {
    if (type == spec.args[0].type) return true;
  }
  return false;
}

bool Dispatcher::dispatch(std::string_view command, std::string payload, ReplyFn reply, PayloadKind kind,
                          ReplyText text) {
  return dispatch_checked_later(command, Payload{std::move(payload)}, std::move(reply), kind, nullptr, text);
}

bool Dispatcher::dispatch_unchecked(std::string_view command, std::string payload, ReplyFn reply, PayloadCheck check,
                                    ReplyText text) {
  return dispatch_checked_later(command, Payload{std::move(payload)}, std::move(reply), PayloadKind::Json,
                                std::move(check), text);
}

// With an owner the payload is not copied, and `owner` travels with the view to keep its memory
// alive. Without one nothing guarantees that, so the text is copied before the call is queued.
bool Dispatcher::dispatch_held(std::string_view command, std::string_view payload, std::shared_ptr<const void> owner,
                               ReplyFn reply, PayloadCheck check, ReplyText text) {
  if (!owner) return dispatch_checked_later(command, Payload{std::string(payload)}, std::move(reply),
                                            PayloadKind::Json, std::move(check), text);
  return dispatch_checked_later(command, Payload{{}, std::move(owner), payload}, std::move(reply), PayloadKind::Json,
                                std::move(check), text);
}

// The check's verdict applied: false when the call was answered by it.
bool Dispatcher::settle(PayloadCheck& check, Payload& payload, Responder& responder) {
  PayloadVerdict verdict = check(payload.text());
  // Set to null so that a check made early, for a large payload, is not repeated by run().
  check = nullptr;
  if (verdict.answered) {
    responder.answered_elsewhere();
    return false;
  }
  if (verdict.payload) payload = Payload{std::move(*verdict.payload)};
  return true;
}

// False means that the command has no row or no body and that `reply` was not called, which call()
// relies on to answer itself. True means that the call was accepted, even if its answer is an
// error.
bool Dispatcher::dispatch_checked_later(std::string_view command, Payload payload, ReplyFn reply,
                                        PayloadKind kind, PayloadCheck check, ReplyText text) {
  const auto index = find_command(command);
  if (!index || !bodies_[*index].present()) return false;
  serving_.store(true, std::memory_order_relaxed);
  const CommandSpec& spec = command_table()[*index];
  // Takes the table's name because it lasts as long as the program, while the caller's text may be
  // gone before a queued call runs.
  Responder responder(spec.name, std::move(reply), text);
  // A payload over the limit is checked at once on the caller's thread, since the check may
  // replace it with a shorter one; the size is then tested again.
  if (payload.text().size() > kMaxCommandPayloadBytes && check && !settle(check, payload, responder)) return true;
  if (payload.text().size() > kMaxCommandPayloadBytes) {
    responder.send(Reply::error("command " + std::string(spec.name) + " payload of " +
                                std::to_string(payload.text().size()) +
                                " bytes exceeds the limit of " + std::to_string(kMaxCommandPayloadBytes) + " bytes"));
    return true;
  }
  Executor& executor = spec.mode == Mode::Sync ? serial_ : pool_;
  // The task holds `this`, so the dispatcher must outlive tasks still queued. The Responder
  // travels inside, so a task destroyed without running still answers.
  Task task([this, i = *index, payload = std::move(payload), kind, r = std::move(responder),
             check = std::move(check)]() mutable { run(i, std::move(payload), kind, std::move(r), std::move(check)); });
  {
    std::lock_guard lock(held_mutex_);
    if (holding_) {
      held_.emplace_back(&executor, std::move(task));
      return true;
    }
  }
  executor.post(std::move(task));
  return true;
}

void Dispatcher::hold_requests() {
  std::lock_guard lock(held_mutex_);
  holding_ = true;
}

void Dispatcher::release_requests() {
  // Requests that come while the held ones are posted are held too and go
  // in the next round, so none overtakes an earlier one; posting happens
  // outside the lock, since an executor may run a request at once.
  for (;;) {
    std::vector<std::pair<Executor*, Task>> batch;
    {
      std::lock_guard lock(held_mutex_);
      if (held_.empty()) {
        // Cleared under the same lock that found the list empty. Otherwise a request could be
        // added in between and stay there unposted.
        holding_ = false;
        return;
      }
      batch.swap(held_);
    }
    for (auto& [executor, task] : batch) executor->post(std::move(task));
  }
}

void Dispatcher::call(std::string_view command, std::string payload, ReplyFn reply, PayloadKind kind) {
  // The callback is kept only for the unserved case; dispatch() takes a copy.
  if (!dispatch(command, std::move(payload), reply, kind)) reply(Reply::error(unknown_command_text(command)));
}

void Dispatcher::run(std::size_t index, Payload payload, PayloadKind kind, Responder responder,
                     PayloadCheck check) const {
  const CommandSpec& spec = command_table()[index];
  try {
    // One slot per declared argument; an optional one that is absent or null keeps its default
    // value.
    std::vector<Args::Value> values(spec.args.size());
    std::optional<std::any> quick = read_from_text(spec, payload.text(), kind);
    // What the text reader did not take is read only once the message is
    // known to be sound, as the server's own check would have had it.
    if (!quick && check) {
      if (!settle(check, payload, responder)) return;
      quick = read_from_text(spec, payload.text(), kind);
    }
    if (quick) values[0] = std::move(*quick);
    // A command without arguments skips this and ignores its payload, even a malformed one. For
    // others an empty payload counts as {}, so jvr_check_update, whose one argument is optional,
    // runs without any.
    if (!spec.args.empty() && !quick) {
      Json root = Json::object();
      if (kind == PayloadKind::Json && !payload.text().empty()) {
        auto parsed = json::parse_strict(payload.text());
        if (!parsed) {
          // A repeated key inside one argument's value is that argument's
          // fault, answered as its reader's refusal would be.
          const auto& member = parsed.error().root_member;
          for (const ArgSpec& arg : spec.args) {
            if (member && *member == arg.key) {
              return responder.send(Reply::error(invalid_args(arg.key, spec.name, parsed.error().display())));
            }
          }
          return responder.send(Reply::error("invalid payload for command `" + std::string(spec.name) +
                                             "`: " + parsed.error().display()));
        }
        root = std::move(parsed).value();
      }
      for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const ArgSpec& arg = spec.args[i];
        // A bytes payload has no keys, so it is refused at the first declared argument, even if
        // that one is optional.
        if (kind == PayloadKind::Bytes) {
          return responder.send(Reply::error(invalid_args(
              arg.key, spec.name,
              "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key) +
                  " but the IPC call used a bytes payload")));
        }
        const Json* v = json::find_member(root, arg.key);
        // Null equals absence only for an optional argument; for a required one it goes on to the
        // reader, which judges it.
        if (v == nullptr || (arg.optional && v->is_null())) {
          if (arg.optional) continue;
          return responder.send(Reply::error(invalid_args(
              arg.key, spec.name,
              "command " + std::string(spec.name) + " missing required key " + std::string(arg.key))));
        }
        if (arg.kind == ArgKind::Named) {
          const TypeReader* reader = nullptr;
          for (const auto& [type, r] : readers_) {
            if (type == arg.type) reader = &r;
          }
          if (reader == nullptr) {  // attach() checks this; kept for a reader removed by mistake
            return responder.send(Reply::error("no reader for type " + std::string(arg.type)));
          }
          auto decoded = (*reader)(*v);
          if (!decoded) return responder.send(Reply::error(invalid_args(arg.key, spec.name, decoded.error())));
          values[i] = std::move(decoded).value();
          continue;
        }
        auto decoded = read_kind(arg, *v);
        if (!decoded) return responder.send(Reply::error(invalid_args(arg.key, spec.name, decoded.error())));
        values[i] = std::move(decoded).value();
      }
    }

    std::vector<const StateRegistry::Entry*> found;
    // States come after the arguments, so a bad argument is reported before a missing state.
    for (std::string_view key : spec.states) {
      const StateRegistry::Entry* e = states_.find(key);
      if (e == nullptr) {
        return responder.send(Reply::error("state `" + std::string(key) + "` of command `" + std::string(spec.name) +
                                           "` is not managed"));
      }
      found.push_back(e);
    }

    Args args(&spec, std::move(values));
    States states(std::move(found));
    const Attached& body = bodies_[index];
    if (body.body) {
      responder.send(body.body(args, states));
    } else {
      // The Responder is passed without a move, so a body that answers later must move it out
      // itself. If it stays here unanswered, its destructor replies with an error when run() ends.
      body.deferred(std::move(args), std::move(states), responder);
    }
  } catch (const std::exception& e) {
    record_body_failure(spec.name, e.what());
    // Has no effect if the body had already replied or moved the Responder away; the failure is
    // recorded either way.
    responder.send(Reply::error(e.what()));
  } catch (...) {
    const std::string text = "command " + std::string(spec.name) + " failed";
    record_body_failure(spec.name, text);
    responder.send(Reply::error(text));
  }
}

}  // namespace vd::dispatch
