// The command dispatcher: takes a page request (command name, JSON payload,
// reply callback), decides whether a body serves that name, decodes the
// declared arguments in order, looks up the declared managed states, runs the
// body on the serial command thread (synchronous commands) or the async pool
// (asynchronous ones), and delivers exactly one reply. It knows nothing of
// windows or transports.
//
// Attaching a body (each subsystem, once, at start-up, before serving):
//
//   // 1. Readers of the named argument types the command declares (table):
//   d.define_type<std::vector<Bar>>("[BarDto]", &read_bar_dtos);   // Result<T, std::string>(const json&)
//   // 2. The body; it gets the decoded arguments and the states of its row:
//   d.attach("jvr_get_meta", [](const Args& args, const States& states) -> Reply {
//     auto& engine = states.get<ReplayEngine>(kEngineState);
//     auto meta = engine.meta(args.uint("projectId"));
//     if (!meta) return Reply::error(meta.error().display());
//     return Reply::json(write_meta(*meta));
//   });
//   // Bodies that finish later (waiting on other work) take the responder,
//   // and move it away to answer later:
//   d.attach_deferred("jvr_wave_analyze", [](Args args, States states, Responder& r) { ... r.send(...); });
//
// The states come from a StateRegistry that the application fills at start-up
// ("engine", "sessions", "handoffState"). A name in the table without a body
// is answered exactly as an unknown name. A body may throw: the exception's
// text becomes its failure reply, and the failure is recorded once as an
// error event of the run's diagnostics.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/parallel_parts.hpp"
#include "common/result.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/reply.hpp"
#include "dispatch/runtime.hpp"

namespace vd::dispatch {

// The error-event context under which a body that throws is recorded (the
// message names the command and carries the exception's text).
inline constexpr std::string_view kCommandExceptionContext = "dispatch.command_exception";

// A command message above this size is refused before it is decoded.
inline constexpr std::size_t kMaxCommandPayloadBytes = 64ULL * 1024 * 1024;

enum class PayloadKind { Json, Bytes };

// Why a path text cannot name a file, or none. Every path argument of the
// command table is checked with it; other path inputs (settings) use it too.
inline constexpr std::string_view kEmptyPathText = "empty path";
inline constexpr std::string_view kNulInPathText = "path contains a NUL character";
std::optional<std::string> path_text_error(std::string_view path);
// The lexical normal form of a path text: "." components and repeated or
// trailing "/" are dropped, and ".." removes the component before it (at the
// root it is dropped; a relative path keeps the ".." it cannot resolve). The
// file system is not consulted. Every path argument of the command table
// reaches its command in this form, so that one file has one spelling before
// any key, catalog row or staging name is derived from it.
std::string normalized_path_text(std::string_view path);

// The reply channel of one request: sends exactly one reply. Dropped without
// a reply, it sends the failure "command {name} ended without a reply".
// How a caller takes a reply's text: Whole joins a reply written in pieces
// into `data`; Pieces leaves them (a caller that sends them as they are);
// Streamed also takes a text written in parts as a stream of its pieces,
// handed over before they are written (a caller that sends each as it is done).
enum class ReplyText { Whole, Pieces, Streamed };

class Responder {
 public:
  Responder() = default;
  Responder(std::string_view command, ReplyFn reply, ReplyText text = ReplyText::Whole);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void send(Reply reply);  // the first call only; later calls do nothing
  // A JSON reply of `head` followed by `parts` in order, written on up to
  // `max_threads` threads, in the form the caller takes (streamed: each
  // piece on its way as soon as it and those before it are written). The
  // parts are written before this returns. A part that throws is thrown
  // again; a streamed reply fails with its text (a caller that had already
  // sent some of it cannot answer otherwise).
  void send_parts(std::string head, std::span<const TextPart> parts, unsigned max_threads);
  bool pending() const { return static_cast<bool>(reply_); }
  // Ends without a reply of its own: the call was answered elsewhere.
  void answered_elsewhere() { reply_ = nullptr; }

 private:
  std::string_view command_;  // a name of the command table
  ReplyFn reply_;
  ReplyText text_ = ReplyText::Whole;
};

// The decoded arguments of one request, by their JSON keys. Asking for a key
// the command does not declare, or with another kind, throws std::logic_error
// (a programming mistake; the request fails with that text).
class Args {
 public:
  using Value = std::variant<std::monostate, std::uint64_t, std::int64_t, double, bool, std::string, std::any>;

  Args() = default;
  Args(const CommandSpec* spec, std::vector<Value> values) : spec_(spec), values_(std::move(values)) {}

