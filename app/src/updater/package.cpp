#include "updater/package.hpp"


#include <memory>

#include <nlohmann/json.hpp>

#include "common/json_members.hpp"
#include "platform/text.hpp"
#include "common/base64.hpp"
#include "common/ed25519.hpp"

namespace vd::updater {
namespace {

using platform::trim_unicode_whitespace;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string signed_message(std::string_view version, std::string_view sha256) {
  return std::string(trim_unicode_whitespace(version)) + "\n" + platform::ascii_lower(trim_unicode_whitespace(sha256));
}

}  // namespace

nlohmann::ordered_json package_json(const UpdatePackage& p) {
  nlohmann::ordered_json j;
  j["version"] = p.version;
  j["downloadUrl"] = p.download_url;
  j["fileName"] = p.file_name;
  j["fileSize"] = p.file_size ? nlohmann::ordered_json(*p.file_size) : nlohmann::ordered_json(nullptr);
  j["sha256"] = p.sha256;
  j["signature"] = p.signature ? nlohmann::ordered_json(*p.signature) : nlohmann::ordered_json(nullptr);
  return j;
}

Result<UpdatePackage, std::string> package_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return unexpected(json::invalid_type(value, "struct UpdatePackage"));
  UpdatePackage p;
  VD_TRY(json::read_member(value, "version", p.version, &json::read_string));
  VD_TRY(json::read_member(value, "downloadUrl", p.download_url, &json::read_string));
  VD_TRY(json::read_member(value, "fileName", p.file_name, &json::read_string));
  VD_TRY(json::read_member(value, "fileSize", p.file_size, &json::read_u64));
  VD_TRY(json::read_member(value, "sha256", p.sha256, &json::read_string));
  VD_TRY(json::read_member(value, "signature", p.signature, &json::read_string));
  return p;
}

Result<net::Url, std::string> require_https_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return unexpected("UPDATE.URL_INVALID: " + url.error());
  if (url->scheme == "https") return url;
  if (url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]")) return url;
  return unexpected(std::string("UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"));
}

bool is_sha256_text(std::string_view text) {
  const std::string_view t = trim_unicode_whitespace(text);
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!is_hex(c)) return false;
  }
  return true;
}

Status verify_update_signature(std::string_view version, std::string_view sha256,
                               const std::optional<std::string>& signature, std::string_view public_key_base64) {
  if (!signature || trim_unicode_whitespace(*signature).empty()) {
    return unexpected(std::string("UPDATE.SIGNATURE_REQUIRED: update package is missing a signature"));
  }
  auto sig = decode_base64_strict(trim_unicode_whitespace(*signature));
  if (!sig) return unexpected("UPDATE.SIGNATURE_INVALID: " + sig.error());
  if (sig->size() != 64) return unexpected(std::string("UPDATE.SIGNATURE_INVALID: signature must be 64 bytes"));
  const std::string message = signed_message(version, sha256);

  auto key = decode_base64_strict(trim_unicode_whitespace(public_key_base64));
  if (!key) return unexpected("UPDATE.SIGNATURE_PUBLIC_KEY: " + key.error());
  if (key->size() != 32) return unexpected(std::string("UPDATE.SIGNATURE_PUBLIC_KEY: key must be 32 bytes"));
  const SignatureCheck check = ed25519_check(*key, message, *sig);
  if (check == SignatureCheck::BadKey) {
    return unexpected(std::string("UPDATE.SIGNATURE_PUBLIC_KEY: not a valid Ed25519 public key"));
  }
  if (check != SignatureCheck::Valid) return unexpected(std::string("UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key"));
  return {};
}

Status validate_update_package(const UpdatePackage& p, std::string_view public_key_base64) {
  if (trim_unicode_whitespace(p.version).empty()) return unexpected(std::string("UPDATE.PACKAGE_INVALID: version is required"));
  VD_TRY(require_https_url(p.download_url));
  if (!is_sha256_text(p.sha256)) return unexpected(std::string(kSha256InvalidText));
  if (p.file_size && (*p.file_size == 0 || *p.file_size > kMaxInstallerBytes)) {
    return unexpected(std::string("UPDATE.PACKAGE_INVALID: fileSize is out of range"));
  }
  return verify_update_signature(p.version, p.sha256, p.signature, public_key_base64);
}

std::string update_file_name(std::string_view file_name, std::string_view version) {
  std::string kept;
  for (char c : file_name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' ||
                         c == ')' || c == '-' || c == '.' || c == '_';
    if (allowed) kept += c;
  }
  const std::size_t first = kept.find_first_not_of('.');
  kept = first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of('.') - first + 1);
  if (kept.empty() || kept.size() > 160) return "vomar-replay-" + std::string(version) + "-setup.exe";
  return kept;
}

}  // namespace vd::updater
