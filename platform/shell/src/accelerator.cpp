/*
 * Turns shortcut text such as "Ctrl+Shift+K" into a modifier mask and one key code, writes such a
 * pair back as text, and maps a key code to its X keysym name. The parser splits at "+", tries
 * each part as a modifier and then as a key, and stores the key's code rather than what was typed.
 * Both key lookups read a constant table of irregular keys first, then tables built from a pattern
 * on first use.
 */
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "keys.h"
#include "qv/shell/global_shortcut.h"

namespace qv::shell {

namespace keys {
namespace {

struct Key {
  std::string_view code;
  std::string_view keysym;
  std::string_view alias;  // a short form; empty for none
};

// Letters, digits and function keys follow a pattern (see code_for_name); these are the rest.
constexpr std::array kNamedKeys{
    Key{"Space", "space", ""},
    Key{"Enter", "Return", "Return"},
    Key{"Tab", "Tab", ""},
    Key{"Escape", "Escape", "Esc"},
    Key{"Backspace", "BackSpace", ""},
    Key{"Delete", "Delete", "Del"},
    Key{"Insert", "Insert", ""},
    Key{"Home", "Home", ""},
    Key{"End", "End", ""},
    Key{"PageUp", "Page_Up", ""},
    Key{"PageDown", "Page_Down", ""},
    Key{"ArrowUp", "Up", "Up"},
    Key{"ArrowDown", "Down", "Down"},
    Key{"ArrowLeft", "Left", "Left"},
    Key{"ArrowRight", "Right", "Right"},
    Key{"Minus", "minus", "-"},
    Key{"Equal", "equal", "="},
    Key{"Comma", "comma", ","},
    Key{"Period", "period", "."},
    Key{"Slash", "slash", "/"},
    Key{"Semicolon", "semicolon", ";"},
    Key{"Quote", "apostrophe", "'"},
    Key{"BracketLeft", "bracketleft", "["},
    Key{"BracketRight", "bracketright", "]"},
    Key{"Backslash", "backslash", "\\"},
    Key{"Backquote", "grave", "`"},
    Key{"NumpadAdd", "KP_Add", ""},
    Key{"NumpadSubtract", "KP_Subtract", ""},
    Key{"NumpadMultiply", "KP_Multiply", ""},
    Key{"NumpadDivide", "KP_Divide", ""},
    Key{"NumpadDecimal", "KP_Decimal", ""},
    Key{"NumpadEnter", "KP_Enter", ""},
    Key{"PrintScreen", "Print", ""},
    Key{"Pause", "Pause", ""},
};

// Codes built from a pattern, kept for the string views handed out.
struct Patterned {
  // The three vectors run in parallel: entry i of each describes the same key. A push to one needs
  // a push to the others, even if the alias is empty.
  std::vector<std::string> codes;    // "KeyA", "Digit0", "Numpad0", "F1"
  std::vector<std::string> keysyms;  // "a", "0", "KP_0", "F1"
  std::vector<std::string> aliases;  // "A", "0", "", "F1"
};

// Built on the first call and const from then on. Callers receive string views into these strings,
// so the table must stay alive and must not grow later: a reallocation could move the characters
// under a view.
const Patterned& patterned() {
  static const Patterned table = [] {
    Patterned t;
    for (char c = 'A'; c <= 'Z'; ++c) {
      t.codes.push_back(std::string("Key") + c);
      t.keysyms.push_back(std::string(1, static_cast<char>(c - 'A' + 'a')));
      t.aliases.push_back(std::string(1, c));
    }
    for (char c = '0'; c <= '9'; ++c) {
      t.codes.push_back(std::string("Digit") + c);
      t.keysyms.push_back(std::string(1, c));
      t.aliases.push_back(std::string(1, c));
      t.codes.push_back(std::string("Numpad") + c);
      t.keysyms.push_back(std::string("KP_") + c);
      // A plain "7" already means Digit7, so the numpad digit has no alias and is reached only by
      // its full name, "Numpad7".
      t.aliases.emplace_back();
    }
    for (int n = 1; n <= 24; ++n) {
      t.codes.push_back("F" + std::to_string(n));
      t.keysyms.push_back("F" + std::to_string(n));
      t.aliases.emplace_back();
    }
    return t;
  }();
  return table;
}

// Compares without regard to ASCII case. The casts matter because std::tolower is undefined for
// negative values, which non-ASCII bytes become where char is signed.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Accepts a code or an alias in either case and returns the code in its table spelling: "esc"
// gives "Escape", "7" gives "Digit7", "k" gives "KeyK". Empty aliases are skipped, since they
// would match an empty name.
std::optional<std::string_view> code_for_name(std::string_view name) {
  for (const Key& k : kNamedKeys) {
    if (same_name(name, k.code) || (!k.alias.empty() && same_name(name, k.alias))) return k.code;
  }
  const Patterned& t = patterned();
  for (std::size_t i = 0; i < t.codes.size(); ++i) {
    if (same_name(name, t.codes[i]) || (!t.aliases[i].empty() && same_name(name, t.aliases[i])))
      return t.codes[i];
  }
  return std::nullopt;
}

// Matches case exactly, so it needs the spelling that code_for_name returns: "KeyK" gives "k",
// while "keyk" gives nothing.
std::optional<std::string_view> x_keysym_for_code(std::string_view code) {
  for (const Key& k : kNamedKeys) {
    if (k.code == code) return k.keysym;
  }
  const Patterned& t = patterned();
  for (std::size_t i = 0; i < t.codes.size(); ++i) {
    if (t.codes[i] == code) return t.keysyms[i];
  }
  return std::nullopt;
}

}  // namespace keys

namespace {

struct Modifier {
  std::string_view name;
  std::uint8_t bit;
};

// Several names share one bit, and the "CmdOrCtrl" pair stands for Control, not Super.
constexpr std::array kModifiers{
    Modifier{"CmdOrCtrl", modifiers::kControl}, Modifier{"CommandOrControl", modifiers::kControl},
    Modifier{"Ctrl", modifiers::kControl},      Modifier{"Control", modifiers::kControl},
    Modifier{"Cmd", modifiers::kSuper},         Modifier{"Command", modifiers::kSuper},
    Modifier{"Super", modifiers::kSuper},       Modifier{"Meta", modifiers::kSuper},
    Modifier{"Alt", modifiers::kAlt},           Modifier{"Option", modifiers::kAlt},
    Modifier{"Shift", modifiers::kShift},
};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> modifier_bit(std::string_view part) {
  for (const Modifier& m : kModifiers) {
    if (part.size() != m.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < part.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(part[i])) ==
             std::tolower(static_cast<unsigned char>(m.name[i]));
    }
    if (same) return m.bit;
  }
  return std::nullopt;
}

}  // namespace

// For "shift + k" the parts are "shift", which sets the Shift bit, and "k", which sets the code to
// "KeyK". Modifiers may also follow the key, and a key alone is accepted.
Result<Accelerator> parse_accelerator(std::string_view text) {
  if (trim_blanks(text).empty()) return fail("atalho vazio");
  Accelerator out;
  std::optional<std::string> key_part;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part = trim_blanks(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part.empty()) return fail("parte vazia entre os \"+\"");
    if (auto bit = modifier_bit(part)) {
      // The test is on the bit, not the name, so "Ctrl+Control" counts as a repeat.
      if ((out.mods & *bit) != 0) return fail("modificador repetido: " + std::string(part));
      out.mods |= *bit;
    } else {
      auto code = keys::code_for_name(part);
      if (!code) return fail("tecla desconhecida: " + std::string(part));
      if (key_part) return fail("mais de uma tecla: " + *key_part + " e " + std::string(part));
      key_part = std::string(part);
      out.code = std::string(*code);
    }
    if (plus == std::string_view::npos) break;
    // After a trailing "+" this equals the text's length, which substr still accepts; the part is
    // then empty and "Ctrl+" is refused.
    start = plus + 1;
  }
  if (!key_part) return fail("falta a tecla");
  return out;
}

// Writes modifiers in one fixed order, whatever order was typed: "shift+ctrl+k" comes back as
// "Ctrl+Shift+KeyK", which parses to the same value.
std::string to_string(const Accelerator& a) {
  std::string out;
  for (auto [bit, name] : {std::pair{modifiers::kControl, "Ctrl"}, std::pair{modifiers::kAlt, "Alt"},
                           std::pair{modifiers::kShift, "Shift"}, std::pair{modifiers::kSuper, "Super"}}) {
    if ((a.mods & bit) != 0) out += std::string(name) + "+";
  }
  return out + a.code;
}

}  // namespace qv::shell
