/*
 * Keeps the session with the server and mirrors its conversations, one of them live, for
 * observers. A token, stored or adopted, starts a polling chain in which the end of one round
 * schedules the next. A fetched list may attach the store to a running answer, whose event stream
 * then updates the live turn until it finishes and the history is loaded again. Plain requests go
 * through raw(), which binds each to a ticket of generation counters, so stopping a loop or stream
 * means raising its counter as well as cancelling. Changes are collected as dirty bits and
 * announced when the outermost Batch ends.
 */
#include "vesk_store.h"

#include <algorithm>
#include <utility>

#include "qv/json.h"
#include "qv/log.h"
#include "qv/url.h"
#include "text_util.h"
#include "vesk_replies.h"

namespace qv::notch {

std::string user_text(const RequestError& error, std::string_view fallback) {
  // The transport's own error text is not shown to the user; such an error gets the caller's
  // fallback.
  if (const VeskError* e = std::get_if<VeskError>(&error)) return user_text(*e);
  return std::string(fallback);
}

std::optional<std::string> path_segment(std::string_view raw) {
  if (raw.empty() || raw == "." || raw == "..") return std::nullopt;
  return percent_encode(raw, EncodeSet::component);
}

bool is_server_address(std::string_view server) {
  auto url = Url::parse(server);
  if (!url) return false;
  return (url->scheme() == "http" || url->scheme() == "https") && url->has_host() && !url->host().empty();
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
// compare below 0x20 and make the token invalid.
bool is_session_token(std::string_view token) {
  return !token.empty() && std::none_of(token.begin(), token.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string title_from_prompt(std::string_view trimmed_prompt) {
  return std::string(utf8_prefix(trimmed_prompt, 40));
}

VeskStore::VeskStore(Scheduler& scheduler, sys::Keychain& keychain, sys::UserDefaults& defaults,
                     sys::Workspace& workspace, Options options)
    : scheduler_(scheduler),
      keychain_(keychain),
      defaults_(defaults),
      workspace_(workspace),
      options_(std::move(options)),
      client_(std::make_unique<http::Client>(scheduler)) {
  server_ = defaults_.string(kServerKey).value_or(options_.default_server);
  // Any stored value other than "pessoa", including none at all, means dono.
  role_ = defaults_.string(kRoleKey) == "pessoa" ? Role::pessoa : Role::dono;
  if (options_.desktop_app_program.empty()) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) options_.desktop_app_program = bundled_desktop_program(self);
  }
  // Demo mode returns before the Keychain read, so it marks the session as loaded itself;
  // otherwise callers of when_session_loaded() would wait forever.
  if (options_.demo) {
    session_loaded_ = true;
    return;
  }
  // Read without blocking; a session adopted or ended before the answer comes is the newer one.
  keychain_.read_async(options_.keychain_service, kTokenAccount,
                       guarded([this](std::optional<std::string> token) {
                         if (!session_touched_ && token) {
                           token_ = std::move(token);
                           set(logged_in_, true, Field::logged_in);
                           start();
                         }
                         // Set whether or not a token was found, and before the waiting callbacks
                         // run: one that calls when_session_loaded() again is then served at once
                         // instead of being added to a list nobody runs any more.
                         session_loaded_ = true;
                         auto waiting = std::move(on_session_loaded_);
                         for (auto& f : waiting) f();
                       }));
}

void VeskStore::when_session_loaded(std::function<void()> f) {
  if (session_loaded_) {
    f();
  } else {
    on_session_loaded_.push_back(std::move(f));
  }
}

VeskStore::~VeskStore() {
  // Cancels directly instead of going through logout() or stop(), so nothing is announced to
  // observers during destruction. Guarded callbacks that are still queued do nothing once alive_
  // has expired.
  for (auto& [id, cancel] : uploads_) cancel->cancel();
  if (poll_timer_) scheduler_.cancel(poll_timer_);
  if (done_reset_timer_) scheduler_.cancel(done_reset_timer_);
  if (stream_request_) stream_request_->cancel();
  for (auto& [id, cancel] : inflight_) cancel->cancel();
}

// ---- Announcing and late replies ----

void VeskStore::mark(Field f) {
  if (f == Field::live_text) ++live_text_changes_;
  // The enum value is the bit number, so a mask of 32 bits limits Field to 32 values. Marking the
  // same field twice in one batch still gives one announcement.
  dirty_ |= 1u << static_cast<unsigned>(f);
  if (batch_depth_ == 0) flush_changes();
}

void VeskStore::flush_changes() {
  // An observer may call back into the store; what it changes is announced by its own operation.
  while (dirty_) {
    // The mask is copied and cleared before emitting. An operation called by an observer then
    // flushes only its own bits, and this loop goes on with the rest of its copy, lowest bit
    // first, which is the order of Field.
    std::uint32_t fields = dirty_;
    dirty_ = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (fields & (1u << bit)) changed_.emit(static_cast<Field>(bit));
    }
  }
}

// Records the counters as they are now. Lane::none has no run of its own, so such a request stays
// valid across restarts of the poll or stream and expires only with the session.
VeskStore::Ticket VeskStore::ticket(Lane lane) const {
  std::uint64_t run = lane == Lane::poll ? poll_gen_ : lane == Lane::stream ? stream_gen_ : 0;
  return Ticket{session_gen_, lane, run};
}

bool VeskStore::current(const Ticket& t) const {
  if (t.session != session_gen_) return false;
  switch (t.lane) {
    case Lane::none:
      return true;
    case Lane::poll:
      return t.run == poll_gen_;
    case Lane::stream:
      return t.run == stream_gen_;
  }
  return false;
}

int VeskStore::running_count() const {
  return static_cast<int>(std::count_if(conversations_.begin(), conversations_.end(),
                                        [](const Conversation& c) { return c.running; }));
}

// ---- Session ----

void VeskStore::adopt(std::string_view server, Role role, std::string_view token) {
  Batch batch(*this);
  // Trailing slashes are removed before the comparison below, so the same server written with and
  // without one does not count as a change that would throw away the live conversation.
  std::string_view s = trim_whitespace(server);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (!is_server_address(s) || !is_session_token(token)) return;
  std::string normalised(s);

  // Compared before server_ and role_ are overwritten. With only a new token this is false, and
  // the list, the live turn and an open stream are kept.
  bool changed = normalised != server_ || role != role_;
  if (changed) {
    stop();
    set(conversations_, {}, Field::conversations);
    clear_live();
    // The live conversation belongs to the former server: the next prompt must not go there.
    set(live_session_id_, std::optional<std::string>(), Field::live_session_id);
    set(live_title_, std::string(), Field::live_title);
    set(history_, {}, Field::history);
    set(pending_history_, false, Field::pending_history);
  }
  // A renewed token keeps the session: the loads in flight for it stay wanted.
  if (changed) begin_session_generation();

  set(server_, std::move(normalised), Field::server);
  defaults_.set_string(kServerKey, server_);
  // Comes after server_ is set, because save() ends in start(), whose first request already uses
  // the server, role and token.
  save(std::string(token), role);
}

void VeskStore::save(std::string token, Role role) {
  // Tells the constructor's Keychain read, if it is still under way, that its token is outdated
  // and must not replace this one.
  session_touched_ = true;
  keychain_.write_async(options_.keychain_service, kTokenAccount, token);
  token_ = std::move(token);
  set(role_, role, Field::role);
  defaults_.set_string(kRoleKey, raw_value(role));
  set(logged_in_, true, Field::logged_in);
  set(last_error_, std::optional<std::string>(), Field::last_error);
  start();
}

void VeskStore::logout() {
  Batch batch(*this);
  stop();
  // Raised before the token is dropped, so replies to requests made with it can no longer change
  // the store. The poll and stream were already stopped above.
  begin_session_generation();
  // The orb shows the logged-out state; a pending return to rest must not wake it.
  if (done_reset_timer_) scheduler_.cancel(done_reset_timer_);
  done_reset_timer_ = 0;
  session_touched_ = true;
  keychain_.remove_async(options_.keychain_service, kTokenAccount);
  token_.reset();
  set(logged_in_, false, Field::logged_in);
  set(conversations_, {}, Field::conversations);
  clear_live();
  set_orb(MascotState::offline);
}

void VeskStore::begin_session_generation() {
  // The counter goes up first, which makes every earlier ticket stale. The cancelled requests are
  // then dropped in raw(), or reported as cancelled to callers that asked for Late::deliver.
  ++session_gen_;
  for (auto& [id, cancel] : inflight_) cancel->cancel();
  inflight_.clear();
  // An upload of the ended session cannot finish here: it stops, and shows no more progress.
  for (auto& [id, cancel] : uploads_) cancel->cancel();
  uploads_.clear();
  set(upload_progress_, std::optional<double>(), Field::upload_progress);
}

void VeskStore::set_dropped_files(std::vector<std::filesystem::path> files) {
  Batch batch(*this);
  set(dropped_files_, std::move(files), Field::dropped_files);
}

// ---- Requests ----

std::string VeskStore::api_path(std::string_view path) const {
  std::string out(api_prefix(role_));
  out += path;
  return out;
}

// Sends one request and passes its body or error to `done`, provided the ticket is still current.
// With Late::drop a stale reply never calls `done`, so anything chained to it ends there too; the
// polling loop relies on this to stop.
http::CancelPtr VeskStore::raw(std::string path, std::string method, const nlohmann::json* body, bool auth,
                               RawDone done, Ticket ticket, Late late) {
  // Applies a reply, or hands a stale one over as cancelled when the caller awaits it.
  auto deliver = [this, ticket, late, done = std::move(done)](Result<std::string, RequestError> reply) {
    if (current(ticket)) {
      done(std::move(reply));
    } else if (late == Late::deliver) {
      done(fail(RequestError(http::Error{http::Error::Kind::cancelled, "the session changed"})));
    }
  };
  auto url = Url::parse(server_ + path);
  if (!url) {
    // Posted instead of called directly, so `done` does not run before raw() has returned, just as
    // with a real reply. There is nothing to cancel, hence the null token.
    scheduler_.post(guarded([deliver = std::move(deliver)]() mutable {
      deliver(fail(RequestError(VeskError::message("Endereço do Vesk inválido."))));
    }));
    return nullptr;
  }
  http::Request request;
  request.method = std::move(method);
  request.url = url->href();
  request.connect_timeout = kRequestIdleTimeout;
  request.idle_timeout = kRequestIdleTimeout;
  if (auth && token_) request.headers.push_back({"Authorization", "Bearer " + *token_});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    // The replace handler turns invalid UTF-8 into U+FFFD; with the default strict handler dump()
    // would throw on such text.
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::uint64_t id = next_request_++;
  auto cancel =
      client_->send(std::move(request), guarded([this, id, auth, deliver = std::move(deliver)](
                                                    Result<http::Response, http::Error> reply) mutable {
                      // Removed before delivering, because the callback may end the session, and
                      // that cancels everything still listed in inflight_.
                      inflight_.erase(id);
                      if (!reply) {
                        deliver(fail(RequestError(reply.error())));
                        return;
                      }
                      auto body = reply_body(reply->status, std::move(reply->body), auth);
                      if (!body) {
                        deliver(fail(RequestError(body.error())));
                        return;
                      }
                      deliver(std::move(*body));
                    }));
  if (cancel) inflight_.emplace(id, cancel);
  return cancel;
}

// ---- Polling ----

void VeskStore::start() {
  Batch batch(*this);
  stop_poll();
  std::uint64_t gen = ++poll_gen_;
  // Round 0 is divisible by kPrefsEveryRounds, so a restart always fetches the preferences before
  // the list.
  poll_round_ = 0;
  run_poll_round(gen);
}

void VeskStore::stop() {
  Batch batch(*this);
  stop_poll();
  cancel_stream();
}

void VeskStore::stop_poll() {
  // Raised even when no timer is set: a reply or timer task already queued carries the old number
  // and is ignored, which breaks the chain of rounds.
  ++poll_gen_;
  if (poll_timer_) scheduler_.cancel(poll_timer_);
  poll_timer_ = 0;
  if (poll_request_) poll_request_->cancel();
  poll_request_.reset();
}

void VeskStore::run_poll_round(std::uint64_t gen) {
  // The next round starts a fixed time after this one ended, so rounds never overlap.
  auto next = [this, gen] {
    // The list reply is applied before this runs and may have logged out or restarted the loop.
    // Without the check, the old chain would schedule another round beside the new one.
    if (gen != poll_gen_) return;
    ++poll_round_;
    poll_timer_ = scheduler_.post_after(kPollInterval, guarded([this, gen] {
                                          poll_timer_ = 0;
                                          if (gen == poll_gen_) run_poll_round(gen);
                                        }));
  };
  auto list = [this, next] { refresh_conversations(true, next); };
  // Preferences are fetched in rounds 0, 15, 30 and so on. With 4 s between rounds, that is at
  // least 60 s apart.
  if (poll_round_ % kPrefsEveryRounds == 0) {
    refresh_prefs(true, list);
  } else {
    list();
  }
}

void VeskStore::refresh_prefs(bool from_loop, std::function<void()> done) {
  auto cancel = raw(
      api_path("/ui-prefs"), "GET", nullptr, true,
      [this, done = std::move(done)](Result<std::string, RequestError> reply) {
        if (reply) {
          // A failed or malformed reply keeps the old preference, and `done` still runs below, so
          // trouble with the preferences does not hold up the list.
          if (auto notch = notch_preference(*reply)) set(notch_enabled_, *notch, Field::notch_enabled);
        }
        if (done) done();
      },
      ticket(from_loop ? Lane::poll : Lane::none));
  if (from_loop) poll_request_ = cancel;
}

void VeskStore::refresh_conversations(bool from_loop, std::function<void()> done) {
  auto cancel = raw(
      api_path("/conversations"), "GET", nullptr, true,
      [this, done = std::move(done)](Result<std::string, RequestError> reply) {
        apply_conversations(std::move(reply));
        if (done) done();
      },
      ticket(from_loop ? Lane::poll : Lane::none));
  if (from_loop) poll_request_ = cancel;
}

// Distinguishes three cases: no usable JSON means unauthorized or offline, JSON of the wrong shape
// changes nothing, and a proper list replaces the old one and clears the error.
void VeskStore::apply_conversations(Result<std::string, RequestError> reply) {
  std::optional<nlohmann::json> body;
  if (reply) {
    if (auto parsed = json::parse_lenient(*reply)) body = std::move(*parsed);
  }
  if (!body) {
    // A successful reply that is not JSON leaves this null and is therefore treated as a lost
    // connection, not as a logout.
    const VeskError* e = reply ? nullptr : std::get_if<VeskError>(&reply.error());
    if (e && e->is_unauthorized()) {
      logout();
      set(last_error_, std::optional<std::string>(), Field::last_error);
      if (options_.embedded && options_.line_sink) options_.line_sink("precisa-login");
      return;
    }
    set_orb(MascotState::offline);
    set(last_error_, std::optional<std::string>("Sem conexão com o Vesk."), Field::last_error);
    return;
  }
  auto list = conversations_from_json(*body);
  if (!list) return;
  set(conversations_, std::move(*list), Field::conversations);
  set(last_error_, std::optional<std::string>(), Field::last_error);
  // Only offline is lifted here; a thinking, done or error orb belongs to the current turn and
  // must survive the poll.
  if (live_.orb == MascotState::offline) set_orb(MascotState::idle);
  follow_running();
}

// Attaches by itself to an answer running on the server, preferring the conversation on screen; for a
// while after the user chose a conversation, only that one.
void VeskStore::follow_running() {
  // With a hold-back of 600 s, a choice made 599 s ago still counts and one made 600 s ago no
  // longer does.
  bool recent = chosen_at_ && scheduler_.now() - *chosen_at_ < kFollowHoldBack;
  if (live_session_id_) {
    auto live = std::find_if(conversations_.begin(), conversations_.end(),
                             [&](const Conversation& c) { return c.id == *live_session_id_; });
    // Skipped while an answer is already being followed; otherwise every poll would cancel the
    // stream and clear the text received so far.
    if (live != conversations_.end() && live->running && !live_.live_running) {
      Conversation c = *live;  // follow() may change the list's owner's state
      follow(c.id, c.title);
      return;
    }
  }
  if (recent) return;
  auto first = std::find_if(conversations_.begin(), conversations_.end(),
                            [](const Conversation& c) { return c.running; });
  if (first == conversations_.end()) return;
  if (first->id == live_session_id_ && live_.live_running) return;
  Conversation c = *first;
  follow(c.id, c.title);
}

// ---- Conversations ----

void VeskStore::clear_live() {
  set(live_.live_files, {}, Field::live_files);
  set(live_.live_question, std::optional<VoiceQuestion>(), Field::live_question);
  set(live_.last_prompt, std::string(), Field::last_prompt);
  set(live_.live_text, std::string(), Field::live_text);
  set(live_.live_steps, {}, Field::live_steps);
  // The orb is left alone here; resume(), follow() and logout() set it themselves afterwards.
  set_live_running(false);
}

void VeskStore::new_conversation() {
  Batch batch(*this);
  // Starts the hold-back in follow_running(), so the next poll does not replace the empty
  // conversation with one running elsewhere. follow() does not set this, since the store also
  // calls it by itself.
  chosen_at_ = scheduler_.now();
  cancel_stream();
  clear_live();
  set(history_, {}, Field::history);
  set(live_session_id_, std::optional<std::string>(), Field::live_session_id);
  set(live_title_, std::string(), Field::live_title);
}

void VeskStore::resume(const std::string& id, const std::string& title) {
  Batch batch(*this);
  chosen_at_ = scheduler_.now();
  cancel_stream();
  // Choosing the conversation already on screen keeps its lines visible until the reload below
  // replaces them.
  if (live_session_id_ != id) set(history_, {}, Field::history);
  clear_live();
  set(live_session_id_, std::optional<std::string>(id), Field::live_session_id);
  set(live_title_, title, Field::live_title);
  // Offline stays, because it describes the connection, which choosing a conversation says nothing
  // about.
  if (live_.orb != MascotState::idle && live_.orb != MascotState::offline) set_orb(MascotState::idle);
  load_history();
  auto it = std::find_if(conversations_.begin(), conversations_.end(),
                         [&](const Conversation& c) { return c.id == id; });
  // The session id is already set, so follow() sees the same conversation and does not load the
  // history a second time.
  if (it != conversations_.end() && it->running) follow(id, title);
}

void VeskStore::follow(const std::string& id, const std::string& title) {
  Batch batch(*this);
  cancel_stream();
  // Read before live_session_id_ is overwritten below. For the same conversation the history
  // stays, and only the live turn starts afresh.
  bool same = live_session_id_ == id;
  clear_live();
  if (!same) {
    set(history_, {}, Field::history);
    set(live_session_id_, std::optional<std::string>(id), Field::live_session_id);
    load_history();
  }
  set(live_title_, title, Field::live_title);
  set_live_running(true);
  set_orb(MascotState::thinking);
  // Must come last: if the stream cannot be opened, open_stream() resets running and orb at once,
  // and setting them afterwards would leave the orb thinking with no stream behind it.
  open_stream(id);
}

void VeskStore::load_history() {
  Batch batch(*this);
  if (!live_session_id_) return;
  std::string id = *live_session_id_;
  auto segment = path_segment(id);
  if (!segment) return;
  raw(api_path("/conversations/" + *segment + "/messages?turns=12"), "GET", nullptr, true,
      [this, id](Result<std::string, RequestError> reply) {
        // Any failure leaves the lines on screen as they are, and pending_history_ stays set if
        // finish() had set it.
        if (!reply) return;
        auto body = json::parse_lenient(*reply);
        if (!body) return;
        auto lines = history_from_json(*body);
        if (!lines) return;
        // The user or the store moved on while the request ran.
        if (live_session_id_ != id) return;
        set(history_, std::move(*lines), Field::history);
        set(pending_history_, false, Field::pending_history);
        // The loaded history now holds the finished turn, so the live copy is removed to avoid
        // showing it twice. If a new answer started meanwhile, the live fields belong to that one
        // and stay.
        if (!live_.live_running) {
          set(live_.last_prompt, std::string(), Field::last_prompt);
          set(live_.live_text, std::string(), Field::live_text);
          set(live_.live_steps, {}, Field::live_steps);
          set(live_.live_files, {}, Field::live_files);
        }
      });
}

// ---- Event stream ----

void VeskStore::cancel_stream() {
  // Lines and the end notice of the old stream may already be queued; the new number makes their
  // tickets stale.
  ++stream_gen_;
  if (stream_request_) stream_request_->cancel();
  stream_request_.reset();
}

void VeskStore::open_stream(const std::string& id) {
  Ticket run = ticket(Lane::stream);
  stream_run_ = StreamRun{};
  auto segment = path_segment(id);
  if (!token_ || !segment) {
    end_stream_without_result();
    return;
  }
  // The token is encoded because a character such as "&" or "+" in it would otherwise be read as
  // query syntax.
  std::string text = server_ + api_path("/conversations/" + *segment + "/stream?token=") +
                     percent_encode(*token_, EncodeSet::component);
  auto url = Url::parse(text);
  if (!url) {
    end_stream_without_result();
    return;
  }
  http::Request request;
  request.url = url->href();
  request.headers.push_back({"Accept", "text/event-stream"});
  request.connect_timeout = kRequestIdleTimeout;
  request.idle_timeout = kStreamIdleTimeout;
  std::string shown = http::redact_url(request.url);  // the query carries the token
  stream_request_ = client_->stream(
      std::move(request), [](const http::Response&) { return true; }, guarded([this, run](std::string line) {
        if (current(run)) on_stream_line(line);
      }),
      guarded([this, run, shown](Result<http::Response, http::Error> end) {
        if (!current(run)) return;
        stream_request_.reset();
        ++stream_gen_;
        if (!end) log_line("vesk", "o fluxo de eventos de " + shown + " parou: " + end.error().message);
        // Reached only when the stream stopped without a closing event: on_stream_line() cancels
        // the stream on such an event, which makes this ticket stale.
        end_stream_without_result();
      }));
}

void VeskStore::on_stream_line(std::string_view line) {
  LineOutcome outcome = apply_stream_line(line, stream_run_, live_);
  // Cancelled before finish(), so the end callback of this stream cannot reset the orb that
  // finish() sets.
  if (outcome.step != StreamStep::go_on) cancel_stream();
  announce_live(outcome.changed);
  if (outcome.step == StreamStep::finish_ok || outcome.step == StreamStep::finish_error) {
    finish(outcome.step == StreamStep::finish_error);
  }
}

// apply_stream_line() writes into live_ directly, bypassing set(), and reports its changes as
// bits. A bit without an entry in this table would change the store without any observer hearing
// of it.
void VeskStore::announce_live(std::uint32_t fields) {
  static constexpr std::pair<std::uint32_t, Field> kMap[] = {
      {live_text_changed, Field::live_text},
      {last_prompt_changed, Field::last_prompt},
      {live_steps_changed, Field::live_steps},
      {live_files_changed, Field::live_files},
      {live_question_changed, Field::live_question},
      {live_running_changed, Field::live_running},
      {orb_changed, Field::orb},
  };
  for (const auto& [bit, field] : kMap) {
    if (fields & bit) mark(field);
  }
}

void VeskStore::finish(bool error) {
  set_live_running(false);
  set(pending_history_, true, Field::pending_history);
  load_history();
  set_orb(error ? MascotState::error : MascotState::done);
  // A timer left from an earlier turn would otherwise cut short the 6 s that this result is shown.
  if (done_reset_timer_) scheduler_.cancel(done_reset_timer_);
  done_reset_timer_ = scheduler_.post_after(kOrbRestDelay, guarded([this] {
                                              done_reset_timer_ = 0;
                                              if (!live_.live_running && live_.orb != MascotState::idle) {
                                                set_orb(MascotState::idle);
                                              }
                                            }));
  // Updates the list now instead of at the next poll. It is not part of the loop, so it neither
  // replaces poll_request_ nor schedules a round.
  refresh_conversations(false, nullptr);
}

void VeskStore::end_stream_without_result() {
  set_live_running(false);
  // Only the two states of a running answer are reset; offline, error and done have other causes
  // and stay.
  if (live_.orb == MascotState::thinking || live_.orb == MascotState::answering) set_orb(MascotState::idle);
}

}  // namespace qv::notch
