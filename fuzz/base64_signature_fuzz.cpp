// base64 (standard and URL-safe) and the signature and public-key texts of update packages: encoding
// round-trips, whatever decodes re-encodes to a text that decodes the same, and a parsed signature or key
// text survives its base64 form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "qv/crypto.h"

namespace crypto = qv::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(crypto::base64_decode(crypto::base64_encode(input)).value_or("\x01") == input);
  FUZZ_CHECK(crypto::base64url_decode(crypto::base64url_encode(input)).value_or("\x01") == input);
  if (auto bytes = crypto::base64_decode(input)) {
    FUZZ_CHECK(crypto::base64_decode(crypto::base64_encode(*bytes)).value_or("\x01") == *bytes);
  }
  if (auto bytes = crypto::base64url_decode(input)) {
    FUZZ_CHECK(crypto::base64url_decode(crypto::base64url_encode(*bytes)).value_or("\x01") == *bytes);
  }

  auto signature = crypto::parse_signature(input);
  if (signature) {
    auto again = crypto::parse_signature_base64(crypto::base64_encode(input));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->key_id == signature->key_id && again->signature == signature->signature &&
               again->algorithm == signature->algorithm &&
               again->trusted_comment == signature->trusted_comment);
  }
  auto key = crypto::parse_public_key(input);
  if (key) {
    auto again = crypto::parse_public_key_base64(crypto::base64_encode(input));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->key_id == key->key_id && again->key == key->key);
    // A key and a signature read from outside text meet in verify(), which must refuse, not crash.
    if (signature) (void)crypto::verify(*key, *signature, input);
  }
  (void)crypto::parse_signature_base64(input);
  (void)crypto::parse_public_key_base64(input);
  return 0;
}
