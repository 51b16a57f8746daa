/*
 * Checks hashing, base64, random bytes and Ed25519 against fixed answers, then the minisign key
 * and signature formats built on them. The minisign tests share a fixture whose signer makes a key
 * and writes texts that the parsers read back. Each negative case changes one thing in a text that
 * is otherwise accepted, and where an error text is compared, it shows that the intended check
 * refused it. Parsing and verifying are separate steps, which the fixture joins into one result.
 */
#include "qv/crypto.h"
#include "qv/testing/fake_updates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::crypto {
namespace {

// Turns each pair of digits into one byte. An odd last digit would be dropped, which is why the
// callers assert the resulting lengths.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(CryptoSha256, MatchesKnownAnswers) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The 56-byte message is the case where padding spills over: SHA-256 adds at least 9 bytes, and
  // 56 + 9 exceeds the 64-byte block. The single NUL has an explicit length so that it is hashed
  // as one byte and not as empty input.
  const std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) {
    std::string d = sha256(c.input);
    EXPECT_EQ(d.size(), 32u);
    EXPECT_EQ(to_hex(d), c.digest) << "input of " << c.input.size() << " bytes";
  }
  // Covers leading zeros, which must keep two digits per byte, and bytes above 0x7f, which must
  // not be sign-extended.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(CryptoBase64, EncodesAndDecodesTheRfc4648Vectors) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The lengths 0 to 6 go through each remainder modulo 3, and so through two, one and no padding
  // characters.
  const std::vector<Case> cases{
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Bytes whose encoding uses the two characters that differ between the alphabets.
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    auto d = base64_decode(c.standard);
    ASSERT_TRUE(d.ok()) << c.standard << ": " << d.error();
    EXPECT_EQ(*d, c.bytes);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error();
    EXPECT_EQ(*u, c.bytes);
    // Padded URL-safe text is read too.
    std::string padded = c.url + std::string((4 - c.url.size() % 4) % 4, '=');
    // "Zg" has 2 characters and gets (4 - 2) % 4 = 2 signs. For "Zm9v" the inner result is 4,
    // which the outer modulo turns into 0.
    auto p = base64url_decode(padded);
    ASSERT_TRUE(p.ok()) << padded << ": " << p.error();
    EXPECT_EQ(*p, c.bytes);
  }
}

