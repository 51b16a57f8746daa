// VeskStore: the notch app's client of the Vesk server and the one source of what the panel shows about
// it: the session (server, role, token), the conversation list, the live conversation and its running
// answer, errors, and files waiting to be sent.
//
// Every field lives on the scheduler's thread (the main thread). Network work runs on the HTTP client's
// worker threads and comes back through the scheduler.
//
// Announcing: an operation (a call from outside, or one reply or timer coming back) first completes all
// its changes and then announces each field that really changed exactly once, in the order of Field, so
// an observer always sees a consistent store and may call back into it.
//
// Late replies: every request carries a ticket naming the session it was made in (a session ends at a
// logout or when the server or role changes, not when only the token is renewed) and, for the poll and
// the event stream, the run of the loop or stream that made it. A reply whose ticket is no longer current
// changes nothing; an operation whose caller awaits a result still hands one back, as cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include "build_settings.h"
#include "change_signal.h"
#include "event_stream.h"
#include "mascot_state.h"
#include "qv/clock.h"
#include "qv/http.h"
#include "qv/result.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "vesk_records.h"

namespace qv::notch {

// What a request to the server fails with: the app's own error, or the transport's.
using RequestError = std::variant<VeskError, http::Error>;

// The text for the user: a VeskError by its rule, anything else the caller's own fallback text.
std::string user_text(const RequestError& error, std::string_view fallback);

// Writes one protocol line to the desktop app (embedded mode); empty when the app runs alone.
using LineSink = std::function<void(std::string_view line)>;

class VeskStore {
 public:
  using Role = notch::Role;
  using Conversation = notch::Conversation;
  using Line = notch::Line;
  using Step = notch::Step;
  using FileRef = notch::FileRef;

  enum class Field {
    server,
    role,
    logged_in,
    notch_enabled,
    conversations,
    live_session_id,
    live_title,
    live_text,
    history,
    pending_history,
    last_prompt,
    live_steps,
    live_files,
    live_question,
    live_running,
    orb,
    last_error,
    dropped_files,
    upload_progress,
  };

  struct Options {
    // The Keychain service of the token: the notch app's bundle identifier.
    std::string keychain_service{kBundleId};
    // The server used while the user defaults name none.
    std::string default_server{kDefaultServer};
    // "--demo": no Keychain, no polling.
    bool demo = false;
    // Embedded mode: the app runs inside the desktop app and talks to it through `line_sink`.
    bool embedded = false;
    LineSink line_sink;
    // The desktop app: its desktop entry id, and its program inside the bundle for when no entry is
    // installed (empty: found beside this program, see bundled_desktop_program()).
    std::string desktop_app_id{kDesktopAppId};
    std::filesystem::path desktop_app_program{};
  };

  static constexpr std::string_view kTokenAccount = "device-token";
  static constexpr std::string_view kServerKey = "vesk.server";
  static constexpr std::string_view kRoleKey = "vesk.role";
  static constexpr Duration kPollInterval = std::chrono::seconds(4);
  static constexpr int kPrefsEveryRounds = 15;
  static constexpr Duration kFollowHoldBack = std::chrono::seconds(600);
  static constexpr Duration kOrbRestDelay = std::chrono::seconds(6);
  static constexpr Duration kRequestIdleTimeout = std::chrono::seconds(30);
  static constexpr Duration kStreamIdleTimeout = std::chrono::seconds(600);
  static constexpr Duration kUploadIdleTimeout = std::chrono::seconds(600);

  // Reads the server and role from the defaults and, unless in demo mode, the token from the Keychain;
  // with a token, polling starts at once. The scheduler, Keychain, defaults and workspace must outlive the
  // store.
  VeskStore(Scheduler& scheduler, sys::Keychain& keychain, sys::UserDefaults& defaults,
            sys::Workspace& workspace, Options options);
  ~VeskStore();
  VeskStore(const VeskStore&) = delete;
  VeskStore& operator=(const VeskStore&) = delete;

