/*
 * Makes signed update packages and serves them over a FakePeer, so an updater can be tested from
 * check to download. Signer creates an Ed25519 key and writes keys and signatures in the text form
 * of minisign, and make_package() builds the archive in memory. FakeUpdateServer::publish() ties
 * these together: it signs the bytes, serves them and then offers the version at the check path.
 * Requests are not counted separately but read back from the peer's log.
 */
#include "qv/testing/fake_updates.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "qv/crypto.h"

namespace qv::testing {

Signer::Signer(std::string key_id) : key_id_(std::move(key_id)) {
  // The id is eight raw bytes, not hex text. If no random bytes can be had, a fixed id is used, so
  // the signer still works.
  if (key_id_.empty()) key_id_ = crypto::random_bytes(8).value_or(std::string(8, '\x5a'));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) (void)EVP_PKEY_keygen(ctx, &key_);
  EVP_PKEY_CTX_free(ctx);
  public_key_.resize(32);
  std::size_t len = 32;
  // A failure in any step above ends here with an empty public key, which is how ready() learns of
  // it; the constructor does not throw.
  if (!key_ ||
      EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(public_key_.data()), &len) != 1) {
    public_key_.clear();
  }
}

Signer::~Signer() {
  EVP_PKEY_free(key_);
}
Signer::Signer(Signer&& other) noexcept
    : key_id_(std::move(other.key_id_)), public_key_(std::move(other.public_key_)), key_(other.key_) {
  // Leaves one owner of the key. The destructor of `other` then frees null, which OpenSSL ignores.
  other.key_ = nullptr;
}
Signer& Signer::operator=(Signer&& other) noexcept {
  // Swapping hands the old key to `other`, whose destructor frees it, and makes self-assignment
  // harmless.
  std::swap(key_id_, other.key_id_);
  std::swap(public_key_, other.public_key_);
  std::swap(key_, other.key_);
  return *this;
}

bool Signer::ready() const {
  // Also false when the caller passed a key id that is not eight bytes long.
  return public_key_.size() == 32 && key_id_.size() == 8;
}

std::string Signer::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // Ed25519 takes no separate digest, so none is named, and it signs the message in a single call.
  // The signature is 64 bytes; a failure gives an empty string.
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? sig : std::string();
}

std::string Signer::blake2b(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(),
             nullptr);
  return out;
}

std::string Signer::public_key_text() const {
  // The tool names a key by its id, most significant byte first.
  std::string reversed(key_id_.rbegin(), key_id_.rend());
  std::string hex = crypto::to_hex(reversed);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The second line is the base64 of 42 bytes: the two letters, the 8-byte id in its stored order
  // and the 32-byte key. Only the comment shows the id reversed.
  return "untrusted comment: minisign public key " + hex + "\n" +
         crypto::base64_encode("Ed" + key_id_ + public_key_) + "\n";
}

std::string Signer::public_key_base64() const {
  // Encodes the whole two-line text once more, so the key line inside ends up in base64 twice.
  return crypto::base64_encode(public_key_text());
}

std::string Signer::signature_text(std::string_view data, const SigOptions& o) const {
  // With "ED" the BLAKE2b hash of the data is signed; with any other value the data itself is, and
  // that value is still written in front of the key id.
  std::string sig = sign(o.algorithm == "ED" ? blake2b(data) : std::string(data));
  std::string text = "untrusted comment: signature from minisign secret key\n" +
                     crypto::base64_encode(o.algorithm + (o.key_id.empty() ? key_id_ : o.key_id) + sig) +
                     "\n";
  if (o.trusted_comment) {
    text += "trusted comment: " + *o.trusted_comment + "\n" +
            crypto::base64_encode(sign(sig + *o.trusted_comment)) + "\n";
  }
  return text;
}

std::string Signer::signature_base64(std::string_view data) const {
  return crypto::base64_encode(signature_text(data));
}

