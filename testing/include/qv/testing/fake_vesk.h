// A fake Vesk server on loopback for the notch app's tests: the API the session store speaks, under both
// role prefixes ("/admin/api" and "/member/api"): UI preferences, the conversation list, the history of a
// conversation, and its event stream, which a test feeds event by event, holds open, closes or refuses;
// starting a conversation and sending a message (JSON or multipart), answering a question, interrupting,
// a conversation's media files and the web hand-off.
// Any endpoint can be given a scripted reply (any status, a slow body, a cut connection) or be held until
// the test releases it. Every request is recorded with its headers and its body byte for byte.
//
// Endpoints are named by their path below the role prefix as sent ("/conversations/c1/answer"); for a
// method other than GET the name is the method, a blank and the path ("POST /conversations").
//
// Answers when nothing is scripted: "POST /conversations" gives {"sessionId":"nova-<n>"}, counting from 1;
// "POST /conversations/<id>/messages" gives {"sessionId":"<id>"}; answer and interrupt give {};
// "/conversations/<id>/media/<name>" gives what set_media() stored, else 404; "POST /mobile/web-handoff"
// gives {"url":"<the requested path>?handoff=fake"}.
//
// Outside the API it serves the voice page ("/admin/embed/voz", "/embed/voz" and the paths below them): a
// page that takes the microphone, tries the camera, posts scripted messages to the app's "vesk" channel,
// defines window.veskVoice (close, mute, answer) and reports what happens to "POST /voice-page/report".
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/testing/fake_peer.h"

namespace qv::testing {

class FakeVesk {
 public:
  static constexpr std::string_view kOwnerPrefix = "/admin/api";
  static constexpr std::string_view kMemberPrefix = "/member/api";
  // The server's web application, served at "/" and "/admin/": it uses the desktop app's page bridge to hand
  // the notch app a session (on load and through window.__QEL_VESK_NOTCH_SESSION__) and answers
  // window.__QEL_VESK_NOTCH_SESSION_END__ with server_switch_ready. "/admin/api/setup-status" answers 200.
  static const std::string_view kWebApp;

  // Starts with "{}" as the preferences, "[]" as the list and no conversation histories.
  FakeVesk();
  ~FakeVesk();
  FakeVesk(const FakeVesk&) = delete;
  FakeVesk& operator=(const FakeVesk&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const { return peer_.base_url(); }
  FakePeer& peer() { return peer_; }

  // Contents, served with status 200 under both prefixes.
  void set_ui_prefs(std::string json);
  void set_conversations(std::string json);
  // The reply of "/conversations/<id>/messages" (`id` as the store sends it, before encoding).
  void set_history(std::string_view id, std::string json);
  // The bytes of "/conversations/<id>/media/<encoded_name>" (`encoded_name` as it appears in the path).
  void set_media(std::string_view id, std::string_view encoded_name, std::string bytes);

  // The voice page's messages to the app (a JSON array, "[]" at first) and an address it tries to leave
  // for once they are posted, after loading "/voice-page/frame" of that address's origin in a frame
  // (empty: it stays).
  void set_voice_page(std::string messages_json, std::string escape_to = {});
  // Messages the voice page posts again every `every_ms` after its scripted ones, as a page reporting the
  // voice level does (a "level" message gets a new random level each time); 0 posts none.
  void set_voice_page_repeat(std::string messages_json, int every_ms);
  // The voice page's reports, oldest first, each the JSON object {"what": ..., "detail": ...}.
  std::vector<std::string> voice_reports() const;

  // `endpoint` is the path below the role prefix as sent ("/ui-prefs", "/conversations",
  // "/conversations/c1/messages"). A scripted reply replaces the contents until cleared.
  void script(std::string endpoint, Reply reply);
  void clear_script(const std::string& endpoint);
  // Requests to the endpoint wait (recorded already) until release(); then it answers freely again.
  void hold(std::string endpoint);
  void release(const std::string& endpoint);
  // Blocks until a request of the endpoint is waiting in hold, or `limit` passes.
  bool wait_until_held(const std::string& endpoint, std::chrono::milliseconds limit) const;

  // The held-open event stream "/conversations/<id>/stream" of a conversation under one prefix.
  std::shared_ptr<EventStream> stream(std::string_view id, std::string_view prefix = kOwnerPrefix);
  // The conversation's stream answers with `reply` instead, like a server refusing it.
  void refuse_stream(std::string_view id, Reply reply, std::string_view prefix = kOwnerPrefix);

  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  // The recorded requests whose path is `path` exactly (prefix included).
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const { return peer_.request_count(); }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    return peer_.wait_for_requests(n, limit);
  }

  // Ends held requests and streams and closes the port.
  void stop();

 private:
  Reply answer(const RecordedRequest& request, std::string endpoint, std::string contents_key);
  // The voice page with its configuration written in.
  Reply voice_page();
  // Requests no exact route takes: the endpoints with a conversation id or a method other than GET.
  Reply answer_other(const RecordedRequest& request);
  // Waits while the endpoint is held; false when the server stops meanwhile. Called with mu_ held.
  bool wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& endpoint);
  void route_both(const std::string& endpoint, const std::string& contents_key);

  FakePeer peer_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, Reply> scripts_;
  std::set<std::string> held_;
  std::map<std::string, int> waiting_;
  bool stopping_ = false;
  int new_conversations_ = 0;
  std::string voice_messages_ = "[]";
  std::string voice_escape_;
  std::string voice_repeat_ = "[]";
  int voice_repeat_every_ = 0;
};

}  // namespace qv::testing
