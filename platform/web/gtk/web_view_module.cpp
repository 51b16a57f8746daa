#include "qv/web/web_view_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qv/log.h"
#include "web_view_module_entry.h"

namespace qv::web {
namespace {

// Stands in for the views of a module that could not be opened: it never loads anything.
class UnloadedView final : public HiddenWebView {
 public:
  void load(const std::string&, Duration) override {}
  void evaluate(const std::string&) override {}
  void remove_message_handler() override {}
  void remove_from_host() override {}
};

class ModuleWebViewFactory final : public WebViewFactory {
 public:
  ModuleWebViewFactory(std::filesystem::path module, GtkWebViewOptions options)
      : module_(std::move(module)), options_(options) {
    // Held open from the start, to tell later whether the file is still the one installed then.
    if (module_.is_absolute()) fd_ = ::open(module_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~ModuleWebViewFactory() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ModuleWebViewFactory(const ModuleWebViewFactory&) = delete;
  ModuleWebViewFactory& operator=(const ModuleWebViewFactory&) = delete;

  std::unique_ptr<HiddenWebView> create(const WebViewOptions& options, HostView* host,
                                        WebViewDelegate delegate) override {
    if (!opened_) {
      opened_ = true;
      inner_ = open();
    }
    if (!inner_) return std::make_unique<UnloadedView>();
    return inner_->create(options, host, std::move(delegate));
  }

 private:
  std::unique_ptr<WebViewFactory> open() {
    if (module_.empty() || !module_.is_absolute()) {
      log_line("web", "o módulo das páginas não tem um caminho absoluto: " + module_.string());
      return nullptr;
    }
    if (fd_ < 0) {
      log_line("web", "não consegui abrir " + module_.string());
      return nullptr;
    }
    struct stat then {
    }, now{};
    const bool same = ::fstat(fd_, &then) == 0 && ::stat(module_.c_str(), &now) == 0 &&
                      then.st_dev == now.st_dev && then.st_ino == now.st_ino;
    ::close(fd_);
    fd_ = -1;
    // An update replaced the installed files since the start: the module there belongs to another build
    // than this program.
    if (!same) {
      log_line("web", module_.string() + " mudou desde o início do programa; reinicie-o para usar a voz");
      return nullptr;
    }
    // Never closed: the views and their callbacks run the module's code for as long as the program runs.
    void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      log_line("web", "não consegui abrir " + module_.string() + ": " + (why ? why : "?"));
      return nullptr;
    }
    auto make = reinterpret_cast<GtkWebViewModuleEntry>(::dlsym(handle, kGtkWebViewModuleEntry));
    if (!make) {
      log_line("web", module_.string() + " não tem " + kGtkWebViewModuleEntry);
      return nullptr;
    }
    return std::unique_ptr<WebViewFactory>(make(&options_));
  }

  std::filesystem::path module_;
  GtkWebViewOptions options_;
  int fd_ = -1;
  bool opened_ = false;
  std::unique_ptr<WebViewFactory> inner_;
};

}  // namespace

std::filesystem::path gtk_web_view_module_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return self.parent_path() / kGtkWebViewModule;
}

GtkWebViewOptions gtk_web_view_options(const char* mock_capture) {
  GtkWebViewOptions options;
  options.mock_capture_devices = mock_capture != nullptr && std::string_view(mock_capture) == "1";
  if (options.mock_capture_devices)
    log_line("web", std::string("microfone e câmera simulados (") + kMockCaptureEnv + "=1)");
  return options;
}

std::unique_ptr<WebViewFactory> make_module_web_view_factory(std::filesystem::path module,
                                                             GtkWebViewOptions options) {
  return std::make_unique<ModuleWebViewFactory>(std::move(module), options);
}

}  // namespace qv::web
