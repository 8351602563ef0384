#include "common/temp_sweep.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/fs.hpp"

namespace vd {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTemporarySuffix = "tmp";

std::optional<std::uint64_t> number_at(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string temporary_name(std::string_view final_name, std::uint32_t pid, std::uint64_t stamp, TemporaryStyle style,
                           std::string_view suffix) {
  std::string out = style == TemporaryStyle::Hidden ? "." : "";
  out.append(final_name).append(".").append(std::to_string(pid)).append(".").append(std::to_string(stamp));
  out.append(".").append(suffix);
  return out;
}

std::optional<TemporaryName> read_temporary_name(std::string_view name, TemporaryStyle style) {
  std::string_view rest = name;
  if (style == TemporaryStyle::Hidden) {
    if (!rest.starts_with('.')) return std::nullopt;
    rest.remove_prefix(1);
  }
  // "<final>.<pid>.<stamp>.tmp", read from the end.
  const std::size_t suffix_dot = rest.rfind('.');
  if (suffix_dot == std::string_view::npos || rest.substr(suffix_dot + 1) != kTemporarySuffix) return std::nullopt;
  rest = rest.substr(0, suffix_dot);
  const std::size_t stamp_dot = rest.rfind('.');
  if (stamp_dot == std::string_view::npos) return std::nullopt;
  const auto stamp = number_at(rest.substr(stamp_dot + 1));
  rest = rest.substr(0, stamp_dot);
  const std::size_t pid_dot = rest.rfind('.');
  if (!stamp || pid_dot == std::string_view::npos) return std::nullopt;
  const auto pid = number_at(rest.substr(pid_dot + 1));
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  const std::string_view final_name = rest.substr(0, pid_dot);
  if (final_name.empty()) return std::nullopt;
  // Only what the writers make: "0115" or "+7" would read as numbers too.
  const auto writer_pid = static_cast<std::uint32_t>(*pid);
  if (temporary_name(final_name, writer_pid, *stamp, style) != name) return std::nullopt;
  return TemporaryName{std::string(final_name), writer_pid};
}

bool process_exists(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> remove_abandoned_temporaries(const stdfs::path& dir, std::span<const OwnTemporaries> kinds,
                                                      std::chrono::seconds min_age) {
  std::vector<std::string> removed;
  std::error_code ec;
  const auto now = stdfs::file_time_type::clock::now();
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::optional<TemporaryName> ours;
    for (const OwnTemporaries& kind : kinds) {
      ours = read_temporary_name(name, kind.style);
      if (ours && kind.final_name(ours->final_name)) break;
      ours.reset();
    }
    if (!ours || process_exists(ours->writer_pid)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto changed = it->last_write_time(type_ec);
    if (type_ec || now - changed < min_age) continue;
    if (fs::remove_file(it->path())) removed.push_back(name);
  }
  return removed;
}

}  // namespace vd
