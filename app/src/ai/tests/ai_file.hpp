// Writes AI settings files for tests, protected the way a writer of the
// format would protect them (the current user's key under the app folder).
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ai/ai_commands.hpp"
#include "ai/ai_settings.hpp"
#include "common/base64.hpp"
#include "common/testing/temp_dir.hpp"
#include "dispatch/tests/test_support.hpp"
#include "platform/user_data_protection.hpp"
#include "replay/engine.hpp"

namespace vd::ai::testing {

// base64 of the protected bytes of `plain`.
inline std::string protected_data(const std::filesystem::path& app_dir, std::string_view plain) {
  const platform::UserDataProtection protection(platform::user_protection_key_file(app_dir));
  auto sealed = protection.protect({reinterpret_cast<const unsigned char*>(plain.data()), plain.size()});
  if (!sealed) throw std::runtime_error(sealed.error());
  return encode_base64(*sealed);
}

inline std::string stored_text(std::string_view data, std::string_view version = "1",
                               std::string_view protection = kProtection) {
  return R"({"version":)" + std::string(version) + R"(,"protection":")" + std::string(protection) +
         R"(","data":")" + std::string(data) + R"("})";
}

inline std::filesystem::path ai_file(const std::filesystem::path& app_dir) {
  return app_dir / kFolderName / kFileName;
}

inline void write_ai_file(const std::filesystem::path& app_dir, std::string_view text) {
  std::filesystem::create_directories(ai_file(app_dir).parent_path());
  std::ofstream(ai_file(app_dir), std::ios::binary | std::ios::trunc) << text;
}

// A complete file whose protected record is `plain`.
inline void write_protected_settings(const std::filesystem::path& app_dir, std::string_view plain) {
  write_ai_file(app_dir, stored_text(protected_data(app_dir, plain)));
}

// The assistant's commands on a dispatcher with inline executors, the
// application data folder in a temporary folder, and the replay engine that
// the review command declares.
struct AiDesk {
  vd::testing::TempDir tmp;
  std::filesystem::path app = tmp.path() / "app";
  dispatch::testing::InlineDispatch d;

  AiDesk() {
    if (!d.states.add(dispatch::kEngineState, std::make_shared<replay::ReplayEngine>())) {
      throw std::runtime_error("engine state");
    }
    AiCommandDeps deps{[this]() -> Result<std::filesystem::path, std::string> { return app; }};
    if (auto r = attach_ai_commands(d.dispatcher, std::move(deps)); !r) throw std::runtime_error(r.error());
  }

  // The reply's JSON text (an error is a JSON string).
  std::string call(std::string_view command, std::string payload = "{}") {
    auto r = d.call(command, std::move(payload));
    return r ? r->data : "<not handled>";
  }
};

}  // namespace vd::ai::testing
