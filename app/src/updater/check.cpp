#include "updater/check.hpp"

#include "common/json_members.hpp"
#include "common/percent_encode.hpp"
#include "platform/text.hpp"

namespace vd::updater {
namespace {

using platform::trim_unicode_whitespace;

constexpr std::string_view kUntaggedPackagesText = "data did not match any variant of untagged enum UpdatePackages";

bool iequals(std::string_view a, std::string_view b) { return platform::ascii_lower(a) == platform::ascii_lower(b); }

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

Result<ManifestPackage, std::string> read_package(const json::Json& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct ManifestPackage"));
  ManifestPackage p;
  VD_TRY(json::read_member(v, "platform", p.platform, &json::read_string));
  VD_TRY(json::read_member(v, "arch", p.arch, &json::read_string));
  VD_TRY(json::read_member(v, "downloadUrl", p.download_url, &json::read_string));
  VD_TRY(json::read_member(v, "url", p.url, &json::read_string));
  VD_TRY(json::read_member(v, "fileName", p.file_name, &json::read_string));
  VD_TRY(json::read_member(v, "fileSize", p.file_size, &json::read_u64));
  VD_TRY(json::read_member(v, "sha256", p.sha256, &json::read_string));
  VD_TRY(json::read_member(v, "signature", p.signature, &json::read_string));
  return p;
}

// A map of packages, else a list of them; one malformed entry spoils both shapes.
Result<UpdateManifest::Packages, std::string> read_packages(const json::Json& v) {
  UpdateManifest::Packages out;
  out.keyed = v.is_object();
  if (!v.is_object() && !v.is_array()) return unexpected(std::string(kUntaggedPackagesText));
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto p = read_package(*it);
    if (!p) return unexpected(std::string(kUntaggedPackagesText));
    out.entries.emplace_back(out.keyed ? it.key() : std::string(), std::move(*p));
  }
  return out;
}

Result<UpdateManifest, std::string> read_manifest(const json::Json& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct UpdateManifest"));
  UpdateManifest m;
  VD_TRY(json::read_member(v, "version", m.version, &json::read_string));
  VD_TRY(json::read_member(v, "channel", m.channel, &json::read_string));
  VD_TRY(json::read_member(v, "releaseNotes", m.release_notes, &json::read_string));
  VD_TRY(json::read_member(v, "notes", m.notes, &json::read_string));
  VD_TRY(json::read_member(v, "publishedAt", m.published_at, &json::read_string));
  VD_TRY(json::read_member(v, "mandatory", m.mandatory, &json::read_bool));
  VD_TRY(json::read_member(v, "downloadUrl", m.download_url, &json::read_string));
  VD_TRY(json::read_member(v, "url", m.url, &json::read_string));
  VD_TRY(json::read_member(v, "fileName", m.file_name, &json::read_string));
  VD_TRY(json::read_member(v, "fileSize", m.file_size, &json::read_u64));
  VD_TRY(json::read_member(v, "sha256", m.sha256, &json::read_string));
  VD_TRY(json::read_member(v, "signature", m.signature, &json::read_string));
  VD_TRY(json::read_member(v, "packages", m.packages, &read_packages));
  return m;
}

const ManifestPackage* choose_from_list(const UpdateManifest::Packages& packages) {
  auto platform_is = [](const ManifestPackage& p) { return p.platform && iequals(*p.platform, kPlatformLabel); };
  for (const auto& [_, p] : packages.entries) {
    if (platform_is(p) && p.arch && iequals(*p.arch, kArchLabel)) return &p;
  }
  for (const auto& [_, p] : packages.entries) {
    if (platform_is(p) && (!p.arch || p.arch->empty())) return &p;
  }
  return nullptr;
}

const ManifestPackage* choose_from_map(const UpdateManifest::Packages& packages) {
  const std::string full = std::string(kPlatformLabel) + "-" + std::string(kArchLabel);
  for (const std::string_view key : {std::string_view(full), kPlatformLabel}) {
    for (const auto& [k, p] : packages.entries) {
      if (!iequals(k, key)) continue;
      const bool platform_ok = !p.platform || iequals(*p.platform, kPlatformLabel);
      const bool arch_ok = !p.arch || iequals(*p.arch, kArchLabel);
      if (platform_ok && arch_ok) return &p;
    }
  }
  return nullptr;
}

// The last non-empty segment of the address's path, as written there.
std::string last_path_segment(std::string_view address) {
  auto url = net::parse_url(address);
  if (!url) return {};
  std::string_view path = url->path;
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!segment.empty()) return std::string(segment);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  return {};
}

json::OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}

}  // namespace

