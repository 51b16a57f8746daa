// A backend that hands every call to another one and writes down the invoke key in each page bridge script
// a window gets, the way the page would see it in its own script: for tests that play a key that leaked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/shell/backend.h"

namespace qv::desktop::testing {

// Passes every call on to the wrapped backend with its arguments and result unchanged, and looks
// only at window creation and bridge replacement on the way. Both hand a script to one private
// step, which cuts out the invoke key and appends it to a list kept per window label; a test then
// asks for a label's newest entry. The lists only grow: neither destroying a window nor a call
// that the wrapped backend refuses removes a key.
class KeyRecordingBackend final : public shell::Backend {
 public:
  // Takes sole ownership of the wrapped backend, which must not be null: the forwarding methods
  // dereference it unchecked.
  explicit KeyRecordingBackend(std::unique_ptr<shell::Backend> inner) : inner_(std::move(inner)) {}

  // The key in the bridge script that the window's next document gets; empty when none was given yet.
  std::string next_key(std::string_view label) const {
    auto it = keys_.find(label);
    // The newest key wins: after 'a' and then 'b' the answer is 'b'. Looking up with find adds no
    // entry for an unknown label.
    return it == keys_.end() || it->second.empty() ? std::string() : it->second.back();
  }

  void attach(shell::BackendHost& host) override { inner_->attach(host); }
  Scheduler& scheduler() override { return inner_->scheduler(); }
  int run_loop() override { return inner_->run_loop(); }
  void quit(int exit_code) override { inner_->quit(exit_code); }
  std::vector<shell::Rect> monitor_areas() const override { return inner_->monitor_areas(); }
  Status create_window(const shell::WindowSpec& spec) override {
    // Only the first script is searched, so the bridge must come first in the list. The key is
    // recorded before the call goes on, so it is known during creation and stays even if creation
    // fails.
    if (!spec.scripts.empty()) record(spec.label, spec.scripts.front());
    return inner_->create_window(spec);
  }
  void destroy_window(std::string_view label) override { inner_->destroy_window(label); }
  Result<shell::WindowStatus> status(std::string_view label) const override { return inner_->status(label); }
  Status show(std::string_view label) override { return inner_->show(label); }
  Status hide(std::string_view label) override { return inner_->hide(label); }
  Status minimize(std::string_view label) override { return inner_->minimize(label); }
  Status unminimize(std::string_view label) override { return inner_->unminimize(label); }
  Status set_focus(std::string_view label) override { return inner_->set_focus(label); }
  Status maximize(std::string_view label) override { return inner_->maximize(label); }
  Status unmaximize(std::string_view label) override { return inner_->unmaximize(label); }
  Status set_fullscreen(std::string_view label, bool on) override {
    return inner_->set_fullscreen(label, on);
  }
  Status set_decorations(std::string_view label, bool on) override {
    return inner_->set_decorations(label, on);
  }
  Status set_title(std::string_view label, std::string_view title) override {
    return inner_->set_title(label, title);
  }
  Status set_inner_size(std::string_view label, shell::Size size) override {
    return inner_->set_inner_size(label, size);
  }
  Status set_outer_position(std::string_view label, shell::Point position) override {
    return inner_->set_outer_position(label, position);
  }
  Result<std::string> url(std::string_view label) const override { return inner_->url(label); }
  Status navigate(std::string_view label, std::string_view url) override {
    return inner_->navigate(label, url);
  }
  void set_page_bridge(std::string_view label, const shell::InitScript& script) override {
    // A bridge set on an existing window adds a newer key, which next_key then answers instead of
    // the one from creation.
    record(label, script);
    inner_->set_page_bridge(label, script);
  }
  Status eval(std::string_view label, std::string_view script) override {
    return inner_->eval(label, script);
  }
  Status notify(const shell::Notification& notification) override { return inner_->notify(notification); }
  Status open_url(std::string_view url) override { return inner_->open_url(url); }
  Status set_app_menu(const shell::Menu& menu) override { return inner_->set_app_menu(menu); }
  Status popup_menu(std::string_view label, const shell::Menu& menu) override {
    return inner_->popup_menu(label, menu);
  }
  void menu_item_changed(const shell::MenuItem& item) override { inner_->menu_item_changed(item); }
  Status create_tray(const shell::TraySpec& spec) override { return inner_->create_tray(spec); }
  Status grab_key(const shell::Accelerator& accelerator,
                  std::function<void(shell::ShortcutState)> on_event) override {
    return inner_->grab_key(accelerator, std::move(on_event));
  }
  Status ungrab_key(const shell::Accelerator& accelerator) override {
    return inner_->ungrab_key(accelerator);
  }

 private:
  void record(std::string_view label, const shell::InitScript& script) {
    constexpr std::string_view marker = "var key = '";
    const auto at = script.source.find(marker);
    // A script without the marker stores nothing, so the label's previous key stays the newest.
    if (at == std::string::npos) return;
    const auto from = at + marker.size();
    // For the source "var key = 'abc';" the marker is at 0 and has 11 characters, so `from` is 11,
    // the next quote is at 14 and 3 characters are taken. Without a closing quote the rest of the
    // script is taken.
    keys_[std::string(label)].push_back(script.source.substr(from, script.source.find('\'', from) - from));
  }

  std::unique_ptr<shell::Backend> inner_;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> keys_;
};

}  // namespace qv::desktop::testing