TEST(CryptoBase64, StrictDecoderAcceptsOnlyOneTrailingLineBreak) {
  struct Case {
    std::string text;
    bool ok;
  };
  // One "\n" or "\r\n" at the very end is tolerated, as text files end that way. A lone "\r", a
  // second break, or a blank or NUL anywhere is refused, and both alphabets follow the same rule.
  const std::vector<Case> cases{
      {"Zm9v\n", true},
      {"Zm9v\r\n", true},
      {"Zg==\n", true},
      {"Zm9v\n\n", false},
      {"Zm9v\r", false},
      {"Zm9v YmFy", false},
      {"Zm9v\nYmFy", false},
      {" Zm9v", false},
      {"Zm9v ", false},
      {"\tZm9v", false},
      {std::string("Zm9v\0", 5), false},
      {std::string("Zm\0v", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text).ok(), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(base64url_decode(c.text).ok(), c.ok) << '"' << c.text << '"';
  }
  EXPECT_EQ(*base64_decode("Zm9v\r\n"), "foo");
}

TEST(CryptoBase64, RejectsMalformedText) {
  struct Case {
    std::string text;
    bool url;
    std::string error;
  };
  // "Zh==" decodes to one byte, so the low four bits of its second character are spare: "g" is 32
  // (100000) and leaves them zero, "h" is 33 (100001) and does not. Accepting it would give one
  // byte string several spellings. In "Zm9=" two bits are spare, and "9" is 61 (111101). A single
  // leftover character, as in "Z", holds 6 bits and cannot make a byte.
  const std::vector<Case> cases{
      {"Zg=", false, "multiple of four"},
      {"Zg", false, "multiple of four"},
      {"Zm9vY", false, "multiple of four"},
      {"Z===", false, "bad padding"},
      {"Zm9vYg===", false, "bad padding"},
      {"Zm=v", false, "padding before the end"},
      {"Zg==Zg==", false, "padding before the end"},
      {"Zh==", false, "non-zero bits"},
      {"Zm9=", false, "non-zero bits"},
      {"-_8=", false, "invalid character"},
      {"Zm9v!A==", false, "invalid character"},
      {"Zm9v\xc3\xa9"
       "A=",
       false, "invalid character"},
      {"+/8", true, "invalid character"},
      {"Z", true, "truncated"},
      {"Zm9vY", true, "truncated"},
      {"Zg=", true, "multiple of four"},
      {"Zh", true, "non-zero bits"},
  };
  for (const auto& c : cases) {
    // The same fault can be named differently by the two decoders: "Zg" is a length error in the
    // standard form and valid in the URL-safe one, where padding is optional.
    auto r = c.url ? base64url_decode(c.text) : base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
  }
}

TEST(CryptoBase64, RoundTripsInputsLargerThanOneOpenSslBlock) {
  // The coders hand OpenSSL pieces of a few MiB; these sizes cross the piece boundaries.
  for (std::size_t n : {std::size_t{3} << 20, (std::size_t{3} << 20) + 1, (std::size_t{4} << 20) + 2}) {
    auto bytes = random_bytes(n);
    ASSERT_TRUE(bytes.ok());
    std::string text = base64_encode(*bytes);
    // Every started group of 3 bytes takes 4 characters: 3 MiB gives 4194304, and one byte more
    // gives 4194308. Padding placed at an inner piece boundary would break this length or the
    // decoding.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of random bytes.
    EXPECT_TRUE(*back == *bytes) << n;
    auto url_back = base64url_decode(base64url_encode(*bytes));
    ASSERT_TRUE(url_back.ok()) << url_back.error();
    EXPECT_TRUE(*url_back == *bytes) << n;
  }
}

TEST(CryptoRandomBytes, GivesTheAskedLengthAndFreshBytes) {
  for (std::size_t n : {0, 1, 32, 1000}) {
    auto r = random_bytes(n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), n);
  }
  // Two equal draws of 32 bytes are too unlikely to happen by chance.
  EXPECT_NE(*random_bytes(32), *random_bytes(32));
}

TEST(CryptoEd25519, VerifiesTheRfc8032FirstTestVector) {
  const std::string key = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
      "f059"
      "5bbe24655141438e7a100b");
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(sig.size(), 64u);
  // This vector signs the empty message, so the empty data is the genuine input and not a missing
  // one.
  EXPECT_TRUE(ed25519_verify(key, "", sig));
  // One NUL byte is a different message from none; code that measured the data as a C string would
  // accept it.
  EXPECT_FALSE(ed25519_verify(key, std::string(1, '\0'), sig));
  std::string bad_sig = sig;
  bad_sig[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(key, "", bad_sig));
  std::string bad_key = key;
  bad_key[0] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(bad_key, "", sig));
  // Lengths one off must be refused before the bytes are used: a 31-byte key, then signatures of
  // 63 and 65 bytes.
  EXPECT_FALSE(ed25519_verify(key.substr(0, 31), "", sig));
  EXPECT_FALSE(ed25519_verify(key, "", sig.substr(0, 63)));
  EXPECT_FALSE(ed25519_verify(key, "", sig + '\0'));
}

// A signing key made for the test, and the minisign texts built from it the way the signing tool writes them.
using qv::testing::Signer;

class CryptoMinisignTest : public ::testing::Test {
 protected:
  Signer signer{"\x01\x02\x03\x04\xa5\xb6\xc7\xd8"};
  // The length of 35 keeps the NUL byte inside the literal. The data thus holds a NUL, a byte that
  // is not valid UTF-8, and a longer run after them.
  const std::string data =
      std::string("package bytes \x00\xff of the new version", 35) + std::string(5000, 'x');

  void SetUp() override { ASSERT_TRUE(signer.ready()); }

  // ASSERT macros need a void function, so a failed parse is recorded with EXPECT and a default
  // key is returned to let the test finish.
  PublicKey key() {
    auto k = parse_public_key(signer.public_key_text());
    EXPECT_TRUE(k.ok()) << k.error();
    return k.value_or(PublicKey{});
  }

  // Gives the parser's error or the verifier's through one Status, so a table can list both kinds
  // of failure.
  Status check(const std::string& signature_text, std::string_view signed_data) {
    auto sig = parse_signature(signature_text);
    if (!sig) return fail(sig.error());
    return verify(key(), *sig, signed_data);
  }
};

