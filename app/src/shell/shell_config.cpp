#include "shell/shell_config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace vd::shell {

std::string content_security_policy(std::string_view ipc_origin) {
  // The page reaches the backend over a WebSocket on the loopback origin, so
  // that origin (in its ws form) takes the place of the IPC host in
  // connect-src; the shell's own ipc:/asset: schemes do not exist here.
  std::string ws_origin;
  if (ipc_origin.starts_with("http://")) {
    ws_origin = "ws://";
    ws_origin += ipc_origin.substr(7);
  }
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "script-src 'self' 'wasm-unsafe-eval'; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "img-src 'self' data: blob: ";
  csp += kMakerSiteOrigin;
  csp += "; connect-src 'self'";
  if (!ipc_origin.empty()) {
    csp += ' ';
    csp += ipc_origin;
  }
  if (!ws_origin.empty()) {
    csp += ' ';
    csp += ws_origin;
  }
  csp += ' ';
  csp += kMakerSiteOrigin;
  csp += "; font-src 'self' data:";
  return csp;
}

namespace {

// The shell operations the page calls; every one of them is granted to each
// of the four application windows and to no other label.
constexpr std::string_view kOperations[] = {
    "window.create",     "window.exists",      "window.show",      "window.hide",
    "window.focus",      "window.close",       "window.startDragging", "window.outerPosition",
    "window.outerSize",  "window.setPosition", "window.setSize",   "dialog.open",
    "opener.openUrl",    "event.emit",         "event.listen",     "event.unlisten",
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool shell_operation_allowed(std::string_view window_label, std::string_view op) {
  if (std::find(kWindowLabels.begin(), kWindowLabels.end(), window_label) == kWindowLabels.end()) return false;
  return std::find(std::begin(kOperations), std::end(kOperations), op) != std::end(kOperations);
}

bool url_in_open_scope(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string host = lower(rest.substr(0, end));
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (!tail.empty() && tail.front() != '/') return false;  // origin followed by "/*"
  for (std::string_view origin : {kMakerSiteOrigin, kMakerDownloadOrigin}) {
    if (host == origin.substr(kScheme.size())) return true;
  }
  return false;  // also refuses user info ("@") and explicit ports
}

std::string_view default_window_icon_rgba() {
  // Drawn once: the page icon's rounded dark square with a rising sky-blue line.
  static const std::string icon = [] {
    std::string px(32 * 32 * 4, '\0');
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        auto* p = reinterpret_cast<unsigned char*>(&px[static_cast<std::size_t>((y * 32 + x) * 4)]);
        const int r = 7;  // corner radius
        int cx = x < r ? r : (x > 31 - r ? 31 - r : x);
        int cy = y < r ? r : (y > 31 - r ? 31 - r : y);
        bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        if (!inside) continue;
        unsigned char rgb[3] = {0x0f, 0x17, 0x2a};
        double curve = 24.0 - 16.0 * std::sqrt(static_cast<double>(x) / 31.0);
        if (x >= 5 && x <= 27 && std::abs(static_cast<double>(y) - curve) < 1.6) {
          rgb[0] = 0x38; rgb[1] = 0xbd; rgb[2] = 0xf8;
        }
        p[0] = rgb[0]; p[1] = rgb[1]; p[2] = rgb[2]; p[3] = 0xff;
      }
    }
    return px;
  }();
  return icon;
}

}  // namespace vd::shell
