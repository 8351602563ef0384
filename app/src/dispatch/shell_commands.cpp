#include "dispatch/shell_commands.hpp"

#include <string>

namespace vd::dispatch {

Status attach_shell_commands(Dispatcher& d) {
  VD_TRY(d.attach("greet", [](const Args& args, const States&) {
    std::string text = "Hello ";
    text += args.str("name");
    text += ", from Vomardesk v";
    text += kAppVersion;
    text += " \u00b7 ";
    text += kBuildProfile;
    text += " build";
    return Reply::json_string(text);
  }));
  VD_TRY(d.attach("app_version", [](const Args&, const States&) { return Reply::json_string(kAppVersion); }));
  return {};
}

}  // namespace vd::dispatch
