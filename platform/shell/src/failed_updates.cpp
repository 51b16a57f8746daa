/*
 * Keeps the versions whose update failed, oldest first, each with an optional reason. The list
 * travels either as JSON text, with reasons, or as a comma-separated environment value, with
 * versions only. Both readers and the mutex-guarded holder build their lists through
 * add_failed_update(), which keeps one entry per version and bounds the length.
 */
#include "qv/shell/failed_updates.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qv/json.h"
#include "qv/semver.h"

namespace qv::shell {
namespace {

// Cut at a character's start, never inside one.
std::string bounded_reason(std::string text) {
  if (text.size() <= kMaxRefusedReason) return text;
  const std::string_view ellipsis = "…";
  // The ellipsis counts towards the limit: were the limit 10, its 3 UTF-8 bytes would leave 7 for
  // the text, or fewer when byte 7 lies inside a character.
  std::size_t cut = kMaxRefusedReason - ellipsis.size();
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + std::string(ellipsis);
}

}  // namespace

void add_failed_update(FailedUpdates& list, FailedUpdate entry) {
  // A version that fails again moves to the end with its new reason: adding 1.1.0 to [1.1.0,
  // 1.2.0] gives [1.2.0, 1.1.0].
  std::erase_if(list, [&](const FailedUpdate& f) { return f.version == entry.version; });
  entry.refused = bounded_reason(std::move(entry.refused));
  list.push_back(std::move(entry));
  // The oldest entries are at the front, so they are dropped first.
  if (list.size() > kMaxFailedUpdates)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxFailedUpdates));
}

std::optional<FailedUpdate> find_failed_update(const FailedUpdates& list, std::string_view version) {
  for (const FailedUpdate& f : list) {
    if (f.version == version) return f;
  }
  return std::nullopt;
}

FailedUpdates parse_failed_updates(std::string_view text) {
  FailedUpdates list;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return list;
  if (auto failed = json::get_array(*doc, "failed")) {
    for (const nlohmann::json& entry : *failed) {
      auto version = json::get_string(entry, "version");
      if (!version || version->empty()) continue;
      add_failed_update(list, {std::move(*version), json::get_string(entry, "refused").value_or("")});
    }
  }
  // A text with only the top-level "version" still yields an entry. A version already listed is
  // left alone, since adding it again would wipe its reason.
  auto newest = json::get_string(*doc, "version");
  if (newest && !newest->empty() && !find_failed_update(list, *newest))
    add_failed_update(list, {*newest, {}});
  return list;
}

std::string failed_updates_text(const FailedUpdates& list) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!list.empty()) doc["version"] = list.back().version;
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const FailedUpdate& f : list) {
    nlohmann::ordered_json entry = {{"version", f.version}};
    if (!f.refused.empty()) entry["refused"] = f.refused;
    failed.push_back(std::move(entry));
  }
  doc["failed"] = std::move(failed);
  // A reason may quote a package's entry name, which need not be UTF-8.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

UnsavedFailedUpdates::UnsavedFailedUpdates(FailedUpdates handed) {
  // No lock is needed, as no other thread can know the object yet.
  for (FailedUpdate& f : handed) add_failed_update(list_, std::move(f));
}

void UnsavedFailedUpdates::add(FailedUpdate entry) {
  std::lock_guard lock(mutex_);
  add_failed_update(list_, std::move(entry));
}

// Returns a copy made under the lock, so callers can read it while others add.
FailedUpdates UnsavedFailedUpdates::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::string failed_updates_env_value(const FailedUpdates& list) {
  std::string value;
  for (const FailedUpdate& f : list) value += (value.empty() ? "" : ",") + f.version;
  return value;
}

FailedUpdates parse_failed_updates_env(std::string_view value) {
  FailedUpdates list;
  std::size_t start = 0;
  // "1.0.0,,2.0.0" gives two entries, the empty piece being skipped. After the last piece `start`
  // becomes size + 1, which ends the loop.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view version = value.substr(start, end - start);
    if (!version.empty() && version.size() <= kMaxVersionBytes && parse_semver(version))
      add_failed_update(list, {std::string(version), {}});
    start = end + 1;
  }
  return list;
}

FailedUpdates take_failed_updates_from_environment() {
  const std::string name(kFailedUpdatesEnv);
  const char* value = std::getenv(name.c_str());
  // The value is parsed into its own strings before the variable is removed, because the pointer
  // from getenv() may not outlive that. Afterwards child processes do not inherit it, and a second
  // call returns an empty list.
  FailedUpdates list = value ? parse_failed_updates_env(value) : FailedUpdates{};
  ::unsetenv(name.c_str());
  return list;
}

}  // namespace qv::shell