TEST_F(CryptoMinisignTest, ReadsThePublicKeyInBothForms) {
  auto k = parse_public_key(signer.public_key_text());
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(std::string(k->key_id.begin(), k->key_id.end()), signer.key_id());
  // The configuration stores the base64 of the whole two-line text: 152 characters.
  std::string stored = base64_encode(signer.public_key_text());
  EXPECT_EQ(stored.size(), 152u);
  auto from_config = parse_public_key_base64(stored);
  ASSERT_TRUE(from_config.ok()) << from_config.error();
  // Both routes must yield the same key and id, since the stored form is only a base64 wrapping of
  // the same text.
  EXPECT_EQ(from_config->key, k->key);
  EXPECT_EQ(from_config->key_id, k->key_id);
}

TEST_F(CryptoMinisignTest, AcceptsGenuineSignatures) {
  struct Case {
    const char* name;
    Signer::SigOptions options;
  };
  // Unset options keep the signer's defaults, which are the prehashed form with a trusted comment.
  // Leaving the comment out and giving an empty one are separate cases.
  const std::vector<Case> cases{
      {"prehashed with trusted comment", {}},
      {"plain with trusted comment", {.algorithm = "Ed"}},
      {"prehashed without trusted comment", {.trusted_comment = std::nullopt}},
      {"plain without trusted comment", {.algorithm = "Ed", .trusted_comment = std::nullopt}},
      {"empty trusted comment", {.trusted_comment = ""}},
      {"non-ASCII trusted comment", {.trusted_comment = "versão 0.3.6 — atualização"}},
  };
  for (const auto& c : cases) {
    std::string text = signer.signature_text(data, c.options);
    Status s = check(text, data);
    EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    auto wrapped = parse_signature_base64(base64_encode(text));
    ASSERT_TRUE(wrapped.ok()) << c.name << ": " << wrapped.error();
    EXPECT_TRUE(verify(key(), *wrapped, data).ok()) << c.name;
    // Compares optionals: an absent comment must stay absent and an empty one must come back as an
    // empty string.
    EXPECT_EQ(wrapped->trusted_comment, c.options.trusted_comment) << c.name;
  }
  // Line breaks written on another system, and no break after the last line.
  std::string crlf;
  // Puts "\r" before each "\n", which changes every line ending and nothing else.
  for (char ch : signer.signature_text(data, {})) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_TRUE(check(crlf, data).ok());
  std::string no_final = signer.signature_text(data, {});
  no_final.pop_back();
  EXPECT_TRUE(check(no_final, data).ok());
}

TEST_F(CryptoMinisignTest, RejectsTamperedDataSignaturesAndComments) {
  std::string good = signer.signature_text(data, {});
  ASSERT_TRUE(check(good, data).ok());

  std::string flipped_data = data;
  flipped_data[7] ^= 0x10;
  std::string truncated_data = data.substr(0, data.size() - 1);

  // Flip one bit of the signature itself inside the second line.
  auto raw = *base64_decode(good.substr(good.find('\n') + 1, 100));
  // The decoded line holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes. Skipping the
  // first 10 lands on byte 20 of the signature, so the algorithm and id still match. The total of
  // 74 bytes encodes to the 100 characters replaced below.
  raw[2 + 8 + 20] ^= 0x01;
  std::string flipped_sig = good;
  flipped_sig.replace(good.find('\n') + 1, 100, base64_encode(raw));

  std::string tampered_comment = good;
  // The replacement has the same length, so the line stays well formed and only the signature over
  // the comment can reveal the change.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");

  std::string untrusted_changed = good;
  // The first line is not covered by any signature, so changing it must not matter.
  untrusted_changed.replace(0, untrusted_changed.find('\n'), "untrusted comment: anything at all");

  Signer other("\x09\x09\x09\x09\x09\x09\x09\x09");
  ASSERT_TRUE(other.ready());
  // Claims our key id but is signed by another key: it passes the id comparison and has to fail on
  // the signature itself.
  std::string other_key_same_id = other.signature_text(data, {.key_id = signer.key_id()});

  struct Case {
    const char* name;
    std::string text;
    std::string data;
    std::string error;  // empty: must succeed
  };
  // Key ids appear in errors as hex with the bytes in reverse order: 01 02 03 04 A5 B6 C7 D9 is
  // shown as D9C7B6A504030201.
  const std::vector<Case> cases{
      {"untrusted comment is free", untrusted_changed, data, ""},
      {"flipped data bit", good, flipped_data, "does not match the data"},
      {"truncated data", good, truncated_data, "does not match the data"},
      {"flipped plain-signature data bit", signer.signature_text(data, {.algorithm = "Ed"}), flipped_data,
       "does not match the data"},
      {"flipped signature bit", flipped_sig, data, "does not match the data"},
      {"trusted comment changed", tampered_comment, data, "trusted comment"},
      {"another key id", signer.signature_text(data, {.key_id = "\x01\x02\x03\x04\xa5\xb6\xc7\xd9"}), data,
       "D9C7B6A504030201"},
      {"another key with our id", other_key_same_id, data, "does not match the data"},
      {"another key's signature", other.signature_text(data, {}), data, "0909090909090909"},
  };
  for (const auto& c : cases) {
    Status s = check(c.text, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_NE(s.error().find(c.error), std::string::npos) << c.name << ": " << s.error();
    }
  }
}

