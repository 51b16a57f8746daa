// Generic passwords in the Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret. Secrets
// never go to a plain file: without a Secret Service a written secret lives in this process only.
#include <libsecret/secret.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "qv/log.h"
#include "qv/sys/keychain.h"

namespace qv::sys {

namespace {

// Items are matched by these two attributes, as the Keychain matches a generic password.
const SecretSchema* generic_password_schema() {
  // With SECRET_SCHEMA_NONE the schema's name takes part in the match as well, so renaming it
  // would leave items already stored unfound. The entry with a null name ends the attribute list.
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

// Asynchronous operations wait here for the one before them to finish, so a delete of a logout never
// lands after the write of the next session. Lives on the main thread; held by the operations in flight.
struct OpQueue : std::enable_shared_from_this<OpQueue> {
  // An operation starts its work and calls `next` once it is completely done.
  using Op = std::function<void(std::function<void()> next)>;
  // Operations still waiting; the one in progress has already been taken out.
  std::deque<Op> ops;
  // True from the start of an operation until its `next` finds the queue empty.
  bool running = false;

  // On an idle queue the operation starts inside this call; otherwise it starts when the one
  // before it calls `next`.
  void push(Op op) {
    ops.push_back(std::move(op));
    if (!running) run_next();
  }
  void run_next() {
    if (ops.empty()) {
      running = false;
      return;
    }
    running = true;
    // The operation is moved out and popped before it is called, because it may push others or
    // reach `next` before it returns, and both change the deque.
    Op op = std::move(ops.front());
    ops.pop_front();
    // The continuation holds the queue alive, so waiting operations still run after the keychain
    // has let go of it. Each operation must call `next` exactly once: without it nothing later
    // would start, and a second call would start two at once.
    op([self = shared_from_this()] { self->run_next(); });
  }
};

// Carries a continuation through one libsecret call.
struct Pending {
  std::function<void(GAsyncResult*)> finish;

  // Takes back ownership of the object that make() handed over as user data, so it is freed once
  // the continuation returns.
  static void ready(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> self(static_cast<Pending*>(data));
    self->finish(result);
  }
  static gpointer make(std::function<void(GAsyncResult*)> finish) { return new Pending{std::move(finish)}; }
};

// The asynchronous methods go through queue_ and finish in the order they were asked for. The
// synchronous ones block on libsecret directly and do not wait for queued operations. Both kinds
// keep the in-memory copies in step through state_.
class SecretServiceKeychain final : public Keychain {
 protected:
  void read_async_impl(std::string_view service, std::string_view account, ReadDone done) override {
    auto state = state_;
    // The views are copied into strings because the operation may run long after the caller's
    // buffers are gone.
    queue_->push([state, svc = std::string(service), acct = std::string(account),
                  done = std::move(done)](std::function<void()> next) mutable {
      secret_password_lookup(generic_password_schema(), nullptr, &Pending::ready,
                             Pending::make([state, svc, acct, done = std::move(done),
                                            next = std::move(next)](GAsyncResult* result) {
                               GError* error = nullptr;
                               gchar* secret = secret_password_lookup_finish(result, &error);
                               std::optional<std::string> out;
                               if (error) g_error_free(error);
                               if (secret) {
                                 // A stored secret that is not UTF-8 reads as no value; the
                                 // in-memory copy is not consulted, since the service did have an
                                 // item.
                                 if (g_utf8_validate(secret, -1, nullptr)) out = std::string(secret);
                                 secret_password_free(secret);
                               } else {
                                 // Reached both when the lookup failed and when it found nothing:
                                 // the value may be one the service did not accept earlier.
                                 out = state->run_only(svc, acct);
                               }
                               // The callback runs before `next`, while the queue still counts as
                               // running, so an operation it pushes waits behind those already
                               // queued.
                               if (done) done(std::move(out));
                               next();
                             }),
                             "service", svc.c_str(), "account", acct.c_str(), nullptr);
    });
  }

  void write_async_impl(std::string_view service, std::string_view account,
                        std::string_view secret) override {
    auto state = state_;
    queue_->push([state, svc = std::string(service), acct = std::string(account),
                  value = std::string(secret)](std::function<void()> next) mutable {
      // Delete, then add, as one operation of the queue.
      secret_password_clear(
          generic_password_schema(), nullptr, &Pending::ready,
          Pending::make([state, svc, acct, value = std::move(value),
                         next = std::move(next)](GAsyncResult* result) {
            // A failed clear does not stop the write; its error is only freed and the store is
            // tried anyway.
            GError* error = nullptr;
            secret_password_clear_finish(result, &error);
            if (error) g_error_free(error);
            // Service "mail" and account "ana" give "mail (ana)". The label is for display;
            // lookups go by the attributes.
            std::string label = svc + " (" + acct + ")";
            secret_password_store(
                generic_password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                &Pending::ready, Pending::make([state, svc, acct, value, next](GAsyncResult* stored_result) {
                  GError* store_error = nullptr;
                  gboolean stored = secret_password_store_finish(stored_result, &store_error);
                  if (store_error) g_error_free(store_error);
                  // The outcome is recorded before `next`, so a read queued behind this write
                  // already sees the in-memory copy if the store failed.
                  state->after_store(svc, acct, value, stored);
                  next();
                }),
                "service", svc.c_str(), "account", acct.c_str(), nullptr);
          }),
          "service", svc.c_str(), "account", acct.c_str(), nullptr);
    });
  }

  void remove_async_impl(std::string_view service, std::string_view account) override {
    auto state = state_;
    queue_->push([state, svc = std::string(service),
                  acct = std::string(account)](std::function<void()> next) {
      secret_password_clear(generic_password_schema(), nullptr, &Pending::ready,
                            Pending::make([state, svc, acct, next = std::move(next)](GAsyncResult* result) {
                              GError* error = nullptr;
                              secret_password_clear_finish(result, &error);
                              if (error) g_error_free(error);
                              // Done on completion and not when the removal is asked for: an
                              // earlier queued write may still put its value in memory, and this
                              // must come after it. It runs even if the clear failed.
                              state->forget(svc, acct);
                              next();
                            }),
                            "service", svc.c_str(), "account", acct.c_str(), nullptr);
    });
  }

  std::optional<std::string> read_impl(std::string_view service, std::string_view account) override {
    std::string svc(service), acct(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(generic_password_schema(), nullptr, &error, "service",
                                                svc.c_str(), "account", acct.c_str(), nullptr);
    // An error and an empty result lead to the same fallback; they are separate only because the
    // error has to be freed.
    if (error) {
      g_error_free(error);
      return state_->run_only(svc, acct);
    }
    if (!secret) return state_->run_only(svc, acct);
    std::optional<std::string> out;
    if (g_utf8_validate(secret, -1, nullptr)) out = std::string(secret);
    secret_password_free(secret);
    return out;
  }

  void write_impl(std::string_view service, std::string_view account, std::string_view secret) override {
    std::string svc(service), acct(account), value(secret);
    // Also drops any in-memory copy, which after_store() puts back with the new value if the store
    // fails.
    remove_impl(service, account);
    std::string label = svc + " (" + acct + ")";
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(generic_password_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), value.c_str(), nullptr, &error, "service",
                                                 svc.c_str(), "account", acct.c_str(), nullptr);
    if (error) g_error_free(error);
    state_->after_store(svc, acct, value, stored);
  }

  void remove_impl(std::string_view service, std::string_view account) override {
    std::string svc(service), acct(account);
    GError* error = nullptr;
    secret_password_clear_sync(generic_password_schema(), nullptr, &error, "service", svc.c_str(), "account",
                               acct.c_str(), nullptr);
    if (error) g_error_free(error);
    state_->forget(svc, acct);
  }

 private:
  // Secrets the Secret Service refused to keep; they end with the process. Shared with operations in
  // flight, which may finish after the keychain is gone.
  struct State {
    // Guards run_only_; each method of State takes it, so none of them may call another while
    // holding it.
    std::mutex mu;
    // Keyed by service and account, the same pair that identifies an item in the service.
    std::map<std::pair<std::string, std::string>, std::string> run_only_;

    std::optional<std::string> run_only(const std::string& svc, const std::string& acct) {
      std::lock_guard lock(mu);
      auto it = run_only_.find({svc, acct});
      if (it == run_only_.end()) return std::nullopt;
      return it->second;
    }
    void after_store(const std::string& svc, const std::string& acct, const std::string& value, bool stored) {
      std::lock_guard lock(mu);
      if (stored) {
        // An older fallback must go once the service has the value. If "x" failed to store and "y"
        // then succeeded, a kept "x" would come back from a later read that finds no item.
        run_only_.erase({svc, acct});
        return;
      }
      run_only_[{svc, acct}] = value;
      log_line("keychain",
               "nenhum Secret Service respondeu; o segredo de " + acct + " fica só nesta execução");
    }
    void forget(const std::string& svc, const std::string& acct) {
      std::lock_guard lock(mu);
      run_only_.erase({svc, acct});
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<OpQueue> queue_ = std::make_shared<OpQueue>();
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain() {
  return std::make_unique<SecretServiceKeychain>();
}

// Blocks for one lookup. Only the error decides the answer: an item that happens to match is freed
// and counts as reachable, just as an empty result does.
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