std::string Signer::release_signature_base64(std::string_view data, std::string_view version,
                                             std::string_view target, std::string_view arch) const {
  SigOptions options;
  options.trusted_comment = release_comment(version, target, arch);
  return crypto::base64_encode(signature_text(data, options));
}

// For "1.2.0", "linux" and "x86_64" this gives "version:1.2.0 target:linux arch:x86_64". The text
// becomes the trusted comment, so it is covered by a signature.
std::string release_comment(std::string_view version, std::string_view target, std::string_view arch) {
  return "version:" + std::string(version) + " target:" + std::string(target) + " arch:" + std::string(arch);
}

std::string make_package(const std::vector<PackageEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // The callback appends the compressed output to `out`, so `out` has to stay in place until the
  // archive is closed.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const PackageEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // A fixed time keeps the entries independent of the clock.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case PackageEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes in the header, ahead of the data, and has to match what is written after
        // it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case PackageEntry::Kind::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PackageEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case PackageEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // For links `content` holds the path linked to. No data follows the header, since only the
        // file kind writes any.
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == PackageEntry::Kind::file && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes out what is still buffered, including the end of the gzip stream, so `out` is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

FakeUpdateServer::FakeUpdateServer(std::string check_path) : check_path_(std::move(check_path)) {
  // Registers an answer from the start, so a check made before any offer gets "no update" and not
  // a 404.
  no_update();
}

std::string FakeUpdateServer::endpoint_template() const {
  // The placeholders stay in the URL as they are, for the client to fill in. The first path
  // segment is the one checks() looks for.
  return peer_.url("/desktop/{{target}}/{{arch}}/{{current_version}}");
}

std::string FakeUpdateServer::package_url(std::string_view name) const {
  return peer_.url("/packages/" + std::string(name));
}

void FakeUpdateServer::on_check(Reply reply) {
  // Replaces the previous answer, so the last call of no_update(), offer() or on_check() decides
  // what a check gets.
  peer_.route("GET", check_path_, std::move(reply));
}

void FakeUpdateServer::no_update() {
  // An empty type makes the peer leave out the Content-Type header, as fits a reply without a
  // body.
  on_check(Reply{.status = 204, .content_type = ""});
}

void FakeUpdateServer::offer(std::string_view version, std::string_view name, std::string_view signature) {
  nlohmann::json record = {{"version", version},
                           {"url", package_url(name)},
                           {"signature", signature},
                           {"notes", "Correções."},
                           {"pub_date", "2026-12-01T12:00:00Z"}};
  on_check(Reply{.status = 200, .body = record.dump(), .content_type = "application/json"});
}

void FakeUpdateServer::serve_package(std::string_view name, Reply reply) {
  peer_.route("GET", "/packages/" + std::string(name), std::move(reply));
}

void FakeUpdateServer::serve_package(std::string_view name, std::string bytes) {
  serve_package(name, Reply{.status = 200, .body = std::move(bytes), .content_type = "application/gzip"});
}

void FakeUpdateServer::publish(const Signer& signer, std::string_view version, std::string_view name,
                               std::string package, std::string_view target, std::string_view arch) {
  // The signature has to be made before the next line moves the package away.
  const std::string signature = signer.release_signature_base64(package, version, target, arch);
  serve_package(name, std::move(package));
  // Offered last, so a client that sees the new version can already download it.
  offer(version, name, signature);
}

std::vector<RecordedRequest> FakeUpdateServer::checks() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : peer_.requests()) {
    // Goes by the path prefix alone, so checks that matched no route are included. The records are
    // moved out of a copy, which leaves the peer's log as it was.
    if (r.path.rfind("/desktop/", 0) == 0) out.push_back(std::move(r));
  }
  return out;
}

std::size_t FakeUpdateServer::downloads(std::string_view name) const {
  const std::string path = "/packages/" + std::string(name);
  std::size_t n = 0;
  for (const RecordedRequest& r : peer_.requests()) {
    // Counts requests for the package, whatever the answer was. The name is compared as it
    // appeared in the URL, with no decoding.
    if (r.path == path) ++n;
  }
  return n;
}

}  // namespace qv::testing
