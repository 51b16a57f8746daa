// What tests of updates need from a publisher, made at run time: a signing key and minisign-format
// signatures from it, tar packages (including malicious ones), and a fake update server on loopback that
// answers the check endpoint and serves packages. No private key is kept anywhere: each Signer makes a
// fresh one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/testing/fake_peer.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qv::testing {

// An Ed25519 key with the texts that the signing tool writes for it.
class Signer {
 public:
  // `key_id`: 8 bytes; empty: random.
  explicit Signer(std::string key_id = {});
  ~Signer();
  Signer(Signer&&) noexcept;
  Signer& operator=(Signer&&) noexcept;

  bool ready() const;
  const std::string& key_id() const { return key_id_; }

  // Raw Ed25519 signature of `message`.
  std::string sign(std::string_view message) const;
  static std::string blake2b(std::string_view data);

  // "untrusted comment: ...\n" + base64("Ed" + key id + key) + "\n", and its base64 (how apps store it).
  std::string public_key_text() const;
  std::string public_key_base64() const;

  struct SigOptions {
    std::string algorithm = "ED";  // "ED": over the BLAKE2b-512 digest (the tool's default); "Ed": the data
    std::optional<std::string> trusted_comment = "timestamp:1700000000\tfile:qel-vesk.tar.gz";
    std::string key_id{};  // empty: the signer's own
  };
  std::string signature_text(std::string_view data, const SigOptions& options) const;
  std::string signature_text(std::string_view data) const { return signature_text(data, SigOptions{}); }
  // The base64 of signature_text(), as the update server hands it out.
  std::string signature_base64(std::string_view data) const;
  // The base64 of a signature whose trusted comment is release_comment(version, target, arch), as a
  // publisher signs a release.
  std::string release_signature_base64(std::string_view data, std::string_view version,
                                       std::string_view target, std::string_view arch) const;

 private:
  std::string key_id_;
  std::string public_key_;
  EVP_PKEY* key_ = nullptr;
};

// The trusted comment of a release: "version:<v> target:<t> arch:<a>".
std::string release_comment(std::string_view version, std::string_view target, std::string_view arch);

// One entry of a package.
struct PackageEntry {
  enum class Kind { file, directory, symlink, hardlink };
  std::string path;
  std::string content{};  // file contents; the target for links
  Kind kind = Kind::file;
  int mode = 0644;
};

// A gzip-compressed tar archive of `entries`, in order, written as given (no path is checked).
std::string make_package(const std::vector<PackageEntry>& entries);

// A fake update server. The check endpoint answers at `check_path` (the template's path with the running
// app's target, processor and version filled in: "/desktop/linux/x86_64/0.3.5") what the test set, by
// default 204 (no update); packages are served under "/packages/<name>".
class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(std::string check_path);

  FakePeer& peer() { return peer_; }
  // "http://127.0.0.1:<port>/desktop/{{target}}/{{arch}}/{{current_version}}"
  std::string endpoint_template() const;
  std::string package_url(std::string_view name) const;

  // Answers every check with `reply`.
  void on_check(Reply reply);
  // 204: nothing newer.
  void no_update();
  // 200 with a record of `version`, the package URL of `name` and `signature`.
  void offer(std::string_view version, std::string_view name, std::string_view signature);
  // Serves `reply` (normally the package bytes) at package_url(name).
  void serve_package(std::string_view name, Reply reply);
  void serve_package(std::string_view name, std::string bytes);
  // Serves `package` under `name` and offers it as `version`, signed by `signer` as a release of
  // `version` for `target` and `arch`.
  void publish(const Signer& signer, std::string_view version, std::string_view name, std::string package,
               std::string_view target, std::string_view arch);

  // Checks received so far, with their paths (the filled-in template).
  std::vector<RecordedRequest> checks() const;
  std::size_t downloads(std::string_view name) const;

 private:
  FakePeer peer_;
  std::string check_path_;
};

}  // namespace qv::testing
