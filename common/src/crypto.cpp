/*
 * Parses keys and signatures in minisign's text format, checks data against them, and supplies
 * random bytes, SHA-256, hexadecimal and strict base64. A key or signature that arrives as base64
 * of the whole text is unwrapped first, then split into lines, and its decoded bytes are copied by
 * offset into fixed arrays. The check hashes the data first if the signature asks for it, then
 * tests one or two Ed25519 signatures. Bad input comes back as an error text, while a missing
 * SHA-256 ends the process.
 */
#include "qv/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qv/log.h"

namespace qv::crypto {

namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The buffer starts at the largest digest size and is cut to the length OpenSSL reports, 32 bytes
// for SHA-256 and 64 for BLAKE2b-512. A null md, like a failure in OpenSSL, gives nullopt.
std::optional<std::string> digest(const EVP_MD* md, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int len = 0;
  if (md == nullptr || EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()),
                                  &len, md, nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// OpenSSL's block coders take int lengths; larger inputs go through in pieces that keep the 3:4 ratio.
constexpr std::size_t kEncodeChunk = 3 * (1u << 20);
// A multiple of four, so each piece holds whole groups and the padding, if there is some, lies in
// the last one.
constexpr std::size_t kDecodeChunk = 4 * (1u << 20);

// Value of a base64 character in the chosen alphabet, or -1.
int base64_value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Checks the text strictly, then lets OpenSSL decode it. OpenSSL's own decoder skips white space and does not
// care where padding sits, so only canonical text may reach it.
Result<std::string> decode(std::string_view text, bool url) {
  const char* what = url ? "base64url: " : "base64: ";
  // One final line break is allowed. The two-byte form is tested first, because removing just the
  // \n would leave a \r to be refused as an invalid character.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return fail(std::string(what) + "bad padding");
  // Plain base64 must be padded, while base64url may leave the padding out: "QQ" passes there, but
  // plain base64 needs "QQ==". Base64url text that does have padding must have the right amount.
  if ((!url || pad > 0) && text.size() % 4 != 0) {
    return fail(std::string(what) + "length is not a multiple of four");
  }
  std::string_view body = text.substr(0, text.size() - pad);
  std::size_t rem = body.size() % 4;
  if (rem == 1) return fail(std::string(what) + "truncated text");

  std::string normal;
  normal.reserve(body.size() + 3);
  int last = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    last = base64_value(c, url);
    if (last < 0) {
      if (c == '=') return fail(std::string(what) + "padding before the end");
      return fail(std::string(what) + "invalid character at byte " + std::to_string(i));
    }
    normal.push_back(url ? (c == '-' ? '+' : c == '_' ? '/' : c) : c);
  }
  // The bits after the last whole byte must be zero, so each byte string has exactly one encoding.
  if ((rem == 2 && (last & 0x0F) != 0) || (rem == 3 && (last & 0x03) != 0)) {
    // For example "QR" is refused, since R is 17 and its low four bits are 1, while "QQ" ends in
    // 16 and decodes to the single byte "A".
    return fail(std::string(what) + "non-zero bits after the last byte");
  }
  normal.append((4 - rem) % 4, '=');

  std::string out;
  out.reserve(normal.size() / 4 * 3);
  std::string buf;
  for (std::size_t at = 0; at < normal.size(); at += kDecodeChunk) {
    std::string_view piece = std::string_view(normal).substr(at, kDecodeChunk);
    buf.resize(piece.size() / 4 * 3);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()), bytes_of(piece),
                            static_cast<int>(piece.size()));
    if (n < 0) {
      ERR_clear_error();
      return fail(std::string(what) + "could not decode");
    }
    // For "QQ==" n is 3, two of them zero bytes from the padding, which the resize below cuts off:
    // 2 * 3 / 4 leaves 1.
    out.append(buf, 0, static_cast<std::size_t>(n));
  }
  // EVP_DecodeBlock writes a zero byte for every '=' of the last group.
  out.resize(body.size() * 3 / 4);
  return out;
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    // These bounds apply to the second byte of a sequence; later bytes may be anything from 0x80
    // to 0xBF. Four special first bytes narrow them below.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Below 0xA0 the character would be under U+0800 and fit in two bytes.
      if (c == 0xE0) lo = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate.
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // Below 0x90 the character would be under U+10000 and fit in three bytes.
      if (c == 0xF0) lo = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point.
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Left over are misplaced continuation bytes (80 to BF), C0 and C1, which could only begin
      // overlong forms, and F5 to FF, which lie beyond U+10FFFF.
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

