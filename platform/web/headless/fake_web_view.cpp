/*
 * Stands in for a web engine in tests: calls on the view are written to a record, and the test
 * plays the page by calling post, ask_capture and navigate, which run the delegate stored there.
 * The view and the factory's list share the record, so it can still be read after the view is
 * gone.
 */
#include "qv/web/fake_web_view.h"

namespace qv::web {

namespace {

class FakeWebView final : public HiddenWebView {
 public:
  explicit FakeWebView(std::shared_ptr<FakeWebViewRecord> record) : record_(std::move(record)) {}
  ~FakeWebView() override {
    record_->destroyed = true;
    record_->in_host = false;
  }

  void load(const std::string& url, Duration timeout) override {
    record_->loads.push_back(url);
    record_->timeout = timeout;
  }
  void evaluate(const std::string& script) override { record_->scripts.push_back(script); }
  void remove_message_handler() override { record_->handler = false; }
  void remove_from_host() override { record_->in_host = false; }

 private:
  std::shared_ptr<FakeWebViewRecord> record_;
};

}  // namespace

bool FakeWebViewRecord::post(const nlohmann::json& body) {
  if (destroyed || !handler || !delegate.message) return false;
  // A copy: the handler may drop the view, and this record's delegate with it.
  auto message = delegate.message;
  message(body);
  return true;
}

std::optional<bool> FakeWebViewRecord::ask_capture(const MediaCaptureRequest& request) {
  // No value means the view is gone; false means it refused, which is also the answer when the
  // delegate has no rule.
  if (destroyed) return std::nullopt;
  return delegate.media_capture && delegate.media_capture(request);
}

std::optional<bool> FakeWebViewRecord::navigate(const std::string& url) {
  if (destroyed) return std::nullopt;
  return delegate.navigation && delegate.navigation(url);
}

std::unique_ptr<HiddenWebView> FakeWebViewFactory::create(const WebViewOptions& options, HostView* host,
                                                          WebViewDelegate delegate) {
  auto record = std::make_shared<FakeWebViewRecord>();
  record->options = options;
  record->host = host;
  record->in_host = host != nullptr;
  record->delegate = std::move(delegate);
  // The list takes its share before the move below empties `record`.
  views_.push_back(record);
  return std::make_unique<FakeWebView>(std::move(record));
}

int FakeWebViewFactory::alive() const {
  int n = 0;
  // Destroyed views keep their place in the list: three made and one dropped gives 2.
  for (const auto& v : views_) n += v->destroyed ? 0 : 1;
  return n;
}

}  // namespace qv::web
