// The local pages (ui/) compiled into the program: a table of Brotli-compressed files made by the build tool
// qv_embed_assets, the store that serves them by key, and the default window icon drawn from the logo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/desktop/config/mime_types.h"
#include "qv/result.h"
#include "qv/shell/assets.h"

namespace qv::desktop {

// One file of ui/ as the build tool stored it. Everything points into constant data of the program.
struct EmbeddedAsset {
  std::string_view key;                  // path below ui/ with a leading "/": "/index.html"
  std::string_view mime_type;            // from the file name's extension
  std::span<const std::uint8_t> brotli;  // the compressed bytes
  std::size_t plain_size = 0;            // length of the file itself
  std::string_view sha256;               // lower-case hex digest of the file itself
};

// The table handed from start-up to the context thread: a view of constant data, cheap to copy or move.
struct EmbeddedAssets {
  std::span<const EmbeddedAsset> table;  // ordered by key (byte order)
};

// The table that the build compiled from ui/.
EmbeddedAssets embedded_assets();

// Raw pixels for windows given no icon of their own: rows from the top, 4 bytes a pixel (R, G, B, A, not
// premultiplied). Drawn from the logo at build time, so nothing is decoded at run time.
struct DefaultIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes of constant data
};

DefaultIcon default_window_icon();

// A served asset: the plain bytes, owned by the caller.
struct Asset {
  std::string key;        // the table key that answered, e.g. "/config.html"
  std::string mime_type;  // "text/html", "image/png", ...
  std::string bytes;      // decompressed file contents
  std::string sha256;     // hex digest of `bytes`, usable as an entity tag
};

// Serves the table. Assets are decompressed on every request; nothing is cached.
class AssetStore {
 public:
  explicit AssetStore(EmbeddedAssets assets) : assets_(assets) {}

  // The asset stored under exactly `key` (case and all), nullopt when there is none. Fails only when the
  // stored data does not decompress to the recorded length.
  Result<std::optional<Asset>> get(std::string_view key) const;

  // The keys in table order.
  std::vector<std::string_view> keys() const;

  // Content-security-policy hashes for scripts and styles: none, as the app sets no policy.
  std::span<const std::string> script_csp_hashes() const { return {}; }
  std::span<const std::string> style_csp_hashes() const { return {}; }

  // What the asset scheme serves for a request path (percent-encoded, as the URL carries it): the path
  // itself ("" or "/" meaning "/index.html"), then the path with ".html", then with "/index.html" added;
  // when none is stored, "/index.html". A query or fragment is ignored. Fails only when the asset found
  // does not decompress, or when the table holds no "/index.html" to fall back on.
  Result<Asset> resolve(std::string_view request_path) const;

 private:
  EmbeddedAssets assets_;
};

// AssetStore{embedded_assets()}.resolve(path).
Result<Asset> resolve_asset(std::string_view request_path);

// The callback for the shell's asset scheme: resolves through `store`, which it keeps alive.
shell::AssetResolver asset_resolver(std::shared_ptr<const AssetStore> store);

}  // namespace qv::desktop