// Splits a small text file into lines ("\n" or "\r\n"; a final line break is optional) after checking that it
// is UTF-8 text without control characters other than tabs.
Result<std::vector<std::string_view>> text_lines(std::string_view text, std::size_t max_size,
                                                 const char* what) {
  if (text.size() > max_size) return fail(std::string(what) + "text too long");
  if (!valid_utf8(text)) return fail(std::string(what) + "text is not valid UTF-8");
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // A \r counts as part of a line end just when \n follows, so a lone one is refused, also as
    // the last byte.
    bool line_end = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) {
      return fail(std::string(what) + "control character at byte " + std::to_string(i));
    }
  }
  // Otherwise a final line break would add an empty line and upset the callers' line counts. Just
  // one is removed, so "a\n\n" still gives two lines.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // The views point into the caller's text, which must outlive them. Empty text gives one empty
  // line, so the list has at least one element.
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Minisign allows 1024 bytes of untrusted and 8192 of trusted comment; leave room for the rest.
constexpr std::size_t kMaxKeyText = 2048;
constexpr std::size_t kMaxSignatureText = 12288;

// Copies exactly N bytes without looking at the length of from, so callers check the decoded size
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

std::string_view view_of(const auto& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// How minisign prints key ids: the little-endian 64-bit number in upper-case hexadecimal.
std::string key_id_text(const KeyId& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Starts at the last byte, the most significant one: the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out.push_back(digits[*it >> 4]);
    out.push_back(digits[*it & 0x0F]);
  }
  return out;
}

Result<std::string> decode_wrapped(std::string_view base64_text, std::size_t max_text, const char* what) {
  // The limit is the base64 length of max_text bytes, in whole groups, plus two for a final \r\n:
  // 2048 gives 683 * 4 + 2 = 2734.
  if (base64_text.size() > (max_text + 2) / 3 * 4 + 2) return fail(std::string(what) + "text too long");
  auto text = base64_decode(base64_text);
  if (!text) return fail(std::string(what) + "outer " + text.error());
  return std::move(text).value();
}

}  // namespace

Result<std::string> random_bytes(std::size_t n) {
  // Straight from the kernel: OpenSSL's generator would load and seed its providers first, megabytes of
  // memory the app would carry from start-up just for its invoke keys.
  std::string out(n, '\0');
  for (std::size_t at = 0; at < n;) {
    // The kernel may hand over fewer bytes than asked for, so the loop carries on behind those
    // already filled. With flags 0 the call waits until the kernel's generator is seeded.
    const ssize_t got = ::getrandom(out.data() + at, n - at, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("random: the secure random generator failed");
    }
    at += static_cast<std::size_t>(got);
  }
  return out;
}

