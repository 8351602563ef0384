// The command table: every command name that the page may call, with the
// arguments it reads (in declaration order), the managed states it uses,
// whether it runs on the serial command thread or on the async pool, and the
// form of its reply. The dispatcher accepts exactly these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vd::dispatch {

enum class ArgKind : std::uint8_t {
  Uint,   // unsigned 64-bit integer
  U32,    // unsigned 32-bit integer
  I32,    // signed 32-bit integer
  Num,    // 64-bit float, any JSON number
  Str,    // string
  Path,   // a file or folder path: a non-empty string without NUL
  Bool,   // boolean
  Named,  // an object (or an array of objects) read by its type's reader
};

struct ArgSpec {
  std::string_view key;   // camelCase JSON key
  ArgKind kind = ArgKind::Uint;
  bool optional = false;  // absent and null both mean none
  std::string_view type;  // Named only: "AppSettings", or "[BarDto]" for an array
};

enum class Mode : std::uint8_t { Sync, Async };
enum class ReplyForm : std::uint8_t { Json, Bytes };                    // success value
enum class ErrorForm : std::uint8_t { Text, ChanRecord, WaveRecord };   // failure value

// Managed state keys.
inline constexpr std::string_view kEngineState = "engine";
inline constexpr std::string_view kSessionsState = "sessions";
inline constexpr std::string_view kHandoffState = "handoffState";

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> states;  // looked up in this order, after the arguments
  Mode mode = Mode::Sync;
  ReplyForm reply = ReplyForm::Json;
  ErrorForm error = ErrorForm::Text;
};

inline constexpr std::size_t kMinCommandNameLength = 5;
inline constexpr std::size_t kMaxCommandNameLength = 36;

// All rows, in the table's order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive match of the whole name; classified by length first,
// so no allocation and no hashing.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace vd::dispatch
