// The fixed configuration of the desktop shell: the application's identity,
// the main window, the content security policy of every served document, the
// shell operations each window label may call and the scope of opened links.
// Nothing here is read from a file or changed while the program runs.
#pragma once

#include "common/app_version.hpp"

#include <array>
#include <string>
#include <string_view>

#include "platform/app_dirs.hpp"
#include "platform/maker_hosts.hpp"

namespace vd::shell {

inline constexpr std::string_view kProductName = "Vomardesk";
// Also names the application data folder (platform::app_local_data_dir).
inline constexpr std::string_view kAppIdentifier = platform::kAppIdentifier;

// The desktop window serves the page under this scheme, so the page keeps one
// origin ("vomardesk://app") at every launch and its browser storage survives.
inline constexpr std::string_view kPageScheme = "vomardesk";
inline constexpr std::string_view kPageOrigin = "vomardesk://app";

// Configuration values of the maker's sites (policy and link scope).
inline constexpr std::string_view kMakerSiteOrigin = platform::kMakerSiteOrigin;
inline constexpr std::string_view kMakerDownloadOrigin = platform::kMakerDownloadOrigin;

struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
};
inline constexpr MainWindowConfig kMainWindow{};

// The labels of the application's windows; only they may use shell operations.
inline constexpr std::array<std::string_view, 4> kWindowLabels = {"main", "analysis", "indicators",
                                                                  "wave-inspector"};

// The policy put on every HTML response. `ipc_origin` is the command server's
// origin ("http://127.0.0.1:<port>"); its WebSocket form is admitted for
// connections in place of a fixed IPC host.
std::string content_security_policy(std::string_view ipc_origin);

// Whether a window with this label may call the shell operation `op` (one of
// the operations the page uses, e.g. "window.create", "dialog.open").
bool shell_operation_allowed(std::string_view window_label, std::string_view op);

// Whether the open-URL operation admits `url`: https on the maker's web site
// or download host, default port, nothing else.
bool url_in_open_scope(std::string_view url);

// The 32 x 32 RGBA window icon (4096 bytes, rows top-down).
std::string_view default_window_icon_rgba();

}  // namespace vd::shell
