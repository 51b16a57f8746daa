// The in-memory hidden web view for tests: no engine, no page. It records what the app did to each view
// it made (the address loaded, the scripts evaluated, whether it still sits in its host and still has its
// channel) and lets a test act as the page: post messages, ask for capture devices, navigate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/web/hidden_web_view.h"

namespace qv::web {

// One view as the test sees it. It outlives the view itself, so a test can look at a view the app has
// already dropped.
struct FakeWebViewRecord {
  WebViewOptions options;
  HostView* host = nullptr;
  WebViewDelegate delegate;
  bool in_host = false;
  bool handler = true;
  bool destroyed = false;
  std::vector<std::string> loads;
  Duration timeout{};
  std::vector<std::string> scripts;

  // The page posts `body`; false when nobody could hear it (the channel or the view is gone).
  bool post(const nlohmann::json& body);
  // The page asks for capture devices: the app's answer, or nullopt when the view is gone.
  std::optional<bool> ask_capture(const MediaCaptureRequest& request);
  // The page navigates: the app's answer, or nullopt when the view is gone.
  std::optional<bool> navigate(const std::string& url);
};

class FakeWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<HiddenWebView> create(const WebViewOptions& options, HostView* host,
                                        WebViewDelegate delegate) override;

  // Every view made, oldest first.
  const std::vector<std::shared_ptr<FakeWebViewRecord>>& views() const { return views_; }
  // The newest view, or null.
  std::shared_ptr<FakeWebViewRecord> last() const { return views_.empty() ? nullptr : views_.back(); }
  // How many views exist now.
  int alive() const;

 private:
  std::vector<std::shared_ptr<FakeWebViewRecord>> views_;
};

}  // namespace qv::web