std::string sha256(std::string_view data) {
  auto d = digest(EVP_sha256(), data);
  if (!d) {
    // Only a broken OpenSSL installation gets here; there is no sensible value to go on with.
    log_line("crypto", "SHA-256 is not available");
    std::abort();
  }
  return *d;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned char, because a plain char of 0x80 or more can be negative, and the shift
  // would then index outside the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::string buf;
  // Full pieces are a multiple of three bytes and get no padding, so the joined text equals a
  // single encoding of the whole input.
  for (std::size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
    std::string_view piece = bytes.substr(at, kEncodeChunk);
    buf.resize((piece.size() + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a NUL
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()), bytes_of(piece),
                            static_cast<int>(piece.size()));
    out.append(buf, 0, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  return decode(text, false);
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  return decode(text, true);
}

bool ed25519_verify(std::string_view public_key32, std::string_view message, std::string_view signature64) {
  if (public_key32.size() != 32 || signature64.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key32), public_key32.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so the digest is NULL and the whole message goes in one call.
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), bytes_of(signature64), signature64.size(), bytes_of(message),
                             message.size()) == 1;
  // A failed check leaves entries on the thread's error queue; they must not leak into unrelated calls.
  ERR_clear_error();
  return ok;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const char* what = "public key: ";
  auto lines = text_lines(text, kMaxKeyText, what);
  if (!lines) return fail(std::move(lines).error());
  if (lines->size() != 2) return fail("public key: expected two lines");
  if (!(*lines)[0].starts_with(kUntrusted)) return fail("public key: first line is not an untrusted comment");
  auto raw = base64_decode((*lines)[1]);
  if (!raw) return fail(what + raw.error());
  // Two bytes of algorithm, eight of key id and 32 of key, 42 in all; the offsets below rely on
  // this check.
  if (raw->size() != 2 + 8 + 32) return fail("public key: wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return fail("public key: unsupported algorithm");
  PublicKey key{};
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// The unwrapped text lives just until this returns, which is enough because parse_public_key
// copies what it keeps.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  auto text = decode_wrapped(base64_text, kMaxKeyText, "public key: ");
  if (!text) return fail(std::move(text).error());
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
  const char* what = "signature: ";
  auto lines = text_lines(text, kMaxSignatureText, what);
  if (!lines) return fail(std::move(lines).error());
  if (lines->size() != 2 && lines->size() != 4) return fail("signature: expected two or four lines");
  const auto& l = *lines;
  if (!l[0].starts_with(kUntrusted)) return fail("signature: first line is not an untrusted comment");
  auto raw = base64_decode(l[1]);
  if (!raw) return fail(what + raw.error());
  if (raw->size() != 2 + 8 + 64) return fail("signature: wrong length");

  Signature sig;
  // The case of the second letter decides what was signed: "Ed" the data itself, "ED" its
  // BLAKE2b-512 digest.
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = SignatureAlgorithm::ed25519;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = SignatureAlgorithm::ed25519_prehashed;
  } else {
    return fail("signature: unsupported algorithm");
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.untrusted_comment = std::string(l[0].substr(kUntrusted.size()));

  if (l.size() == 4) {
    if (!l[2].starts_with(kTrusted)) return fail("signature: third line is not a trusted comment");
    auto global = base64_decode(l[3]);
    if (!global) return fail(std::string("signature: trusted comment ") + global.error());
    if (global->size() != 64) return fail("signature: wrong length of the trusted comment signature");
    // Set even when the comment is empty; its presence is what makes verify check
    // global_signature.
    sig.trusted_comment = std::string(l[2].substr(kTrusted.size()));
    copy_into(sig.global_signature, *global);
  }
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view base64_text) {
  auto text = decode_wrapped(base64_text, kMaxSignatureText, "signature: ");
  if (!text) return fail(std::move(text).error());
  return parse_signature(*text);
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // A different key id fails here with both ids named, rather than later as a mere mismatch.
  if (signature.key_id != key.key_id) {
    return fail("signature was made with key " + key_id_text(signature.key_id) +
                ", not with the expected key " + key_id_text(key.key_id));
  }
  // Declared outside the block because signed_bytes points into it until the check is done.
  std::optional<std::string> prehash;
  if (signature.algorithm == SignatureAlgorithm::ed25519_prehashed) {
    prehash = digest(EVP_blake2b512(), data);
    if (!prehash) return fail("signature: BLAKE2b-512 is not available");
  }
  std::string_view signed_bytes = prehash ? std::string_view(*prehash) : data;
  if (!ed25519_verify(view_of(key.key), signed_bytes, view_of(signature.signature))) {
    return fail("signature does not match the data");
  }
  if (signature.trusted_comment) {
    // The second signature covers the 64 bytes of the first followed by the comment text without
    // its prefix, so a comment moved over from another signature fails.
    std::string global(view_of(signature.signature));
    global += *signature.trusted_comment;
    if (!ed25519_verify(view_of(key.key), global, view_of(signature.global_signature))) {
      return fail("signature of the trusted comment does not match");
    }
  }
  return {};
}

}  // namespace qv::crypto
