#include "data_center/sync.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "data_center/server_catalog.hpp"
#include "data_center/state.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vd::data_center {
namespace {

// The endpoint checks; nothing is stored when they fail.
Status check_endpoint(const std::string& endpoint) {
  if (endpoint.empty()) return unexpected(std::string(kEndpointEmptyText));
  auto url = net::parse_url(endpoint);
  if (!url) return unexpected(std::string(kEndpointInvalidPrefix) + url.error());
  if (url->scheme != "http" && url->scheme != "https") return unexpected(std::string(kEndpointSchemeText));
  if (url->host.empty()) return unexpected(std::string(kEndpointNoHostText));
  if (url->scheme == "http" && !url->loopback()) return unexpected(std::string(kEndpointPlainHttpText));
  return {};
}

std::string fetch_failure_text(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpFailure::Client: return "DATA_CENTER.CLIENT: " + e.text;
    case net::HttpFailure::Timeout: return std::string(kSyncTimeoutText);
    case net::HttpFailure::TooLarge: return std::string(kCatalogTooLargeText);
    case net::HttpFailure::Read: return "DATA_CENTER.READ: " + e.text;
    default: return "DATA_CENTER.NETWORK: " + e.text;
  }
}

std::string json_message(const std::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception", 0) == 0) {
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
  }
  return what;
}

Result<std::vector<DataCenterProduct>, std::string> fetch_catalog(const std::string& endpoint, const SyncOptions& options) {
  net::HttpRequest request;
  request.url = endpoint;
  request.total_timeout = options.timeout;
  request.max_redirects = 10;
  request.max_body_bytes = kMaxCatalogBytes;
  auto response = net::http_get(request);
  if (!response) return unexpected(fetch_failure_text(response.error()));
  if (response->status < 200 || response->status > 299) {
    return unexpected("DATA_CENTER.HTTP_" + std::to_string(response->status));
  }
  auto base = net::parse_url(endpoint);
  if (!base) return unexpected(std::string(kEndpointInvalidPrefix) + base.error());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(response->body);
  } catch (const std::exception& e) {
    return unexpected("DATA_CENTER.JSON: " + json_message(e));
  }
  return parse_server_catalog(doc, &*base);
}

// The catalog's products replace those of earlier syncs; the user's own
// products and every stored on/off choice stay.
DataCenterState merge_catalog(DataCenterState state, std::vector<DataCenterProduct> catalog) {
  std::map<std::string, bool> enabled;
  for (const auto& p : state.products) enabled[p.symbol] = p.enabled;
  const std::uint64_t now = now_ms();
  std::vector<DataCenterProduct> merged;
  for (auto& raw : catalog) {
    auto p = normalize_product(std::move(raw));
    if (!p) continue;
    // A free practice package stays one, so that its signature is checked
    // whenever it is planned or downloaded.
    if (p->source != kSourceFree) p->source = kSourceServer;
    p->updated_at_ms = now;
    if (auto it = enabled.find(p->symbol); it != enabled.end()) p->enabled = it->second;
    merged.push_back(std::move(*p));
  }
  for (auto& stored : state.products) {
    if (stored.source == kSourceServer) continue;
    if (auto p = normalize_product(std::move(stored))) merged.push_back(std::move(*p));
  }
  state.products = std::move(merged);
  state = normalize_state(std::move(state));
  state.last_sync_at_ms = now_ms();
  state.updated_at_ms = *state.last_sync_at_ms;
  state.last_sync_error.reset();
  return normalize_state(std::move(state));
}

}  // namespace

Result<DataCenterState, std::string> sync_catalog(const std::filesystem::path& app_dir,
                                                  const std::optional<std::string>& endpoint_arg,
                                                  const SyncOptions& options) {
  auto stored = load_state(app_dir);
  if (!stored) return unexpected(std::move(stored).error());
  const std::string endpoint(trim(endpoint_arg ? *endpoint_arg : stored->endpoint));
  VD_TRY(check_endpoint(endpoint));

  auto catalog = fetch_catalog(endpoint, options);

  // The outcome is applied to the state as it is now, under the state lock,
  // so that a save made while the catalog was on its way is kept.
  std::string failure;
  auto saved = update_state(app_dir, [&](Result<DataCenterState, std::string> current) -> Result<DataCenterState, std::string> {
    DataCenterState state = current ? std::move(*current) : *stored;
    state.endpoint = endpoint;
    if (!catalog) {
      failure = catalog.error();
      state.last_sync_error = catalog.error();
      state.updated_at_ms = now_ms();
      return normalize_state(std::move(state));
    }
    return merge_catalog(std::move(state), std::move(*catalog));
  });
  if (!catalog) return unexpected(std::move(failure));
  return saved;
}

}  // namespace vd::data_center
