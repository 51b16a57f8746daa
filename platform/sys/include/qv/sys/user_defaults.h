// Small typed settings of one app, kept by key ("notch.tab", "vesk.server"). Reads are typed: a value
// stored as a string never reads as a number or a Boolean, and the other way round.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::sys {

class UserDefaults {
 public:
  using Value = std::variant<std::string, bool, double>;

  virtual ~UserDefaults() = default;

  std::optional<std::string> string(std::string_view key) const { return as<std::string>(key); }
  std::optional<bool> boolean(std::string_view key) const { return as<bool>(key); }
  std::optional<double> number(std::string_view key) const { return as<double>(key); }

  void set_string(std::string_view key, std::string_view value) { set_impl(key, Value(std::string(value))); }
  void set_bool(std::string_view key, bool value) { set_impl(key, Value(value)); }
  void set_number(std::string_view key, double value) { set_impl(key, Value(value)); }
  void remove(std::string_view key) { set_impl(key, std::nullopt); }

 protected:
  virtual std::optional<Value> get_impl(std::string_view key) const = 0;
  // nullopt removes the key.
  virtual void set_impl(std::string_view key, std::optional<Value> value) = 0;

 private:
  template <class T>
  std::optional<T> as(std::string_view key) const {
    auto v = get_impl(key);
    if (!v) return std::nullopt;
    if (const T* t = std::get_if<T>(&*v)) return *t;
    return std::nullopt;
  }
};

// In memory, for tests.
std::unique_ptr<UserDefaults> make_memory_defaults();

// A JSON object in `file`, read once at creation and rewritten atomically on every change; the folder is
// created when missing. An unreadable or malformed file starts empty (one line on standard error).
std::unique_ptr<UserDefaults> make_file_defaults(std::filesystem::path file);

// The defaults file of the app with this bundle identifier: $XDG_CONFIG_HOME/<bundle id>/defaults.json.
std::filesystem::path defaults_file_for(std::string_view bundle_id);

}  // namespace qv::sys