  // ---- Observed fields ----
  const std::string& server() const { return server_; }
  Role role() const { return role_; }
  bool logged_in() const { return logged_in_; }
  bool notch_enabled() const { return notch_enabled_; }
  const std::vector<Conversation>& conversations() const { return conversations_; }
  const std::optional<std::string>& live_session_id() const { return live_session_id_; }
  const std::string& live_title() const { return live_title_; }
  const std::string& live_text() const { return live_.live_text; }
  // Counts the changes of the live text announced so far: telling a change from none without reading the
  // text, which can be a megabyte.
  std::uint64_t live_text_changes() const { return live_text_changes_; }
  const std::vector<Line>& history() const { return history_; }
  bool pending_history() const { return pending_history_; }
  const std::string& last_prompt() const { return live_.last_prompt; }
  const std::vector<Step>& live_steps() const { return live_.live_steps; }
  const std::vector<FileRef>& live_files() const { return live_.live_files; }
  const std::optional<VoiceQuestion>& live_question() const { return live_.live_question; }
  bool live_running() const { return live_.live_running; }
  MascotState orb() const { return live_.orb; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  const std::vector<std::filesystem::path>& dropped_files() const { return dropped_files_; }
  std::optional<double> upload_progress() const { return upload_progress_; }
  // Listed conversations whose answer runs on the server right now; changes with conversations.
  int running_count() const;

  // Called with the field after each real change.
  ChangeSignal<Field>& changed() { return changed_; }

  // Runs `f` once the token stored at start has been read (at once when it has), so the first session
  // state reported to anyone is the stored one.
  void when_session_loaded(std::function<void()> f);
  bool session_loaded() const { return session_loaded_; }

  // ---- Session ----
  // Takes a session handed over by the desktop app. A server that is no http(s) URL with a host, or an
  // empty token or one holding control characters, is ignored. Every accepted adoption restarts polling.
  void adopt(std::string_view server, Role role, std::string_view token);
  // Ends the session: polling and the stream stop, the token is forgotten (also in the Keychain).
  void logout();
  // (Re)starts the polling loop: preferences and list at once, then the list 4 s after each fetch.
  void start();
  // Ends polling and the event stream.
  void stop();

  // ---- Conversations ----
  void new_conversation();
  void resume(const std::string& id, const std::string& title);
  void follow(const std::string& id, const std::string& title);
  void load_history();

  // Files dropped on the notch that wait to be sent; the drop handling of the panel sets them.
  void set_dropped_files(std::vector<std::filesystem::path> files);

  static std::string friendly(std::string_view tool_name) { return notch::friendly(tool_name); }

  // ---- Hand-offs and demo content ----
  // A page of the server's web application: to the desktop app when embedded as owner, else the browser.
  void open_web(std::string_view path);
  // The conversation `id` (else the live one, else the chat page) in the web application.
  void open_in_panel(const std::optional<std::string>& id);
  // The desktop app itself; its start page in the browser when it is not installed.
  void open_desktop_app();
  // Fills the store with fixed sample content ("--demo <tab>").
  void demo(std::string_view tab);

  // ---- Sending ----
  // What a send that went through left behind: the files that could not be read and did not go (they
  // stay in droppedFiles; the caller tells the user).
  struct AskSent {
    std::vector<std::filesystem::path> unread;
  };
  // Why a send did not go: the text that was also put in lastError; or, for files of which none could be
  // read, "Não consegui ler: …" with those files, and then nothing was posted and no field changed.
  struct AskFailed {
    AskFailed(std::string why, std::vector<std::filesystem::path> files = {})
        : text(std::move(why)), unread(std::move(files)) {}
    std::string text;
    std::vector<std::filesystem::path> unread;
  };
  using AskOutcome = Result<AskSent, AskFailed>;
  using AskDone = std::function<void(AskOutcome)>;
  // Sends a prompt, with files as one streamed multipart upload, to a new conversation or the live one, and
  // follows the conversation the server names. Files of which none can be read send nothing at all.
  // `done` (optional) learns this send's own outcome.
  void ask(std::string_view text, bool new_conversation, std::vector<std::filesystem::path> files,
           AskDone done = {});

  // ---- Answers, interrupt, media, voice hand-off ----
  // Answers the open question of the live turn (question text -> chosen labels).
  void answer_question(std::map<std::string, std::string> answers);
  // Asks the server to stop the running answer of the live conversation.
  void interrupt();
  // The bytes of a file of a conversation, or nullopt on any failure. Cancelling the returned token stops
  // the transfer (`done` then gets nullopt).
  using MediaDone = std::function<void(std::optional<std::string>)>;
  http::CancelPtr media(std::string_view session_id, std::string_view filename, MediaDone done);
  // An address of the page `path` that the server prepared for this session (the voice page).
  using HandoffDone = std::function<void(Result<std::string, RequestError>)>;
  void web_handoff(std::string_view path, HandoffDone done);

 private:
  using RawDone = std::function<void(Result<std::string, RequestError>)>;

  // Which run of a loop a request belongs to, beside its session (see "Late replies" above).
  enum class Lane { none, poll, stream };
  struct Ticket {
    std::uint64_t session = 0;
    Lane lane = Lane::none;
    std::uint64_t run = 0;
  };
  Ticket ticket(Lane lane = Lane::none) const;
  bool current(const Ticket& t) const;
  // Whether a stale reply is dropped, or handed to the callback as cancelled (for awaited results).
  enum class Late { drop, deliver };

  // Changes made while one is alive are announced when the outermost one ends.
  class Batch {
   public:
    explicit Batch(VeskStore& store) : store_(store) { ++store_.batch_depth_; }
    ~Batch() {
      if (--store_.batch_depth_ == 0) store_.flush_changes();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    VeskStore& store_;
  };
  void mark(Field f);
  void flush_changes();

  void save(std::string token, Role role);
  void clear_live();

  // The one path of every plain request: `path` is server-relative, API prefix included.
  http::CancelPtr raw(std::string path, std::string method, const nlohmann::json* body, bool auth,
                      RawDone done, Ticket ticket, Late late = Late::drop);
  http::CancelPtr raw(std::string path, std::string method, const nlohmann::json* body, bool auth,
                      RawDone done) {
    return raw(std::move(path), std::move(method), body, auth, std::move(done), ticket());
  }
  // `path` under the role's API prefix.
  std::string api_path(std::string_view path) const;

  void run_poll_round(std::uint64_t poll_gen);
  void stop_poll();
  // from_loop: the polling loop asked, and its reply counts only while that loop runs.
  void refresh_prefs(bool from_loop, std::function<void()> done);
  void refresh_conversations(bool from_loop, std::function<void()> done);
  void apply_conversations(Result<std::string, RequestError> reply);
  void follow_running();

  void open_stream(const std::string& id);
  void cancel_stream();
  void on_stream_line(std::string_view line);
  void finish(bool error);
  void end_stream_without_result();

  // A new session: drops every reply still on its way.
  void begin_session_generation();

  // The sending of one prompt (vesk_store_send.cpp).
  struct Send;
  void send_multipart(const std::shared_ptr<Send>& send);
  void send_done(const std::shared_ptr<Send>& send, Result<std::string, RequestError> reply);
  void send_failed(const std::shared_ptr<Send>& send, const RequestError& error);

  template <class T>
  void set(T& field, T value, Field f) {
    if (field == value) return;
    field = std::move(value);
    mark(f);
  }
  void set_orb(MascotState state) { set(live_.orb, state, Field::orb); }
  void set_live_running(bool running) { set(live_.live_running, running, Field::live_running); }
  void announce_live(std::uint32_t live_fields);

  // Wraps a callback so it does nothing once the store is gone, and announces its changes when it ends.
  template <class F>
  auto guarded(F f) {
    return [this, alive = std::weak_ptr<char>(alive_), f = std::move(f)](auto&&... args) mutable {
      if (alive.expired()) return;
      Batch batch(*this);
      f(std::forward<decltype(args)>(args)...);
    };
  }

  Scheduler& scheduler_;
  sys::Keychain& keychain_;
  sys::UserDefaults& defaults_;
  sys::Workspace& workspace_;
  Options options_;
  ChangeSignal<Field> changed_;
  int batch_depth_ = 0;
  std::uint32_t dirty_ = 0;
  std::uint64_t live_text_changes_ = 0;

  std::string server_;
  Role role_ = Role::dono;
  bool logged_in_ = false;
  bool notch_enabled_ = true;
  std::vector<Conversation> conversations_;
  std::optional<std::string> live_session_id_;
  std::string live_title_;
  std::vector<Line> history_;
  bool pending_history_ = false;
  LiveTurn live_;
  std::optional<std::string> last_error_;
  std::vector<std::filesystem::path> dropped_files_;
  std::optional<double> upload_progress_;

  std::optional<TimePoint> chosen_at_;
  std::optional<std::string> token_;
  bool session_loaded_ = false;
  bool session_touched_ = false;  // adopted or logged out since creation
  std::vector<std::function<void()>> on_session_loaded_;

  std::uint64_t session_gen_ = 1;
  std::map<std::uint64_t, http::CancelPtr> inflight_;
  std::uint64_t next_request_ = 1;

  std::uint64_t poll_gen_ = 0;
  int poll_round_ = 0;
  TaskId poll_timer_ = 0;
  http::CancelPtr poll_request_;

  std::uint64_t stream_gen_ = 0;
  http::CancelPtr stream_request_;
  StreamRun stream_run_;

  TaskId done_reset_timer_ = 0;

  // The uploads running now, by send; their progress reports count only while they are listed.
  std::uint64_t next_send_ = 1;
  std::map<std::uint64_t, http::CancelPtr> uploads_;

  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // Last, so it is destroyed first: its workers stop before anything they might reach goes away.
  std::unique_ptr<http::Client> client_;
};

// Why files stay waiting: "Não consegui ler: " and their names, joined with ", ", and ".".
std::string unread_files_text(const std::vector<std::filesystem::path>& files);

// Mends on what reaches a request path or the session.

// An id or file name from the server as one percent-encoded path segment; nullopt for "", "." and "..",
// which would name another resource.
std::optional<std::string> path_segment(std::string_view raw);
// An http or https URL with a host.
bool is_server_address(std::string_view server);
// Not empty, and no C0 control character (they would break the request header).
bool is_session_token(std::string_view token);
// The path of a file name below "/media/": every "/"-separated segment percent-encoded for a URL path,
// "\\" and "%" included; nullopt when a segment is "." or "..", which would climb out of the conversation.
std::optional<std::string> media_path(std::string_view filename);
// The absolute address of a web hand-off: `server` joined with the reply's `url`, accepted only when `url`
// begins with a single "/" and the result stays on the server's scheme, host and port.
std::optional<std::string> handoff_address(std::string_view server, std::string_view url);
// The desktop app's program inside the bundle that holds the notch app's program `self`.
std::filesystem::path bundled_desktop_program(const std::filesystem::path& self);
// The title of a conversation started from a prompt: its first 40 characters.
std::string title_from_prompt(std::string_view trimmed_prompt);

}  // namespace qv::notch
