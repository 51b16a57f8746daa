// The voice conversation's life: starting through the store's hand-off, the hidden web view, stopping,
// the microphone and navigation decisions, the host view and the demo content.
#include "voice_controller.h"

#include <array>

#include "qv/url.h"
#include "vesk_store.h"

namespace qv::notch {

namespace {

// The order must match the State enum, because names and values are converted by position: index 3
// is both "hearing" and State::hearing. A new state needs its name at the same place.
constexpr std::array<std::string_view, 8> kStateNames = {"off",      "starting", "listening", "hearing",
                                                         "thinking", "speaking", "muted",     "error"};

constexpr double kPageOpacity = 0.01;

// The host exactly as the address writes it (letter case kept): after "//" and any user info, before the
// port and the path. Empty when there is none.
std::string written_host(std::string_view address) {
  auto start = address.find("//");
  if (start == std::string_view::npos) return {};
  std::string_view rest = address.substr(start + 2);
  // The host part is cut off first, so an "@" or ":" in the path or query cannot be taken for user
  // info or a port.
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // The last "@" ends the user info. From me@Box:8443 this leaves Box:8443, and the port cut at
  // the end leaves Box.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 address contains colons, so it must end at its bracket and not at the first
  // colon: [::1]:8443 gives [::1]. Without a closing bracket the result is empty.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

// The match is exact, so "Listening" gives nullopt; receive then falls back to listening.
std::optional<VoiceController::State> voice_state_from_raw(std::string_view raw) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == raw) return static_cast<VoiceController::State>(i);
  }
  return std::nullopt;
}