Result<UpdateCheckRequest, std::string> check_request_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return unexpected(json::invalid_type(value, "struct UpdateCheckRequest"));
  UpdateCheckRequest r;
  VD_TRY(json::read_member(value, "channel", r.channel, &json::read_string));
  VD_TRY(json::read_member(value, "manifestUrl", r.manifest_url, &json::read_string));
  return r;
}

Result<UpdateManifest, std::string> parse_manifest(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return unexpected(value.error().display());
  return read_manifest(*value);
}

Result<UpdatePackage, std::string> manifest_package(const UpdateManifest& m) {
  UpdatePackage p;
  p.version = m.version;
  std::optional<std::string> file_name;
  if (!m.packages) {
    const auto& address = m.download_url ? m.download_url : m.url;
    if (!address) return unexpected(std::string("UPDATE.MANIFEST_INVALID: downloadUrl is required"));
    if (!m.sha256) return unexpected(std::string("UPDATE.MANIFEST_INVALID: sha256 is required"));
    p.download_url = *address;
    p.sha256 = *m.sha256;
    p.file_size = m.file_size;
    p.signature = m.signature;
    file_name = m.file_name;
  } else {
    const ManifestPackage* chosen = m.packages->keyed ? choose_from_map(*m.packages) : choose_from_list(*m.packages);
    if (chosen == nullptr) {
      return unexpected("UPDATE.PLATFORM_UNAVAILABLE: no update package for " + std::string(kPlatformLabel) + "-" +
                        std::string(kArchLabel));
    }
    const auto& address = chosen->download_url ? chosen->download_url : chosen->url;
    if (!address) return unexpected(std::string("UPDATE.MANIFEST_INVALID: package downloadUrl is required"));
    p.download_url = *address;
    p.sha256 = chosen->sha256;
    p.file_size = chosen->file_size;
    p.signature = chosen->signature;
    file_name = chosen->file_name;
  }
  if (file_name) {
    p.file_name = *file_name;
  } else if (std::string segment = last_path_segment(p.download_url); !segment.empty()) {
    p.file_name = std::move(segment);
  } else {
    p.file_name = "vomar-replay-" + m.version + "-setup.exe";
  }
  return p;
}

Result<std::string, std::string> check_for_update(const UpdateCheckRequest& request, const CheckEnvironment& env) {
  const std::string channel = trimmed(request.channel.value_or("stable"));
  auto url = require_https_url(request.manifest_url.value_or(env.default_manifest_url));
  if (!url) return unexpected(std::move(url).error());
  std::string query = url->query.value_or("");
  if (!query.empty()) query += '&';
  const auto value = [](std::string_view text) { return percent_encode(text, PercentSet::FormValue); };
  query += "version=" + value(env.current_version) + "&platform=" + value(kPlatformLabel) + "&arch=" + value(kArchLabel) +
           "&channel=" + value(channel);
  url->query = std::move(query);

  auto limits = update_http_client();
  if (!limits) return unexpected(std::move(limits).error());
  net::HttpRequest get = update_request(*url, env.limits);
  auto response = net::http_get(get);
  if (!response) {
    const net::HttpError& e = response.error();
    if (e.kind == net::HttpFailure::Read || e.kind == net::HttpFailure::TooLarge) {
      return unexpected("UPDATE.CHECK_PARSE: " + e.text);
    }
    return unexpected(request_failure_text("UPDATE.CHECK_NETWORK", *url, e));
  }
  if (response->status >= 400) return unexpected(status_failure_text("UPDATE.CHECK_HTTP", *url, response->status));
  auto manifest = parse_manifest(response->body);
  if (!manifest) return unexpected("UPDATE.CHECK_PARSE: " + manifest.error());

  const std::string latest = trimmed(manifest->version);
  if (latest.empty()) return unexpected(std::string("UPDATE.MANIFEST_INVALID: version is required"));
  auto order = compare_versions(latest, env.current_version);
  if (!order) return unexpected(std::move(order).error());
  const bool available = *order > 0;

  json::OrderedJson reply;
  reply["currentVersion"] = env.current_version;
  reply["latestVersion"] = latest;
  reply["updateAvailable"] = available;
  reply["channel"] = trimmed(manifest->channel.value_or(channel));
  reply["releaseNotes"] = trimmed(manifest->release_notes ? *manifest->release_notes : manifest->notes.value_or(""));
  reply["publishedAt"] = optional_text(manifest->published_at);
  reply["mandatory"] = manifest->mandatory.value_or(false);
  reply["package"] = nullptr;
  if (available) {
    auto package = manifest_package(*manifest);
    if (!package) return unexpected(std::move(package).error());
    VD_TRY(validate_update_package(*package, env.public_key));
    reply["package"] = package_json(*package);
  }
  return reply.dump();
}

}  // namespace vd::updater