TEST_F(CryptoMinisignTest, AlgorithmMustMatchWhatWasSigned) {
  // A signature over the digest labelled as plain, and the other way round: both must fail, whatever bytes
  // the label claims.
  std::string sig_of_digest = signer.sign(Signer::blake2b(data));
  std::string sig_of_data = signer.sign(data);
  // Builds the two-line form without a trusted comment, so the label and the signature can be
  // paired freely.
  auto text = [&](const std::string& alg, const std::string& sig) {
    return "untrusted comment: c\n" + base64_encode(alg + signer.key_id() + sig) + "\n";
  };
  EXPECT_TRUE(check(text("ED", sig_of_digest), data).ok());
  EXPECT_TRUE(check(text("Ed", sig_of_data), data).ok());
  EXPECT_FALSE(check(text("Ed", sig_of_digest), data).ok());
  EXPECT_FALSE(check(text("ED", sig_of_data), data).ok());
  // An unknown label is refused while parsing, before any key or data is involved.
  auto other = parse_signature(text("Ex", sig_of_data));
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().find("unsupported algorithm"), std::string::npos);
}

TEST_F(CryptoMinisignTest, RejectsMalformedKeyTexts) {
  const std::string good = signer.public_key_text();
  // The key line has 56 characters for 42 bytes: 2 of algorithm, 8 of key id and 32 of key.
  const std::string line2 = good.substr(good.find('\n') + 1, 56);
  const std::string raw = *base64_decode(line2);
  auto with_line2 = [&](const std::string& l2) { return "untrusted comment: k\n" + l2 + "\n"; };

  struct Case {
    const char* name;
    std::string text;
  };
  // The size cases stay valid base64 so that the decoded length is what fails: 52 characters give
  // 39 bytes, and 41 bytes still encode to 56 characters, like a good key. The UTF-8 cases cover a
  // bad continuation byte, "/" spelled in two bytes (C0 AF), the surrogate U+D800 (ED A0 80) and a
  // sequence cut short.
  const std::vector<Case> cases{
      {"empty", ""},
      {"comment only", "untrusted comment: k\n"},
      {"key line only", line2 + "\n"},
      {"three lines", good + "untrusted comment: again\n"},
      {"blank line between", "untrusted comment: k\n\n" + line2 + "\n"},
      {"two final line breaks", good + "\n"},
      {"no comment prefix", "comment: k\n" + line2 + "\n"},
      {"prefix without blank", "untrusted comment:k\n" + line2 + "\n"},
      {"truncated key line", with_line2(line2.substr(0, 52))},
      {"short key", with_line2(base64_encode(raw.substr(0, 41)))},
      {"oversized key", with_line2(base64_encode(raw + "x"))},
      {"wrong algorithm", with_line2(base64_encode("ED" + raw.substr(2)))},
      {"garbage", "\x8f\x12garbage\xff\xfe"},
      {"base64 with a blank", with_line2(line2.substr(0, 20) + " " + line2.substr(20))},
      {"NUL in comment", std::string("untrusted comment: a\0b\n", 23) + line2 + "\n"},
      {"NUL after the text", good + std::string(1, '\0')},
      {"escape in comment", "untrusted comment: \x1b[31m\n" + line2 + "\n"},
      {"invalid UTF-8 in comment", "untrusted comment: \xc3\x28\n" + line2 + "\n"},
      {"overlong UTF-8 in comment", "untrusted comment: \xc0\xaf\n" + line2 + "\n"},
      {"UTF-8 surrogate in comment", "untrusted comment: \xed\xa0\x80\n" + line2 + "\n"},
      {"truncated UTF-8 at the end", good + "\xe2\x82"},
      {"huge comment", "untrusted comment: " + std::string(100000, 'a') + "\n" + line2 + "\n"},
  };
  for (const auto& c : cases) {
    auto k = parse_public_key(c.text);
    EXPECT_FALSE(k.ok()) << c.name;
    // Wrapping must not loosen the rules: the same bad text in valid base64 is refused as well.
    EXPECT_FALSE(parse_public_key_base64(base64_encode(c.text)).ok()) << c.name;
  }
  // The stored form must itself be strict base64 of the text.
  std::string stored = base64_encode(good);
  // 148 is a multiple of four, so the cut text still decodes and it is the shortened key text that
  // gets refused.
  EXPECT_FALSE(parse_public_key_base64(stored.substr(0, 148)).ok());
  EXPECT_FALSE(parse_public_key_base64(stored + "AAAA").ok());
  EXPECT_FALSE(parse_public_key_base64(good).ok());
  // The one trailing line break that the strict decoder allows is allowed here too.
  EXPECT_TRUE(parse_public_key_base64(stored + "\n").ok());
}

