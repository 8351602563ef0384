#include "platform/open_folder.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "platform/process.hpp"

namespace vd::platform {
namespace {

// Starts the default handler of `uri`; the GIO error text on failure.
Status launch_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "cannot launch the default application";
  if (error != nullptr) g_error_free(error);
  return unexpected(std::move(text));
}

Status xdg_open(const std::string& target) {
  auto pid = spawn_process("/usr/bin/xdg-open", {"xdg-open", target});
  if (!pid) return unexpected(pid.error().text);
  auto code = wait_child(*pid);
  if (!code) return unexpected(code.error().text);
  if (*code != 0) return unexpected("xdg-open exited with code " + std::to_string(*code));
  return {};
}

}  // namespace

Status open_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(fs::IoError::from_errno(errno).text);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri((ec ? path : absolute).c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "invalid path";
    if (error != nullptr) g_error_free(error);
    return unexpected(std::move(text));
  }
  auto launched = launch_uri(uri);
  g_free(uri);
  if (launched) return {};
  if (auto fallback = xdg_open((ec ? path : absolute).string()); fallback) return {};
  return launched;
}

Status open_link(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return unexpected("only http and https links can be opened: " + url);
  }
  if (auto launched = launch_uri(url.c_str()); launched) return {};
  return xdg_open(url);
}

Result<std::string, std::string> create_and_show_folder(const std::filesystem::path& folder, std::string_view create_msg,
                                                        std::string_view open_msg, const FolderOpener& opener) {
  if (auto r = fs::create_directories(folder); !r) return unexpected(std::string(create_msg) + r.error().text);
  const std::string shown = path_text(folder);
  if (auto r = opener(folder); !r) return unexpected(std::string(open_msg) + shown + ": " + r.error());
  return shown;
}

}  // namespace vd::platform
