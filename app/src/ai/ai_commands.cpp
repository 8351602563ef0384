#include "ai/ai_commands.hpp"

#include <nlohmann/json.hpp>

#include "ai/records.hpp"

namespace vd::ai {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

// The decoded arguments; this version reads none of them after decoding.
struct AiSettingsUpdate {
  std::string provider;
  std::string endpoint;
  std::string model;
  std::optional<std::string> api_key;
  bool clear_api_key = false;
};

struct AiReplayAssistRequest {
  std::uint64_t project_id = 0;
  std::optional<std::string> question;
};

Result<AiSettingsUpdate, std::string> read_update(const Json& v) {
  AiSettingsUpdate u;
  const RecordField fields[] = {
      field("provider", u.provider, read_text),
      field("endpoint", u.endpoint, read_text),
      field("model", u.model, read_text),
      field("apiKey", u.api_key, read_optional_text, false),
      field("clearApiKey", u.clear_api_key, read_flag, false),
  };
  VD_TRY(read_record(v, "AiSettingsUpdate", fields));
  return u;
}

Result<AiReplayAssistRequest, std::string> read_request(const Json& v) {
  AiReplayAssistRequest r;
  const RecordField fields[] = {
      field("projectId", r.project_id, read_u64),
      field("question", r.question, read_optional_text, false),
  };
  VD_TRY(read_record(v, "AiReplayAssistRequest", fields));
  return r;
}

}  // namespace

Status attach_ai_commands(dispatch::Dispatcher& d, AiCommandDeps deps) {
  VD_TRY(d.define_type("AiSettingsUpdate", &read_update));
  VD_TRY(d.define_type("AiReplayAssistRequest", &read_request));
  VD_TRY(d.attach("jvr_get_ai_settings", [deps](const Args&, const States&) {
    auto view = load_settings_view(deps.app_data_dir);
    return view ? Reply::json(view->to_json()) : Reply::error(view.error());
  }));
  // The settings file is neither read nor written, whatever the update says.
  VD_TRY(d.attach("jvr_save_ai_settings",
                  [](const Args&, const States&) { return Reply::error(kSaveDisabledText); }));
  // Runs on the pool; looks no session up and takes no lock.
  VD_TRY(d.attach("jvr_ai_replay_assist",
                  [](const Args&, const States&) { return Reply::error(kAssistDisabledText); }));
  return {};
}

std::function<std::optional<nlohmann::json>()> diagnostics_settings_view(AiCommandDeps deps) {
  return [deps = std::move(deps)]() -> std::optional<nlohmann::json> {
    auto view = load_settings_view(deps.app_data_dir);
    if (!view) return std::nullopt;
    return nlohmann::json::parse(view->to_json());
  };
}

}  // namespace vd::ai
