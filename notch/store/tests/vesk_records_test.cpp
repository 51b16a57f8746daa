/*
 * Checks the record types and the small helpers around them, largely by running tables of input
 * and expected value through one function at a time. The tables lean on borders: wrong case, stray
 * blanks, empty strings, malformed UTF-8 and characters of several bytes. The tests share no
 * state, so they can run in any order, and a failing row prints its input to tell it from its
 * neighbours.
 */
#include "vesk_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "text_util.h"
#include "vesk_store.h"

namespace qv::notch {
namespace {

// No trimming and no case folding: "dono " and "Dono" give nullopt instead of falling back to some
// role.
TEST(VeskRecords, RoleFromRawMatchesExactly) {
  struct Row {
    std::string raw;
    std::optional<Role> want;
  };
  const Row rows[] = {
      {"dono", Role::dono},       {"pessoa", Role::pessoa}, {"Dono", std::nullopt},
      {"PESSOA", std::nullopt},   {" dono", std::nullopt},  {"dono ", std::nullopt},
      {"pessoa\n", std::nullopt}, {"", std::nullopt},       {"admin", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(role_from_raw(r.raw), r.want) << '"' << r.raw << '"';
  EXPECT_EQ(raw_value(Role::dono), "dono");
  EXPECT_EQ(raw_value(Role::pessoa), "pessoa");
  EXPECT_EQ(api_prefix(Role::dono), "/admin/api");
  EXPECT_EQ(api_prefix(Role::pessoa), "/member/api");
  EXPECT_EQ(web_prefix(Role::dono), "/admin");
  // Empty is the real value here: this role has an API prefix but no web prefix.
  EXPECT_EQ(web_prefix(Role::pessoa), "");
}

// Equality has to notice a change in content under an unchanged id, so each pair differs in one
// respect: the text, the date or the order of the files.
TEST(VeskRecords, EqualityCoversEveryFieldWhileIdentityStaysTheId) {
  Line a{"l1", true, "oi", {}};
  Line b{"l1", true, "olá", {}};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id, b.id);

  Conversation c1{"c1", "T", "", false, 0, Date(std::chrono::duration<double>(10))};
  Conversation c2 = c1;
  c2.updated_at = Date(std::chrono::duration<double>(11));
  EXPECT_NE(c1, c2);

  FileRef f1{"a.png", ""};
  FileRef f2{"a.png", ""};
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(std::hash<FileRef>{}(f1), std::hash<FileRef>{}(f2));
  // Four values go in and three remain, as f1 and f2 are equal. The last one swaps name and type
  // and must stay distinct from f1.
  std::unordered_set<FileRef> set{f1, f2, FileRef{"a.png", "image/png"}, FileRef{"", "a.png"}};
  EXPECT_EQ(set.size(), 3u);

  Line files{"l2", false, "", {FileRef{"a", "x"}, FileRef{"b", "y"}}};
  Line reordered{"l2", false, "", {FileRef{"b", "y"}, FileRef{"a", "x"}}};
  EXPECT_NE(files, reordered);
}

TEST(VeskRecords, UserTextOfAnError) {
  EXPECT_EQ(user_text(VeskError::unauthorized()), "Acesso revogado.");
  // The error itself carries no text; the sentence above comes from user_text.
  EXPECT_EQ(VeskError::unauthorized().text(), "");
  EXPECT_EQ(user_text(VeskError::message("Senha incorreta.")), "Senha incorreta.");
  EXPECT_EQ(user_text(VeskError::message("")), "");
  EXPECT_EQ(user_text(RequestError(VeskError::unauthorized()), "Não consegui enviar."), "Acesso revogado.");
  EXPECT_EQ(user_text(RequestError(VeskError::message("O Vesk respondeu 502.")), "x"),
            "O Vesk respondeu 502.");
  // A transport error is the case that uses the caller's fallback; its own "timed out" is not
  // shown.
  EXPECT_EQ(
      user_text(RequestError(http::Error{http::Error::Kind::timeout, "timed out"}), "Não consegui enviar."),
      "Não consegui enviar.");
}

TEST(VeskRecords, FriendlyToolNames) {
  struct Row {
    std::string in, want;
  };
  // The first piece after mcp__ is split at underscores and capitalised, while the tool name keeps
  // its own: "list_files". Further pieces are joined with blanks, so mcp__a__b__c ends in "b c".
  // Without a second "__", or with the prefix in capitals, the name passes unchanged.
  const Row rows[] = {
      {"mcp__notion__search", "Notion \u00B7 search"},
      {"mcp__google_drive__list_files", "Google Drive \u00B7 list_files"},
      {"mcp__PLANILHAS__ler", "Planilhas \u00B7 ler"},
      {"mcp__a__b__c", "A \u00B7 b c"},
      {"mcp__ação_RÁPIDA__x", "Ação Rápida \u00B7 x"},
      {"mcp__notion", "mcp__notion"},
      {"MCP__notion__search", "MCP__notion__search"},
      {"Bash", "Bash"},
      {"", ""},
      {"mcp____x", " \u00B7 x"},
  };
  for (const Row& r : rows) EXPECT_EQ(friendly(r.in), r.want) << r.in;
  EXPECT_EQ(VeskStore::friendly("mcp__notion__search"), "Notion \u00B7 search");
}

TEST(VeskRecords, TitlesAreCutByCharactersNeverInsideAUtf8Sequence) {
  struct Row {
    std::string prompt, want;
  };
  std::string fifty(50, 'x');
  // With 39 one-byte letters in front, the 40th character takes bytes 40 and up, so a cut at 40
  // bytes would split the ç or the emoji.
  std::string a39(39, 'a');
  const Row rows[] = {
      {fifty, std::string(40, 'x')},
      {"curto", "curto"},
      {"", ""},
      {a39 + "ção e mais", a39 + "ç"},
      {a39 + "😀😀", a39 + "😀"},
      {std::string(40, 'b'), std::string(40, 'b')},
      {"ééééééééééééééééééééééééééééééééééééééééééé", "éééééééééééééééééééééééééééééééééééééééé"},
  };
  for (const Row& r : rows) EXPECT_EQ(title_from_prompt(r.prompt), r.want) << r.prompt;
}

TEST(VeskRecords, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"  https://a.example/ \n", "https://a.example/"},
      {"\r\n\t x \t\r\n", "x"},
      {"\u00A0\u3000oi\u2028", "oi"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"é", "é"},
  };
  for (const Row& r : rows) EXPECT_EQ(trim_whitespace(r.in), r.want) << r.in;
}

// The unit is the byte, not the sequence: the truncated pair e2 82 before "x" gives two U+FFFD,
// and the "x" survives.
TEST(VeskRecords, Utf8RepairReplacesEachBadByte) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"já é válido \u00B7 \U0001F600", "já é válido \u00B7 \U0001F600"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"corte\xc3", "corte\uFFFD"},
      {"\xe2\x82"
       "x",
       "\uFFFD\uFFFD"
       "x"},
  };
  for (const Row& r : rows) EXPECT_EQ(utf8_repair(r.in), r.want) << r.in;
}

