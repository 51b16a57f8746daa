// The session store's plain values: the role on the server, the conversation list entry, the history line,
// the tool step, the attached file, the assistant's question, and VeskError with its user-text rule.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::notch {

enum class Role { dono, pessoa };

// Exact, case-sensitive match of the raw value.
std::optional<Role> role_from_raw(std::string_view raw);
std::string_view raw_value(Role role);
// "/admin/api" or "/member/api".
std::string_view api_prefix(Role role);
// "/admin", or nothing: a member's pages lie at the server's root.
std::string_view web_prefix(Role role);

// A wall-clock instant with the server's sub-second precision and no overflow for odd values.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

struct Conversation {
  std::string id;
  std::string title;
  std::string preview;
  bool running = false;
  std::int64_t background = 0;
  Date updated_at{};

  bool operator==(const Conversation&) const = default;
};

struct FileRef {
  std::string filename;
  std::string mimetype;

  bool operator==(const FileRef&) const = default;
};

// A history line is either a text line (text, no files) or a file line (empty text, not the user's, files).
struct Line {
  std::string id;
  bool user = false;
  std::string text;
  std::vector<FileRef> files;

  bool operator==(const Line&) const = default;
};

struct Step {
  std::string id;
  std::string name;
  bool done = false;
  bool error = false;

  bool operator==(const Step&) const = default;
};

// A question the assistant asks; the voice controller shares this type with the store.
struct VoiceQuestion {
  struct Item {
    std::string question;
    std::vector<std::string> options;
    bool multi = false;

    bool operator==(const Item&) const = default;
  };
  std::string id;
  std::vector<Item> items;

  bool operator==(const VoiceQuestion&) const = default;
};

// The notch app's one error type: a text meant for the user, or the server refusing the token.
class VeskError {
 public:
  enum class Kind { message, unauthorized };

  static VeskError message(std::string text) { return VeskError(Kind::message, std::move(text)); }
  static VeskError unauthorized() { return VeskError(Kind::unauthorized, {}); }

  Kind kind() const { return kind_; }
  bool is_unauthorized() const { return kind_ == Kind::unauthorized; }
  // The payload of `message`; empty for `unauthorized`.
  const std::string& text() const { return text_; }

  bool operator==(const VeskError&) const = default;

 private:
  VeskError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The text shown for a VeskError: its message, or "Acesso revogado." for a refused token.
std::string user_text(const VeskError& error);

}  // namespace qv::notch

template <>
struct std::hash<qv::notch::FileRef> {
  std::size_t operator()(const qv::notch::FileRef& f) const noexcept {
    std::size_t h = std::hash<std::string>{}(f.filename);
    return h ^ (std::hash<std::string>{}(f.mimetype) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

namespace qv::notch {

// The display name of a tool: "mcp__some_server__tool" shows as "Some Server · tool"; every other name
// stays as it is.
std::string friendly(std::string_view tool_name);

}  // namespace qv::notch
