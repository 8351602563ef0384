// The port browser mode listens on, kept in the application data folder from
// one launch to the next. The page's origin is "http://127.0.0.1:<port>" and a
// browser keeps a page's stored preferences per origin, so taking the same
// port again keeps them across a restart. (The launch token still changes at
// every launch.)
#pragma once

#include <cstdint>
#include <filesystem>

namespace vd::shell {

// The file in the application data folder that holds the last port.
inline constexpr const char* kBrowserPortFile = "browser-port";

// The port the last browser-mode launch listened on; 0 when none is known
// (no file, or one that does not hold a port number).
std::uint16_t remembered_browser_port(const std::filesystem::path& app_data_dir);

// Keeps `port` for the next launch (written durably); a failure is only logged,
// since it costs the next launch nothing but a new port.
void remember_browser_port(const std::filesystem::path& app_data_dir, std::uint16_t port);

}  // namespace vd::shell