  std::uint64_t uint(std::string_view key) const { return get_as<std::uint64_t>(key, ArgKind::Uint); }
  std::optional<std::uint64_t> opt_uint(std::string_view key) const { return opt_as<std::uint64_t>(key, ArgKind::Uint); }
  std::uint32_t u32(std::string_view key) const {
    return static_cast<std::uint32_t>(get_as<std::uint64_t>(key, ArgKind::U32));
  }
  std::optional<std::int32_t> opt_i32(std::string_view key) const {
    auto v = opt_as<std::int64_t>(key, ArgKind::I32);
    return v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
  }
  double num(std::string_view key) const { return get_as<double>(key, ArgKind::Num); }
  std::optional<double> opt_num(std::string_view key) const { return opt_as<double>(key, ArgKind::Num); }
  const std::string& str(std::string_view key) const { return get_as<std::string>(key, ArgKind::Str); }
  std::optional<std::string> opt_str(std::string_view key) const { return opt_as<std::string>(key, ArgKind::Str); }
  const std::string& path(std::string_view key) const { return get_as<std::string>(key, ArgKind::Path); }
  bool boolean(std::string_view key) const { return get_as<bool>(key, ArgKind::Bool); }
  std::optional<bool> opt_bool(std::string_view key) const { return opt_as<bool>(key, ArgKind::Bool); }

  // A named type, as its reader produced it (nullptr when an optional one is absent).
  template <class T>
  const T* named(std::string_view key) const {
    const Value& v = at(key, ArgKind::Named);
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    const T* p = std::any_cast<T>(&std::get<std::any>(v));
    if (p == nullptr) throw std::logic_error("argument `" + std::string(key) + "` has another type");
    return p;
  }
  // A required named type.
  template <class T>
  const T& get(std::string_view key) const {
    const T* p = named<T>(key);
    if (p == nullptr) throw std::logic_error("argument `" + std::string(key) + "` is absent");
    return *p;
  }

 private:
  const Value& at(std::string_view key, ArgKind kind) const;
  template <class T>
  const T& get_as(std::string_view key, ArgKind kind) const {
    const Value& v = at(key, kind);
    if (const T* p = std::get_if<T>(&v)) return *p;
    throw std::logic_error("argument `" + std::string(key) + "` is absent");
  }
  template <class T>
  std::optional<T> opt_as(std::string_view key, ArgKind kind) const {
    const Value& v = at(key, kind);
    if (const T* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
  }

  const CommandSpec* spec_ = nullptr;
  std::vector<Value> values_;  // in declaration order
};

// The application's managed states, filled once at start-up; read-only after.
class StateRegistry {
 public:
  // Refuses a second value under the same key.
  template <class T>
  Status add(std::string_view key, std::shared_ptr<T> state) {
    return add_erased(key, std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }

  struct Entry {
    std::string key;
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> object;
  };
  const Entry* find(std::string_view key) const;

 private:
  Status add_erased(std::string_view key, std::type_index type, std::shared_ptr<void> object);
  std::vector<Entry> entries_;
};

// The states a command declared, looked up for one request.
class States {
 public:
  States() = default;
  explicit States(std::vector<const StateRegistry::Entry*> entries) : entries_(std::move(entries)) {}

  template <class T>
  T& get(std::string_view key) const {
    return *share<T>(key);
  }
  template <class T>
  std::shared_ptr<T> share(std::string_view key) const {
    for (const auto* e : entries_) {
      if (e->key != key) continue;
      if (e->type != std::type_index(typeid(T))) {
        throw std::logic_error("state `" + std::string(key) + "` has another type");
      }
      return std::static_pointer_cast<T>(e->object);
    }
    throw std::logic_error("state `" + std::string(key) + "` is not declared by this command");
  }

