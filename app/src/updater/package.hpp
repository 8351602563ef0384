// The installer description that every update step checks, and the rules it
// must pass: update addresses use HTTPS (plain HTTP only to this machine),
// the SHA-256 is 64 hexadecimal digits, the size is 1 byte to 512 MiB, and
// the installer carries an Ed25519 signature by the trusted update key over
// "<version>\n<sha256 in lower case>". Pure functions: no files, no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "net/url.hpp"

namespace vd::updater {

inline constexpr std::uint64_t kMaxInstallerBytes = 536'870'912;  // 512 MiB

struct UpdatePackage {
  std::string version;
  std::string download_url;
  std::string file_name;
  std::optional<std::uint64_t> file_size;
  std::string sha256;
  std::optional<std::string> signature;
};

// {"version","downloadUrl","fileName","fileSize","sha256","signature"}, absent
// values as null.
nlohmann::ordered_json package_json(const UpdatePackage& package);
// The command argument: the four texts required, `fileSize` and `signature`
// optional or null.
Result<UpdatePackage, std::string> package_from_value(const nlohmann::json& value);

// Parses an absolute address and allows https, or http to localhost,
// 127.0.0.1 or [::1]. Errors: "UPDATE.URL_INVALID: <parser's description>",
// "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS".
Result<net::Url, std::string> require_https_url(std::string_view text);

// 64 hexadecimal digits (either case) after trimming.
bool is_sha256_text(std::string_view text);
inline constexpr std::string_view kSha256InvalidText = "UPDATE.SHA256_INVALID: sha256 must be 64 hex characters";

// The signature check with the trusted key given as its Base64 text (read
// from the settings each time). Errors: "UPDATE.SIGNATURE_REQUIRED: ...",
// "UPDATE.SIGNATURE_INVALID: ...", "UPDATE.SIGNATURE_PUBLIC_KEY: ...".
Status verify_update_signature(std::string_view version, std::string_view sha256,
                               const std::optional<std::string>& signature, std::string_view public_key_base64);

// The package rules in order: version, address, digest, size, signature.
Status validate_update_package(const UpdatePackage& package, std::string_view public_key_base64);

// The file name kept to ASCII letters, digits and "()-._", without dots at
// its ends; "vomar-replay-<version>-setup.exe" when that leaves nothing or
// more than 160 bytes.
std::string update_file_name(std::string_view file_name, std::string_view version);

}  // namespace vd::updater
