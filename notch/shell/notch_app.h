// The notch app's application delegate: its command line, the start-up sequence in both modes (embedded
// in the desktop app, or alone), the desktop app's lines in embedded mode, and demo mode.
//
// Everything here runs on the main thread. What the delegate needs of the window, the screens, the voice
// conversation and the process comes in as hooks, so start-up and the line handler run the same in the
// program and in tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.h"
#include "notch_model.h"
#include "qv/clock.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// What the command line asks. Arguments are compared whole and case-sensitively; the program path counts.
struct LaunchOptions {
  // "--render-mascote <folder>": render the stills and exit (first occurrence; ignored as the last
  // argument).
  std::optional<std::filesystem::path> stills_folder{};
  // "--embutido" anywhere.
  bool embedded = false;
  // "--demo [word]": the word after the first "--demo", whatever it is; "home" when none follows.
  std::optional<std::string> demo{};
};
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

// Whether a voice conversation in this state makes the notch busy: starting, listening, hearing, thinking
// and speaking do; off, muted and error do not.
bool voice_keeps_busy(VoiceController::State state);

// The notch panel's window as start-up and the desktop app's lines use it.
class NotchWindow {
 public:
  virtual ~NotchWindow() = default;
  // Clears the hidden-until time, shows the window, opens the panel inside its spring and takes the
  // keyboard.
  virtual void open_panel() = 0;
  virtual void close_panel() = 0;
  // Puts the window on screen (whether or not the app is active) / takes it off.
  virtual void order_front() = 0;
  virtual void order_out() = 0;
  // Whether the window is on screen now.
  virtual bool visible() const = 0;
};

class NotchApp {
 public:
  struct Hooks {
    // Creates the panel's window (after the display is open).
    std::function<std::unique_ptr<NotchWindow>()> make_window;
    // Whether any screen has a notch (embedded mode asks once, at start).
    std::function<bool()> has_notch;
    // Ends other running stand-alone copies and trashes installed ones (embedded mode).
    std::function<void()> retire_standalone_copies;
    // Writes one line to the desktop app.
    std::function<void(std::string_view)> send;
    // Asks the application to terminate (the event loop ends).
    std::function<void()> terminate;
    // Ends the process at once with this status (a machine without a notch).
    std::function<void(int)> exit_now;
    // A voice conversation is starting, listening, hearing, thinking or speaking.
    std::function<bool()> voice_busy;
    // The voice controller's sample content (with a sample question or not).
    std::function<void(bool question)> voice_demo;
    // Alone (not embedded), once the window exists: starts the app's own updater.
    std::function<void()> start_alone;
    // Brings the settings window forward.
    std::function<void()> show_settings;
    // The desktop app's lines come from here in embedded mode (standard input).
    int input_fd = 0;
  };

  // The scheduler, model and store must outlive the app.
  NotchApp(Scheduler& scheduler, NotchModel& model, VeskStore& store, LaunchOptions options, Hooks hooks);
  ~NotchApp();
  NotchApp(const NotchApp&) = delete;
  NotchApp& operator=(const NotchApp&) = delete;

  // The start-up sequence; runs once.
  void did_finish_launching();
  // Carries out one line from the desktop app.
  void handle(std::string_view line);
  // Fills the panel with sample content for the demo word and opens it.
  void run_demo(std::string_view word);

  // The panel's window, once start-up created it.
  NotchWindow* window() const { return window_.get(); }
  // Whether the notch counts as busy now (the panel counts as open only while its window is shown).
  bool busy_now() const;

 private:
  void report_session();

  Scheduler& scheduler_;
  NotchModel& model_;
  VeskStore& store_;
  LaunchOptions options_;
  Hooks hooks_;
  std::unique_ptr<NotchWindow> window_;
  std::unique_ptr<InputReader> reader_;
  std::unique_ptr<BusyWatcher> busy_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  bool launched_ = false;
};

}  // namespace qv::notch
