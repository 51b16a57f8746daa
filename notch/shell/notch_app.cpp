#include "notch_app.h"

namespace qv::notch {

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--render-mascote") {
      if (i + 1 < args.size()) out.stills_folder = args[i + 1];
      break;
    }
  }
  out.embedded = has_argument(args, "--embutido");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--demo") {
      out.demo = i + 1 < args.size() ? args[i + 1] : "home";
      break;
    }
  }
  return out;
}

bool voice_keeps_busy(VoiceController::State state) {
  using S = VoiceController::State;
  return state == S::starting || state == S::listening || state == S::hearing || state == S::thinking ||
         state == S::speaking;
}

NotchApp::NotchApp(Scheduler& scheduler, NotchModel& model, VeskStore& store, LaunchOptions options,
                   Hooks hooks)
    : scheduler_(scheduler),
      model_(model),
      store_(store),
      options_(std::move(options)),
      hooks_(std::move(hooks)) {}

NotchApp::~NotchApp() = default;

void NotchApp::did_finish_launching() {
  if (launched_) return;
  launched_ = true;
  // An accessory app: the window keeps itself out of the task bar and the window cycle.
  if (options_.embedded) {
    if (!hooks_.has_notch()) {
      hooks_.send("sem-notch");
      hooks_.exit_now(0);
      return;
    }
    hooks_.retire_standalone_copies();
  }

  window_ = hooks_.make_window();
  if (store_.notch_enabled()) window_->order_front();

  if (options_.embedded) {
    reader_ = std::make_unique<InputReader>(
        hooks_.input_fd, scheduler_, [this](const std::string& line) { handle(line); },
        [this] { hooks_.terminate(); });
    hooks_.send("pronto");
    // The 300 s and 7,200 s limits are the user's time, which goes on while the machine sleeps.
    busy_ = std::make_unique<BusyWatcher>(
        model_.wall(), [this] { return busy_now(); }, hooks_.send);
    // The first session line reports the session stored at start, so it waits for the token's read; the
    // first busy line follows it. An unlock prompt may hold that read for long: the busy lines do not wait
    // for it beyond their first tick.
    busy_->watch(false);
    store_.when_session_loaded([this, alive = std::weak_ptr<char>(alive_)] {
      if (alive.expired()) return;
      report_session();
      busy_->watch();
    });
  } else if (hooks_.start_alone) {
    hooks_.start_alone();
  }

  if (options_.demo) run_demo(*options_.demo);
}

void NotchApp::report_session() {
  hooks_.send(session_line(store_.logged_in(), store_.role()));
}

void NotchApp::handle(std::string_view line) {
  using Kind = DesktopLine::Kind;
  const DesktopLine l = parse_desktop_line(line);
  switch (l.kind) {
    case Kind::ignored:
      return;
    case Kind::session:
      store_.adopt(l.server, l.role, l.token);
      report_session();
      return;
    case Kind::logout:
      store_.logout();
      report_session();
      return;
    case Kind::open:
      if (window_) window_->open_panel();
      return;
    case Kind::show:
      model_.set_hidden_until(std::nullopt);
      if (window_ && store_.notch_enabled()) window_->order_front();
      return;
    case Kind::hide:
      if (window_) window_->close_panel();
      model_.set_hidden_until(NotchModel::kDistantFuture);
      if (window_) window_->order_out();
      return;
    case Kind::settings:
      if (hooks_.show_settings) hooks_.show_settings();
      return;
    case Kind::quit:
      hooks_.terminate();
      return;
  }
}

void NotchApp::run_demo(std::string_view word) {
  store_.demo(word);
  if (word.starts_with("voice") && hooks_.voice_demo) hooks_.voice_demo(word == "voiceq");
  std::string_view tab = word;
  if (word == "voiceq") tab = "voice";
  if (word == "chatq") tab = "chat";
  model_.set_tab(notch_tab_from_raw(tab).value_or(NotchTab::home));
  model_.set_card_expanded(word == "card");
  if (window_) window_->open_panel();
  model_.set_typing(true);
}

bool NotchApp::busy_now() const {
  BusySignals s = store_busy_signals(store_);
  s.voice = hooks_.voice_busy && hooks_.voice_busy();
  // Hidden (for an hour, by "hide" or by the server), an open panel is not in use.
  s.panel_open = model_.open() && window_ && window_->visible();
  return notch::busy_now(s);
}

}  // namespace qv::notch