 private:
  std::vector<const StateRegistry::Entry*> entries_;
};

using Body = std::function<Reply(const Args& args, const States& states)>;
// A deferred body that throws while it still holds the responder is answered
// as a plain body that throws is: with the exception's text.
using DeferredBody = std::function<void(Args args, States states, Responder& responder)>;
using TypeReader = std::function<Result<std::any, std::string>(const nlohmann::json& value)>;
// A quicker reader of a named type straight from the payload text `{"<key>":
// value}`: the value, or none whenever it is not sure, and the payload is then
// read the usual way (so it must never answer what the usual reader would not).
// It takes only well-formed JSON: the server hands it argument text it has
// not checked (see PayloadCheck).
using TextReader = std::function<std::optional<std::any>(std::string_view payload, std::string_view key)>;

// What the server's reading of the whole message says of a payload it handed
// over unchecked, asked before the call acts on more than a text reader took:
// `answered` when the message was refused (the check sent that answer and the
// call ends), else `payload` when the message's arguments are not all of the
// text handed over (then this is their text).
struct PayloadVerdict {
  bool answered = false;
  std::optional<std::string> payload;
};
using PayloadCheck = std::function<PayloadVerdict(std::string_view payload)>;

class Dispatcher {
 public:
  // Synchronous commands go to `serial`, asynchronous ones to `pool`.
  Dispatcher(const StateRegistry& states, Executor& serial, Executor& pool);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Set-up, before the first dispatch. A command's named argument types need
  // their readers before its body is attached.
  Status define_type(std::string_view type, TypeReader reader);
  template <class T>
  Status define_type(std::string_view type, Result<T, std::string> (*read)(const nlohmann::json&)) {
    return define_type(type, TypeReader([read](const nlohmann::json& v) -> Result<std::any, std::string> {
                         auto r = read(v);
                         if (!r) return unexpected(std::move(r).error());
                         return std::any(std::move(r).value());
                       }));
  }
  // A command whose only argument is of `type` then tries `reader` first.
  // For large payloads, where building the JSON tree is the main cost.
  Status define_text_reader(std::string_view type, TextReader reader);
  template <class T>
  Status define_text_reader(std::string_view type, std::optional<T> (*read)(std::string_view, std::string_view)) {
    return define_text_reader(type, TextReader([read](std::string_view payload,
                                                      std::string_view key) -> std::optional<std::any> {
                                auto r = read(payload, key);
                                if (!r) return std::nullopt;
                                return std::any(std::move(*r));
                              }));
  }
  Status attach(std::string_view command, Body body);
  Status attach_deferred(std::string_view command, DeferredBody body);
  bool attached(std::string_view command) const;

  // Whether a body serves the name. When it does, the request is queued and
  // its reply comes later through `reply`, exactly once; when it does not,
  // nothing is replied and the caller answers unknown_command_text().
  bool dispatch(std::string_view command, std::string payload, ReplyFn reply, PayloadKind kind = PayloadKind::Json,
                ReplyText text = ReplyText::Whole);
  // dispatch() of a JSON payload whose text was not checked: `check` is asked
  // unless a text reader takes the payload.
  bool dispatch_unchecked(std::string_view command, std::string payload, ReplyFn reply, PayloadCheck check,
                          ReplyText text = ReplyText::Whole);
  // dispatch(), or with `check` dispatch_unchecked(), of a JSON payload that
  // stays where it was received: `owner` keeps `payload` alive, and the call
  // reads it there instead of a copy (a request of tens of megabytes).
  bool dispatch_held(std::string_view command, std::string_view payload, std::shared_ptr<const void> owner,
                     ReplyFn reply, PayloadCheck check, ReplyText text = ReplyText::Whole);
  // Whether the command's only argument has a text reader.
  bool reads_text(std::string_view command) const;

  // While held, requests are taken and answered later: none starts until
  // release_requests(), and then all start in the order they came, before
  // any that comes after. No caller's thread waits. Start-up holds them
  // while it repairs what an earlier run left behind.
  void hold_requests();
  void release_requests();

  // dispatch(), answering an unserved name with "Command {command} not found".
  void call(std::string_view command, std::string payload, ReplyFn reply, PayloadKind kind = PayloadKind::Json);

 private:
  struct Attached;
  // A request's payload: its own text, or text that `owner` keeps alive.
  struct Payload {
    std::string owned;
    std::shared_ptr<const void> owner;
    std::string_view held;
    std::string_view text() const { return owner ? held : std::string_view(owned); }
  };
  Status attach_body(std::string_view command, Attached body);
  static bool settle(PayloadCheck& check, Payload& payload, Responder& responder);
  bool dispatch_checked_later(std::string_view command, Payload payload, ReplyFn reply, PayloadKind kind,
                              PayloadCheck check, ReplyText text);
  void run(std::size_t index, Payload payload, PayloadKind kind, Responder responder, PayloadCheck check) const;
  std::optional<std::any> read_from_text(const CommandSpec& spec, std::string_view payload, PayloadKind kind) const;

  const StateRegistry& states_;
  Executor& serial_;
  Executor& pool_;
  std::unique_ptr<Attached[]> bodies_;
  std::vector<std::pair<std::string, TypeReader>> readers_;
  std::vector<std::pair<std::string, TextReader>> text_readers_;
  std::atomic<bool> serving_{false};
  // Requests that came while held, with the executor each goes to.
  std::mutex held_mutex_;
  bool holding_ = false;
  std::vector<std::pair<Executor*, Task>> held_;
};

}  // namespace vd::dispatch
