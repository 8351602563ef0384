/*
 * Reads and writes the port file as plain decimal text; an empty folder path turns both directions
 * off.
 */
#include "shell/browser_port.hpp"

#include <charconv>
#include <string>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"

namespace vd::shell {

std::uint16_t remembered_browser_port(const std::filesystem::path& app_data_dir) {
  if (app_data_dir.empty()) return 0;
  auto text = fs::read_file(app_data_dir / kBrowserPortFile, 16);
  if (!text) return 0;
  const std::string& s = *text;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  // The whole text must be one number from 1 to 65535: "8080" passes, while "8080" with a newline,
  // "0" and "70000" give 0.
  if (ec != std::errc() || end != s.data() + s.size() || port == 0 || port > 65535) return 0;
  return static_cast<std::uint16_t>(port);
}

void remember_browser_port(const std::filesystem::path& app_data_dir, std::uint16_t port) {
  // An unchanged port skips the write.
  if (app_data_dir.empty() || port == 0 || remembered_browser_port(app_data_dir) == port) return;
  if (auto r = atomic_write(app_data_dir / kBrowserPortFile, std::to_string(port)); !r) {
    log::warn("tarvik_lib::shell", "the browser-mode port is not kept for the next launch: " + r.error());
  }
}

}  // namespace vd::shell
