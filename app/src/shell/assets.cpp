/*
 * Looks up and decodes the page's embedded files and turns a request path into a response.
 * serve_asset builds candidate keys, takes the first one AssetTable::find knows, decodes it with
 * brotli_decode and labels it through content_type_for. The table is only read, and each decode
 * has its own decoder state and buffer.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace vd::shell {

namespace {
// The page's largest file is under 1 MiB decoded; anything near this is not ours.
constexpr std::size_t kMaxDecodedAsset = 64u << 20;

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
}  // namespace

std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t max_size,
                                        std::size_t expected_size) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // Decode straight into the result; the expected size (when known) makes it
  // one pass without copies.
  std::string out(std::min(std::max<std::size_t>(expected_size, 4096), max_size), '\0');
  std::size_t produced = 0;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  for (;;) {
    std::size_t avail_out = out.size() - produced;
    // Recomputed on every pass, because the resize below may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left after the end of the stream make the whole input invalid.
      if (avail_in != 0) return std::nullopt;
      out.resize(produced);
      return out;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // error, or input cut short
    // The decoder wants more room but the buffer is already at the limit, so the output is
    // refused. Otherwise it doubles up to that limit: with no expected size, 4096, 8192, 16384 and
    // so on.
    if (out.size() >= max_size) return std::nullopt;
    out.resize(std::min(max_size, out.size() * 2));
  }
}

// A linear scan; with duplicate keys the first entry wins. The pointer refers into the span the
// table was built on, which must outlive it.
const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const AssetEntry& e : entries_) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->compressed, kMaxDecodedAsset, e->decoded_size);
}

// The match is case-sensitive, and an unknown extension gets the generic binary type.
std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".csv", "text/csv"},         {".wasm", "application/wasm"}, {".json", "application/json"},
      {".ico", "image/x-icon"},     {".webp", "image/webp"},       {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},     {".txt", "text/plain"},
  };
  for (const Type& t : kTypes) {
    if (ends_with(key, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_target) {
  std::string_view path = request_target.substr(0, request_target.find_first_of("?#"));
  // Leading slashes collapse to one, and an empty path becomes "/".
  std::string key = "/";
  key += path.substr(path.find_first_not_of('/') == std::string_view::npos ? path.size()
                                                                           : path.find_first_not_of('/'));
  std::string stem = key;
  while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
  // For "/a/b/?q=1" these are "/a/b/", "/a/b.html", "/a/b/index.html" and "/index.html". A stem of
  // "/" is emptied first, so that the third is "/index.html" and not "//index.html".
  const std::string candidates[] = {key, stem + ".html", (stem == "/" ? std::string() : stem) + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    const AssetEntry* e = table.find(candidate);
    if (!e) continue;
    AssetResponse res;
    auto body = brotli_decode(e->compressed, kMaxDecodedAsset, e->decoded_size);
    // An entry that is found but does not decode ends the search with 500 instead of falling
    // through to the next candidate.
    if (!body) {
      res.status = 500;
      res.content_type = "text/plain";
      res.body = "asset could not be decoded";
      return res;
    }
    res.key = candidate;
    res.body = std::move(*body);
    res.content_type = std::string(content_type_for(candidate));
    // An exact comparison: adding a charset to the HTML type in content_type_for would turn this
    // flag off.
    res.is_html = res.content_type == "text/html";
    return res;
  }
  AssetResponse res;
  res.status = 404;
  res.content_type = "text/plain";
  res.body = "not found";
  return res;
}

}  // namespace vd::shell
