// The AI replay assistant's connection settings: one protected file,
// "ai/tarvik-ai.json" in the application data folder, read into normalised
// settings and turned into the settings view, which tells whether an API key
// is present without ever giving it out.
//
// The file is {version: 1, protection: "windows-dpapi-current-user", data:
// padded standard base64 of the protected blob}; the blob opens with the
// current user's data protection (platform/user_data_protection.hpp) into
// {version, provider, endpoint, model, apiKey, updatedAtMs}. Nothing here
// writes the file; a missing file means the defaults. A load keeps no state
// and takes no lock: any number may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::ai {

inline constexpr std::string_view kFolderName = "ai";
inline constexpr std::string_view kFileName = "tarvik-ai.json";
inline constexpr std::string_view kProtection = "windows-dpapi-current-user";
inline constexpr std::string_view kDefaultProvider = "glm";
inline constexpr std::string_view kDefaultModel = "glm-4.5";
inline constexpr std::string_view kDefaultEndpoint = "https://open.bigmodel.cn/api/paas/v4/chat/completions";

// A settings file is a few hundred bytes; a larger one is refused when read.
inline constexpr std::uint64_t kMaxFileBytes = 1 << 20;

inline constexpr std::string_view kTooLargeText = "AI.STORAGE_TOO_LARGE: protected settings payload is too large";

// The decrypted settings. The key stays inside this module.
struct AiSecretSettings {
  std::uint32_t version = 1;
  std::string provider{kDefaultProvider};
  std::string endpoint{kDefaultEndpoint};
  std::string model{kDefaultModel};
  std::string api_key;
  std::uint64_t updated_at_ms = 0;

  // Version 1; provider, endpoint and model trimmed (Unicode white space)
  // with their defaults when empty, the provider lower-cased (ASCII); the key
  // trimmed.
  void normalize();
};

struct AiSettingsView {
  std::uint32_t version = 1;
  std::string provider;
  std::string endpoint;
  std::string model;
  bool has_api_key = false;
  std::uint64_t updated_at_ms = 0;

  // {"version","provider","endpoint","model","hasApiKey","updatedAtMs"}, compact.
  std::string to_json() const;
};

AiSettingsView view_of(const AiSecretSettings& settings);

// Resolves the application data folder (its error text is returned as it is).
using AppDataDir = std::function<Result<std::filesystem::path, std::string>()>;

// Creates the "ai" folder, then reads, checks, opens and normalises the file.
// Error texts: "create ai dir: <os>", "read ai settings <path>: <os>",
// "parse ai settings: <reader>", "AI.STORAGE_VERSION: unsupported ai file
// version <n>", "AI.STORAGE_PROTECTION: unsupported ai protection <text>",
// "decode protected ai: <base64>", kTooLargeText, "AI.STORAGE_DECRYPT:
// <system>", "parse protected ai: <reader>". Reader texts never quote a
// string value of the file, so no part of a key reaches an error.
Result<AiSecretSettings, std::string> load_settings(const AppDataDir& app_data_dir);

// load_settings(), turned into the view.
Result<AiSettingsView, std::string> load_settings_view(const AppDataDir& app_data_dir);

}  // namespace vd::ai
