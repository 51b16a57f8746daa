// Secure random bytes from the kernel; SHA-256, base64 and Ed25519 signature checks over OpenSSL 3, plus the
// two-line public-key and signature texts with which downloaded updates are signed (the minisign format).
//
// Byte strings travel as std::string / std::string_view holding raw bytes. Nothing here throws; errors are
// English texts meant for logs and never contain key material beyond public key ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv::crypto {

// `n` bytes from the operating system's secure generator; an error when it cannot deliver.
Result<std::string> random_bytes(std::size_t n);

// The 32 raw bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);

// Standard alphabet with '=' padding, on one line.
std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of four, padding only at the end, and unused bits of
// the last character zero. One trailing "\n" (or "\r\n") is allowed; any other white space is an error.
Result<std::string> base64_decode(std::string_view text);

// URL-safe alphabet ('-' and '_'), without padding.
std::string base64url_encode(std::string_view bytes);
// URL-safe alphabet, with or without '=' padding (when present it must be complete); otherwise as strict as
// base64_decode.
Result<std::string> base64url_decode(std::string_view text);

// True when `signature64` is a valid Ed25519 signature (RFC 8032) of `message` by `public_key32`. Wrong
// lengths give false.
bool ed25519_verify(std::string_view public_key32, std::string_view message, std::string_view signature64);

using KeyId = std::array<std::uint8_t, 8>;

// A verification key as its text's second line carries it: algorithm "Ed", key id, Ed25519 key.
struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, 32> key;
};

enum class SignatureAlgorithm {
  ed25519,            // "Ed": signs the data itself
  ed25519_prehashed,  // "ED": signs the BLAKE2b-512 digest of the data
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::ed25519_prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  // Text after "untrusted comment: "; not covered by any signature.
  std::string untrusted_comment;
  // Text after "trusted comment: " and the signature over (signature + that text), when the text has them.
  std::optional<std::string> trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads "untrusted comment: ...\n" followed by the base64 of "Ed" + key id + key. Lines may end in "\n" or
// "\r\n"; a final line break is optional. The text must be UTF-8 without control characters.
Result<PublicKey> parse_public_key(std::string_view text);
// The same, given the base64 of that text (how the configuration stores the key).
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

// Reads "untrusted comment: ...\n" + base64 of (algorithm + key id + signature), optionally followed by
// "trusted comment: ...\n" + base64 of the global signature.
Result<Signature> parse_signature(std::string_view text);
// The same, given the base64 of that text (how update servers hand signatures out).
Result<Signature> parse_signature_base64(std::string_view base64_text);

// Checks that `signature` was made by `key` over `data`: the key ids match, the signature holds for the
// algorithm it names, and the trusted comment, when present, is signed too.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace qv::crypto
