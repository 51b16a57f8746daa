/*
 * Looks up files in a compiled-in table sorted by key and decompresses the one found into bytes
 * the caller owns. A request path is stripped of its query, decoded and tried under several keys
 * before the index page answers instead. The shell reaches this through a callback that shares
 * ownership of the store. No state changes between requests.
 */
#include "qv/desktop/config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace qv::desktop {

namespace {

constexpr std::string_view kIndexKey = "/index.html";

Result<Asset> decompress(const EmbeddedAsset& entry) {
  Asset asset{std::string(entry.key), std::string(entry.mime_type), {}, std::string(entry.sha256)};
  // One byte more than recorded, so data that would grow past the recorded length is caught, not cut.
  asset.bytes.resize(entry.plain_size + 1);
  // In and out: the decoder reads the buffer's capacity here and leaves the number of bytes
  // written.
  std::size_t size = asset.bytes.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &size,
                                                        reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
  // For a recorded length of 100 the buffer holds 101 bytes: data of 101 bytes decodes but fails
  // the size comparison, and longer data fails in the decoder.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) {
    return fail("asset " + asset.key + " does not decompress to its recorded length");
  }
  asset.bytes.resize(size);
  return asset;
}

// Table keys are plain file names; a request carries them percent-encoded. A "%" without two hex digits
// stays as it is.
std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound needs both digits inside the string: in "%41" i + 2 is 2, below the size 3, giving
    // 4 * 16 + 1 = 65, "A". Output is not decoded again, so "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Binary search, so the table must be in byte order of its keys; an entry out of place could be
// missed. The pointer refers into the table, null when there is no exact match.
const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

// A missing key is a success holding nullopt; an error means a stored entry did not decompress.
Result<std::optional<Asset>> AssetStore::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(assets_.table, key);
  if (!entry) return std::optional<Asset>();
  auto asset = decompress(*entry);
  if (!asset) return fail(asset.error());
  return std::optional<Asset>(std::move(*asset));
}

std::vector<std::string_view> AssetStore::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(assets_.table.size());
  for (const EmbeddedAsset& e : assets_.table) keys.push_back(e.key);
  return keys;
}

Result<Asset> AssetStore::resolve(std::string_view request_path) const {
  // The cut comes before decoding, so an encoded "%3F" stays part of the path instead of starting
  // a query.
  std::string path = percent_decode(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // "/config" gives "/config", "/config.html" and "/config/index.html". An empty path has become
  // "/" by now, so its third candidate is "/index.html". The slash inserted above also keeps
  // back() valid.
  const std::array<std::string, 3> candidates = {
      path,
      path + ".html",
      path.back() == '/' ? path + "index.html" : path + "/index.html",
  };
  for (const std::string& key : candidates) {
    if (const EmbeddedAsset* entry = find(assets_.table, key)) return decompress(*entry);
  }
  if (const EmbeddedAsset* entry = find(assets_.table, kIndexKey)) return decompress(*entry);
  return fail("the embedded pages hold no " + std::string(kIndexKey));
}

Result<Asset> resolve_asset(std::string_view request_path) {
  return AssetStore(embedded_assets()).resolve(request_path);
}

shell::AssetResolver asset_resolver(std::shared_ptr<const AssetStore> store) {
  return [store = std::move(store)](std::string_view path) -> Result<shell::Asset> {
    auto asset = store->resolve(path);
    if (!asset) return fail(asset.error());
    return shell::Asset{std::move(asset->bytes), std::move(asset->mime_type)};
  };
}

}  // namespace qv::desktop