std::string_view raw_value(VoiceController::State state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::optional<std::string> voice_page_path(Role role, const std::optional<std::string>& session_id) {
  std::string path = role == Role::dono ? "/admin/embed/voz" : "/embed/voz";
  if (!session_id) return path;
  if (session_id->empty()) return path + "/";
  // The id is one encoded segment; "." and ".." would climb to another page of the server.
  std::optional<std::string> segment = path_segment(*session_id);
  // start turns this nullopt into the error state, and no hand-off is requested.
  if (!segment) return std::nullopt;
  return path + "/" + *segment;
}

bool capture_allowed(std::string_view server, const web::MediaCaptureRequest& request) {
  // A request for microphone and camera together is refused as a whole, not granted in part.
  if (!request.audio || request.video || request.display) return false;
  if (!Url::parse(server)) return false;
  auto document = Url::parse(request.document_url);
  if (!document || !document->has_host()) return false;
  const std::string host = written_host(server);
  // The empty check keeps a document with an empty host from matching a server address in which no
  // host was found.
  return !host.empty() && document->host() == host;
}

bool navigation_allowed(std::string_view server, std::string_view url) {
  auto target = Url::parse(url);
  if (!target) return false;
  const std::string& scheme = target->scheme();
  // Decided before the server address is parsed, so these documents pass even when that address is
  // unusable.
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  if (scheme != "http" && scheme != "https") return false;
  auto base = Url::parse(server);
  // Only the hosts are compared, so another port or a change between http and https passes. An
  // empty server host matches nothing.
  return base && base->has_host() && !base->host().empty() && target->host() == base->host();
}

// ---- The object ----

VoiceController::VoiceController(Scheduler& scheduler, VeskStore& store, web::WebViewFactory& web_views)
    : scheduler_(scheduler), store_(store), web_views_(web_views) {}

// Posted work and a pending hand-off may outlive this object. They hold alive_ weakly, find it
// expired and return without touching a member.
VoiceController::~VoiceController() {
  // The view goes first, so the page can reach nothing of ours while it is torn down.
  web_.reset();
}

// The field must already hold its new value here, since observers may read it while they are being
// told.
void VoiceController::announce(Field f) {
  fields_.emit(f);
  changed();
}

void VoiceController::set_focused(std::optional<std::string> id) {
  set(focused_, std::move(id), Field::focused);
}

void VoiceController::set_host(const std::shared_ptr<web::HostView>& host) {
  // A weak pointer has no equality of its own, so the locked host is compared. When the old host
  // has died, passing null counts as no change.
  if (host_.lock() == host) return;
  host_ = host;
  announce(Field::host);
}

void VoiceController::start(std::optional<std::string> session_id) {
  // A conversation in the error state does not restart from here; stop must first bring it back to
  // off.
  if (state_ != State::off) return;
  // A page that reported "off" by itself still holds its view; a new conversation gets a new one.
  drop_web();
  set(state_, State::starting, Field::state);
  set(error_, std::optional<std::string>(), Field::error);
  set(user_text_, std::string(), Field::user_text);
  set(assistant_text_, std::string(), Field::assistant_text);
  set(tools_, std::vector<Step>(), Field::tools);
  set(stage_, std::vector<Stage>(), Field::stage);
  set(question_, std::optional<Question>(), Field::question);
  set(muted_, false, Field::muted);
  set(session_id_, session_id ? std::move(session_id) : store_.live_session_id(), Field::session_id);

  // This number ties the posted work and the hand-off reply to this start. stop and later starts
  // raise it, which makes both of them stale.
  const std::uint64_t gen = ++start_gen_;
  std::weak_ptr<char> alive = alive_;
  scheduler_.post([this, alive, gen] {
    // The expiry test must come first: when the controller is gone, reading start_gen_ would touch
    // freed memory.
    if (alive.expired() || gen != start_gen_) return;
    std::optional<std::string> path = voice_page_path(store_.role(), session_id_);
    if (!path) {
      fail_start("Não consegui abrir a voz.");
      return;
    }
    store_.web_handoff(*path, [this, alive, gen](Result<std::string, RequestError> reply) {
      // A hand-off that returns after stop() or a newer start() loads nothing.
      if (alive.expired() || gen != start_gen_) return;
      if (reply) {
        // The reply is the address the hidden view opens; the path built above is used only to
        // request it.
        load(*reply);
        return;
      }
      // The namespace is spelled out because the member user_text() would otherwise hide the free
      // function.
      fail_start(notch::user_text(reply.error(), "Não consegui abrir a voz."));
    });
  });
}

// The text is set before the state, so an observer reacting to the error state can already read
// the reason.
void VoiceController::fail_start(std::string text) {
  set(error_, std::optional<std::string>(std::move(text)), Field::error);
  set(state_, State::error, Field::state);
}

void VoiceController::load(const std::string& url) {
  // At most one hidden view exists at a time.
  drop_web();
  web::WebViewOptions options;
  options.message_handler = std::string(kMessageHandler);
  options.frame = web::Frame{0, 0, 2, 2};
  options.opacity = kPageOpacity;
  options.autoplay_without_gesture = true;
  // The view never keeps the controller alive: its callbacks hold it weakly.
  std::weak_ptr<char> alive = alive_;
  web::WebViewDelegate delegate;
  // The raw pointer is used only after alive is checked. For the two decisions below, a controller
  // that is gone means refusal.
  delegate.message = [this, alive](const nlohmann::json& body) {
    if (!alive.expired()) receive(body);
  };
  delegate.media_capture = [this, alive](const web::MediaCaptureRequest& request) {
    return !alive.expired() && decide_capture(request);
  };
  delegate.navigation = [this, alive](const std::string& target) {
    return !alive.expired() && decide_navigation(target);
  };
  // The local shared pointer keeps the host alive through create; it is null when no host is set
  // or the host has died.
  std::shared_ptr<web::HostView> host = host_.lock();
  web_ = web_views_.create(options, host.get(), std::move(delegate));
  announce(Field::web);
  // Loading comes last, once web_ is set and announced, so a message from the page finds a view
  // that evaluate can reach.
  web_->load(url, kPageTimeout);
}

void VoiceController::drop_web() {
  if (!web_) return;
  // Moving the view out first leaves web_ null, so a nested call returns at once and has_web() is
  // already false during the teardown. The close script needs the page still in place, so it runs
  // before the handler and the view are removed. The view itself is destroyed at the end of this
  // function, after the announcement.
  std::unique_ptr<web::HiddenWebView> view = std::move(web_);
  view->evaluate(close_script());
  view->remove_message_handler();
  view->remove_from_host();
  announce(Field::web);
}

void VoiceController::stop() {
  // Raised even when no view exists, because a posted start or a hand-off may still be pending and
  // would otherwise open a page after the stop. Texts, tools and stage stay readable until the
  // next start clears them.
  ++start_gen_;
  drop_web();
  set(state_, State::off, Field::state);
  set(level_, 0.0, Field::level);
}

bool VoiceController::decide_capture(const web::MediaCaptureRequest& request) const {
  // The server address is read for each request and not kept from load, so a changed address also
  // applies to a view that is already open.
  return capture_allowed(store_.server(), request);
}

bool VoiceController::decide_navigation(const std::string& url) const {
  return navigation_allowed(store_.server(), url);
}

void VoiceController::evaluate(const std::string& script) {
  // Without a view the script is dropped, not queued for a later page.
  if (web_) web_->evaluate(script);
}

// ---- Demo ----

void VoiceController::demo(bool with_question) {
  set(state_, State::speaking, Field::state);
  set(user_text_, std::string("Qual comando eu uso para ver o espaço em disco?"), Field::user_text);
  set(assistant_text_, std::string("Deixei o comando na tela. E também a página com o resumo."),
      Field::assistant_text);
  set(tools_, std::vector<Step>{Step{"1", "Bash", true, false}}, Field::tools);
  // The samples go through add like real messages, so calling demo twice replaces them instead of
  // doubling them. The artifact takes the focus on the way, which is why the focus is cleared
  // afterwards.
  add(Stage{Stage::Code{"bash", "df -h /\ndu -sh ~/* | sort -h | tail"}});
  add(Stage{Stage::Artifact{"demo", std::string("Resumo do disco")}});
  set(focused_, std::optional<std::string>(), Field::focused);
  // Without the flag, a question that is already open stays as it is.
  if (with_question) {
    Question q{"q1",
               {Question::Item{"Quer que eu limpe os arquivos temporários?",
                               {"Sim, limpa agora", "Só me mostra a lista", "Não precisa"},
                               false}}};
    set(question_, std::optional<Question>(std::move(q)), Field::question);
  }
}

}  // namespace qv::notch
