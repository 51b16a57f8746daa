// User defaults as one small JSON object per app, rewritten atomically so a crash never leaves half a file.
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "qv/atomic_file.h"
#include "qv/log.h"
#include "qv/sys/user_defaults.h"
#include "qv/xdg.h"

namespace qv::sys {

namespace {

using Json = nlohmann::json;

// A few keys take a few hundred bytes; a larger file is not the app's and is not read.
constexpr std::uint64_t kMaxDefaultsFileBytes = 1024 * 1024;

class FileDefaults final : public UserDefaults {
 public:
  explicit FileDefaults(std::filesystem::path file) : file_(std::move(file)) { load(); }

 protected:
  std::optional<Value> get_impl(std::string_view key) const override {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  void set_impl(std::string_view key, std::optional<Value> value) override {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (value) {
      if (it != values_.end() && it->second == *value) return;
      values_.insert_or_assign(std::string(key), std::move(*value));
    } else {
      if (it == values_.end()) return;
      values_.erase(it);
    }
    save();
  }

 private:
  void load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    auto text = read_file(file_, kMaxDefaultsFileBytes);
    if (!text) {
      log_line("defaults", text.error());
      return;
    }
    Json j = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) {
      log_line("defaults", "ignoring malformed " + file_.string());
      return;
    }
    for (const auto& [key, v] : j.items()) {
      if (v.is_string()) {
        values_.emplace(key, Value(v.get<std::string>()));
      } else if (v.is_boolean()) {
        values_.emplace(key, Value(v.get<bool>()));
      } else if (v.is_number()) {
        values_.emplace(key, Value(v.get<double>()));
      }
    }
  }

  // Called with mu_ held. A failed write keeps the values in memory for this run.
  void save() {
    Json j = Json::object();
    for (const auto& [key, v] : values_) {
      std::visit([&, &k = key](const auto& x) { j[k] = x; }, v);
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
      log_line("defaults", "cannot create " + file_.parent_path().string() + ": " + ec.message());
      return;
    }
    // A value that is not UTF-8 is written with replacement characters rather than throwing out of a setter.
    std::string text = j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto st = write_file_atomically(file_, text, 0600); !st) log_line("defaults", st.error());
  }

  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace

std::unique_ptr<UserDefaults> make_file_defaults(std::filesystem::path file) {
  return std::make_unique<FileDefaults>(std::move(file));
}

std::filesystem::path defaults_file_for(std::string_view bundle_id) {
  return xdg::config_home() / std::string(bundle_id) / "defaults.json";
}

}  // namespace qv::sys