TEST(VeskRecords, ServerIdsBecomeOneEncodedPathSegmentAndDotSegmentsAreRefused) {
  struct Row {
    std::string raw;
    std::optional<std::string> want;
  };
  // Encoding works on UTF-8 bytes, so "ç" becomes %C3%A7, and "%" is encoded too, so "%2e" cannot
  // turn into a dot when decoded. Dots stay as they are, which is why "." and ".." have to be
  // refused while "..." is an ordinary name.
  const Row rows[] = {
      {"abc-123_X", "abc-123_X"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"../../admin", "..%2F..%2Fadmin"},
      {"?x#y", "%3Fx%23y"},
      {"%2e", "%252e"},
      {"...", "..."},
      {"ção", "%C3%A7%C3%A3o"},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(path_segment(r.raw), r.want) << r.raw;
}

TEST(VeskRecords, SessionServerAndTokenForms) {
  struct ServerRow {
    std::string server;
    bool ok;
  };
  const ServerRow servers[] = {
      {"https://vesk.example", true},
      {"HTTPS://Vesk.Example", true},
      {"http://127.0.0.1:8080", true},
      {"https://vesk.example/base", true},
      {"ftp://vesk.example", false},
      {"httpx://vesk.example", false},
      {"https://", false},
      {"vesk.example", false},
      {"", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"http://exa mple.com", false},
  };
  for (const ServerRow& r : servers) EXPECT_EQ(is_server_address(r.server), r.ok) << r.server;

  // The token with a NUL is built with its length, 5; from the plain literal it would be the
  // acceptable token "nul".
  struct TokenRow {
    std::string token;
    bool ok;
  };
  // Any non-empty token the request header can carry: the desktop app's own tokens may hold blanks.
  const TokenRow tokens[] = {
      {"a", true},
      {std::string(201, 'Z'), true},
      {"vsk_ABCdef0123456789-_xyz", true},
      {"token com espaço", true},
      {" começa com espaço", true},
      {"vsk_ABCdef0123456789çxyz", true},
      {"", false},
      {"quebra\nde linha", false},
      {"retorno\r", false},
      {std::string("nul\0x", 5), false},
      {"tab\tx", false},
      {"esc\x1bx", false},
  };
  for (const TokenRow& r : tokens) EXPECT_EQ(is_session_token(r.token), r.ok) << r.token;
}

TEST(VeskRecords, RandomUuidsAreCanonicalUpperCaseAndFresh) {
  std::string a = random_uuid();
  std::string b = random_uuid();
  EXPECT_NE(a, b);
  // Asserted before the loop and the last check index into the string.
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
  }
  // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the UUID version, 4 for random ones.
  EXPECT_EQ(a[14], '4');
}

}  // namespace
}  // namespace qv::notch
