// The AI replay assistant's commands: reading the settings view, and the
// save and review commands, which in this version decode their arguments and
// then always answer that the feature is not offered (they read and write
// nothing and open no connection). Also the settings view as the diagnostics
// export embeds it.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai/ai_settings.hpp"
#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::ai {

inline constexpr std::string_view kSaveDisabledText =
    "AI.FEATURE_DISABLED: 智能复盘将以内置功能上线，当前版本不需要用户配置外部 API。";
inline constexpr std::string_view kAssistDisabledText =
    "AI.FEATURE_DISABLED: 智能复盘内置版正在准备中，当前版本暂不开放外部 AI 连接。";

struct AiCommandDeps {
  AppDataDir app_data_dir;
};

// jvr_get_ai_settings, jvr_save_ai_settings, jvr_ai_replay_assist and the
// readers of their argument types.
Status attach_ai_commands(dispatch::Dispatcher& dispatcher, AiCommandDeps deps);

// The view as a JSON value for the diagnostics bundle; nullopt when the load
// fails (its text is dropped).
std::function<std::optional<nlohmann::json>()> diagnostics_settings_view(AiCommandDeps deps);

}  // namespace vd::ai
