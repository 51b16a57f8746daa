// Generic passwords in the Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret. Secrets
// never go to a plain file: without a Secret Service a written secret lives in this process only.
#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <utility>

#include "qv/log.h"
#include "qv/sys/keychain.h"

namespace qv::sys {

namespace {

// Items are matched by these two attributes, as the Keychain matches a generic password.
const SecretSchema* generic_password_schema() {
  static const SecretSchema schema = {"com.qelworks.qelvesk.GenericPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

class SecretServiceKeychain final : public Keychain {
 protected:
  std::optional<std::string> read_impl(std::string_view service, std::string_view account) override {
    std::string svc(service), acct(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(generic_password_schema(), nullptr, &error, "service",
                                                svc.c_str(), "account", acct.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return run_only(svc, acct);
    }
    if (!secret) return run_only(svc, acct);
    std::optional<std::string> out;
    if (g_utf8_validate(secret, -1, nullptr)) out = std::string(secret);
    secret_password_free(secret);
    return out;
  }

  void write_impl(std::string_view service, std::string_view account, std::string_view secret) override {
    std::string svc(service), acct(account), value(secret);
    remove_impl(service, account);
    std::string label = svc + " (" + acct + ")";
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(generic_password_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), value.c_str(), nullptr, &error, "service",
                                                 svc.c_str(), "account", acct.c_str(), nullptr);
    if (error) g_error_free(error);
    std::lock_guard lock(mu_);
    if (stored) {
      run_only_.erase({svc, acct});
      return;
    }
    run_only_[{svc, acct}] = std::move(value);
    log_line("keychain", "nenhum Secret Service respondeu; o segredo de " + acct + " fica só nesta execução");
  }

  void remove_impl(std::string_view service, std::string_view account) override {
    std::string svc(service), acct(account);
    GError* error = nullptr;
    secret_password_clear_sync(generic_password_schema(), nullptr, &error, "service", svc.c_str(), "account",
                               acct.c_str(), nullptr);
    if (error) g_error_free(error);
    std::lock_guard lock(mu_);
    run_only_.erase({svc, acct});
  }

 private:
  std::optional<std::string> run_only(const std::string& svc, const std::string& acct) {
    std::lock_guard lock(mu_);
    auto it = run_only_.find({svc, acct});
    if (it == run_only_.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mu_;
  // Secrets the Secret Service refused to keep; they end with the process.
  std::map<std::pair<std::string, std::string>, std::string> run_only_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain() {
  return std::make_unique<SecretServiceKeychain>();
}

bool secret_service_reachable() {
  // A lookup that finds nothing succeeds only when a Secret Service answered.
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(generic_password_schema(), nullptr, &error, "service",
                                              "qv-reachability-probe", "account", "none", nullptr);
  if (secret) secret_password_free(secret);
  if (!error) return true;
  g_error_free(error);
  return false;
}

}  // namespace qv::sys
