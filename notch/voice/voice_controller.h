// VoiceController: one spoken conversation with the assistant. The server's voice page does the listening
// and speaking; the controller loads it in a tiny hidden web view inside the notch panel, lets it use the
// microphone, mirrors what it reports (state, transcripts, tool steps, the stage of media, artifacts and
// code, the open question, the voice level) into observed fields, and sends the user's actions back to
// it as short scripts.
//
// The app holds one instance for the whole process. Everything runs on the main thread (the scheduler's).
// Every real change of a field is announced once through fields() and then Observable::changed(); the
// in-place edits of `stage` and `tools` made by page messages always announce.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "change_signal.h"
#include "qv/clock.h"
#include "qv/ui/state.h"
#include "qv/web/hidden_web_view.h"
#include "vesk_records.h"

namespace qv::notch {

class VeskStore;

class VoiceController : public ui::Observable {
 public:
  // Raw values equal the case names; the page reports them by these names.
  enum class State { off, starting, listening, hearing, thinking, speaking, muted, error };

  // The assistant's question; the store fills the same type from its event stream.
  using Question = VoiceQuestion;

  // An item on the stage: a file of the conversation, a page made by the assistant, or a code snippet.
  struct Stage {
    struct Media {
      std::string session_id;
      std::string filename;
      std::string mimetype;
      bool operator==(const Media&) const = default;
    };
    struct Artifact {
      std::string id;
      std::optional<std::string> title;
      bool operator==(const Artifact&) const = default;
    };
    struct Code {
      std::string lang;
      std::string code;
      bool operator==(const Code&) const = default;
    };
    std::variant<Media, Artifact, Code> item;

    // "m:<filename>", "a:<id>" or "c:<decimal hash of the code>" (the hash holds within one run only).
    std::string id() const;
    bool operator==(const Stage&) const = default;
  };

  enum class Field {
    state,
    user_text,
    assistant_text,
    error,
    level,
    tools,
    session_id,
    muted,
    question,
    stage,
    focused,
    web,
    host,
  };

  static constexpr std::size_t kMaxStage = 8;
  static constexpr std::size_t kMaxTools = 12;
  static constexpr Duration kPageTimeout = std::chrono::seconds(60);
  static constexpr std::string_view kMessageHandler = "vesk";

  // The scheduler, store and factory must outlive the controller.
  VoiceController(Scheduler& scheduler, VeskStore& store, web::WebViewFactory& web_views);
  ~VoiceController() override;
  VoiceController(const VoiceController&) = delete;
  VoiceController& operator=(const VoiceController&) = delete;

  // ---- Observed fields ----
  State state() const { return state_; }
  const std::string& user_text() const { return user_text_; }
  const std::string& assistant_text() const { return assistant_text_; }
  const std::optional<std::string>& error() const { return error_; }
  // Nominally 0 to 1, as the page reports it (not clamped).
  double level() const { return level_; }
  const std::vector<Step>& tools() const { return tools_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  bool muted() const { return muted_; }
  const std::optional<Question>& question() const { return question_; }
  const std::vector<Stage>& stage() const { return stage_; }
  const std::optional<std::string>& focused() const { return focused_; }
  // Whether the hidden voice page exists.
  bool has_web() const { return web_ != nullptr; }
  std::shared_ptr<web::HostView> host() const { return host_.lock(); }

  ChangeSignal<Field>& fields() { return fields_; }

  // ---- Operations ----
  // Opens a voice conversation in `session_id`, else in the store's live conversation; only from `off`.
  void start(std::optional<std::string> session_id = std::nullopt);
  // Ends the conversation: the page is told to close and the hidden view goes. Never fails.
  void stop();
  // Sets `muted` and tells the page (also when the flag did not change).
  void set_muted(bool muted);
  // Sends the answers of the open question (question text -> chosen labels joined by ", ") and clears it.
  void answer(const std::map<std::string, std::string>& answers);
  // Fixed sample content without a page; `with_question` adds a sample question.
  void demo(bool with_question);
  // The item shown large (the voice tab sets it when the user taps one).
  void set_focused(std::optional<std::string> id);
  // The view that receives the hidden web view; held weakly. A view that already exists stays where it is.
  void set_host(const std::shared_ptr<web::HostView>& host);

  // ---- The page's side, for the web view's delegate ----
  // Applies one message the page posted to the "vesk" channel.
  void receive(const nlohmann::json& body);
  // The microphone decision for the hidden view's page.
  bool decide_capture(const web::MediaCaptureRequest& request) const;
  // Whether the hidden view's page (or a frame of it) may go to `url`.
  bool decide_navigation(const std::string& url) const;

 private:
  void load(const std::string& url);
  // The hand-off failed: the error text, and `error`.
  void fail_start(std::string text);
  // Tells the page to close and drops the hidden view, if there is one.
  void drop_web();
  void add(Stage item);
  void evaluate(const std::string& script);

  template <class T>
  void set(T& field, T value, Field f) {
    if (field == value) return;
    field = std::move(value);
    announce(f);
  }
  void announce(Field f);

  Scheduler& scheduler_;
  VeskStore& store_;
  web::WebViewFactory& web_views_;
  ChangeSignal<Field> fields_;

  State state_ = State::off;
  std::string user_text_;
  std::string assistant_text_;
  std::optional<std::string> error_;
  double level_ = 0;
  std::vector<Step> tools_;
  std::optional<std::string> session_id_;
  bool muted_ = false;
  std::optional<Question> question_;
  std::vector<Stage> stage_;
  std::optional<std::string> focused_;
  std::unique_ptr<web::HiddenWebView> web_;
  std::weak_ptr<web::HostView> host_;

  // Each start gets a number; a hand-off whose start is no longer the current one loads nothing.
  std::uint64_t start_gen_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The State whose raw value is `raw` exactly; nullopt for any other text.
std::optional<VoiceController::State> voice_state_from_raw(std::string_view raw);
std::string_view raw_value(VoiceController::State state);

// The voice page's path for a role, with the conversation appended as one path segment when there is one
// (an empty id gives a path ending in "/"); nullopt for an id that cannot be a segment ("." and "..").
std::optional<std::string> voice_page_path(Role role, const std::optional<std::string>& session_id);

// Whether a capture request of the page may be granted: the microphone alone, asked by a document whose
// host equals the host written in the server address (exactly, letter case included; scheme and port are
// not compared).
bool capture_allowed(std::string_view server, const web::MediaCaptureRequest& request);
// Whether the hidden view may go to `url`: an http(s) address on the server's host (any port), or a
// document the page makes itself (about:, data:, blob:).
bool navigation_allowed(std::string_view server, std::string_view url);

// The scripts sent to the page's window.veskVoice.
std::string close_script();
std::string mute_script(bool muted);
// The id loses every backslash and double quote; line terminators and other control characters are
// escaped, so the script always parses. nullopt when the answers cannot be written as JSON.
std::optional<std::string> answer_script(std::string_view question_id,
                                         const std::map<std::string, std::string>& answers);

// NaN becomes 0 and an infinite level the largest finite one of its sign; every other value is kept.
double finite_level(double level);

}  // namespace qv::notch
