#include "common/temp_sweep.hpp"

#include <signal.h>

#include <cerrno>
#include <system_error>

#include "common/fs.hpp"

namespace vd {

namespace stdfs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<TemporaryName> read_temporary_name(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return std::nullopt;
  name.remove_suffix(kTail.size());
  const std::size_t stamp_dot = name.rfind('.');
  if (stamp_dot == std::string_view::npos || !all_digits(name.substr(stamp_dot + 1))) return std::nullopt;
  name = name.substr(0, stamp_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = name.substr(pid_dot + 1);
  if (!all_digits(pid_text) || pid_text.size() > 10) return std::nullopt;
  const std::uint64_t pid = std::stoull(std::string(pid_text));
  if (pid == 0 || pid > 0x7fffffff) return std::nullopt;
  std::string_view final_name = name.substr(0, pid_dot);
  // Bar-cache temporaries carry a leading dot to stay out of listings.
  if (final_name.starts_with('.') && final_name.size() > 1) final_name.remove_prefix(1);
  if (final_name.empty()) return std::nullopt;
  return TemporaryName{std::string(final_name), static_cast<std::uint32_t>(pid)};
}

bool process_exists(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> remove_abandoned_temporaries(const stdfs::path& dir,
                                                      const std::function<bool(std::string_view)>& ours,
                                                      std::chrono::seconds min_age) {
  std::vector<std::string> removed;
  std::error_code ec;
  const auto now = stdfs::file_time_type::clock::now();
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto parsed = read_temporary_name(name);
    if (!parsed || !ours(parsed->final_name) || process_exists(parsed->writer_pid)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto changed = it->last_write_time(type_ec);
    if (type_ec || now - changed < min_age) continue;
    if (fs::remove_file(it->path())) removed.push_back(name);
  }
  return removed;
}

}  // namespace vd