TEST_F(CryptoMinisignTest, RejectsMalformedSignatureTexts) {
  const std::string good = signer.signature_text(data, {});
  std::vector<std::string> lines;
  // Splits at line breaks without keeping them. It needs a text that ends in a break, as the
  // signer's does; otherwise the last find would give npos and the loop would not end.
  for (std::size_t at = 0; at < good.size();) {
    std::size_t nl = good.find('\n', at);
    lines.push_back(good.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  // Ends every line with a break, so a case differs from a good text only in the lines it names.
  auto join = [](std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  };
  const std::string raw = *base64_decode(lines[1]);

  struct Case {
    const char* name;
    std::string text;
  };
  // Signature lines of 73, 74 and 75 bytes all encode to 100 characters, so only the decoded size
  // tells the short and oversized ones apart. The fourth line has 88 characters for 64 bytes;
  // cutting it to 84 leaves valid base64 for 63. Two lines or four are accepted, so three and five
  // must fail.
  const std::vector<Case> cases{
      {"empty", ""},
      {"one line", join({lines[0]})},
      {"trusted comment without its signature", join({lines[0], lines[1], lines[2]})},
      {"five lines", good + "x\n"},
      {"no untrusted prefix", join({"comment", lines[1], lines[2], lines[3]})},
      {"trusted line without prefix", join({lines[0], lines[1], "timestamp:1", lines[3]})},
      {"lines swapped", join({lines[2], lines[3], lines[0], lines[1]})},
      {"truncated signature", join({lines[0], base64_encode(raw.substr(0, 73))})},
      {"oversized signature", join({lines[0], base64_encode(raw + "x")})},
      {"short global signature", join({lines[0], lines[1], lines[2], lines[3].substr(0, 84)})},
      {"unsupported algorithm", join({lines[0], base64_encode("eD" + raw.substr(2))})},
      {"garbage", "\xff\xfe\xfd garbage"},
      {"NUL in trusted comment",
       join({lines[0], lines[1], std::string("trusted comment: a\0b", 20), lines[3]})},
      {"invalid UTF-8 in trusted comment",
       join({lines[0], lines[1], "trusted comment: \xe2\x28\xa1", lines[3]})},
      {"bare carriage return", join({lines[0] + "\r" + lines[1]})},
      {"huge trusted comment",
       join({lines[0], lines[1], "trusted comment: " + std::string(20000, 'c'), lines[3]})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_signature(c.text).ok()) << c.name;
    EXPECT_FALSE(parse_signature_base64(base64_encode(c.text)).ok()) << c.name;
  }
  EXPECT_FALSE(parse_signature_base64("not base64!").ok());
}

}  // namespace
}  // namespace qv::crypto
