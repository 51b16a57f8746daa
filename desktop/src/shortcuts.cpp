/*
 * Ties two configurable key combinations to routes opened in the main window. register_shortcuts
 * takes its texts from the live settings, so save_shortcuts puts the new pair there first and
 * writes the file only after registration succeeded. If registration or the write fails, the pair
 * loaded from the file goes back into the live record and registration runs again. The plugin must
 * have been added by init_global_shortcuts before, or every text that is not blank ends in a
 * failure message.
 */
#include "shortcuts.h"

#include <cstdio>
#include <memory>

#include "navigation.h"
#include "qv/shell/global_shortcut.h"
#include "settings_store.h"
#include "state.h"

namespace qv::desktop {

namespace {

// Only these ASCII blanks count, whatever the locale; bytes of multi-byte UTF-8 characters never
// match.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// ASCII letters without regard to case; every other byte exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void on_shortcut(shell::App& app, std::string_view route, shell::ShortcutState state) {
  // Only the press navigates; any other state reported for the same keys is ignored.
  if (state == shell::ShortcutState::pressed) open_main_at(app, route);
}

shell::GlobalShortcuts* shortcut_service(const shell::App& app) {
  // The cast gives null for a null plugin or one of another type, and register_one turns that into
  // a failure message.
  return dynamic_cast<shell::GlobalShortcuts*>(app.plugin(shell::GlobalShortcuts::kName));
}

// One shortcut's registration; its failure message, or nothing.
std::optional<std::string> register_one(shell::GlobalShortcuts* service, const std::string& text,
                                        std::string_view route) {
  // A blank text is a shortcut switched off, which is not a failure.
  if (trim(text).empty()) return std::nullopt;
  // The text as stored, blanks and all: the parser decides what it accepts.
  auto accelerator = shell::parse_accelerator(text);
  if (!accelerator) return "Atalho \"" + text + "\" inválido: " + accelerator.error();
  // The handler runs after this call has returned, so it owns its route as a string instead of
  // keeping the view.
  Status registered = service != nullptr
                          ? service->register_shortcut(
                                *accelerator, [route = std::string(route)](
                                                  shell::App& a, const shell::Accelerator&,
                                                  shell::ShortcutState s) { on_shortcut(a, route, s); })
                          : Status(fail("o serviço de atalhos globais não foi iniciado"));
  if (!registered) return "Atalho \"" + text + "\" indisponível (outro programa usa?): " + registered.error();
  return std::nullopt;
}

}  // namespace

Status init_global_shortcuts(shell::App& app) {
  return app.add_plugin(std::make_unique<shell::GlobalShortcuts>());
}

std::optional<std::string> register_shortcuts(shell::App& app) {
  shell::GlobalShortcuts* service = shortcut_service(app);
  // Cleared before the new texts are read, so the previous pair does not stay active beside them.
  if (service != nullptr) (void)service->unregister_all();
  const ShortcutTexts texts = configured_shortcuts(app);
  std::optional<std::string> first;
  for (auto [text, route] : {std::pair{&texts.chat, kChatRoute}, std::pair{&texts.voice, kVoiceRoute}}) {
    auto failure = register_one(service, *text, route);
    if (!failure) continue;
    std::fprintf(stderr, "%s\n", failure->c_str());
    std::fflush(stderr);
    // The loop goes on after a failure, so a bad chat text does not keep voice from being
    // registered. If both fail, chat's message is the answer.
    if (!first) first = std::move(failure);
  }
  return first;
}

Result<nlohmann::json> save_shortcuts(shell::App& app, std::string_view chat_text,
                                      std::string_view voice_text) {
  const std::string chat = trim(chat_text);
  const std::string voice = trim(voice_text);
  // Two empty texts pass, since both shortcuts are then off. Equal texts that do not parse are
  // caught here, as the comparison below needs two parsed values.
  if (!chat.empty() && same_ignoring_ascii_case(chat, voice)) return fail("Os dois atalhos são iguais.");
  // Two spellings of one combination ("Shift+Ctrl+Space" and "CmdOrCtrl+Shift+Space") could never both be
  // registered, so they count as equal too.
  if (!chat.empty() && !voice.empty()) {
    auto a = shell::parse_accelerator(chat);
    auto b = shell::parse_accelerator(voice);
    if (a && b && *a == *b) return fail("Os dois atalhos são iguais.");
  }

  // The values in the file, which a failure goes back to.
  const Settings stored = load_settings(app);
  auto state = app_state(app);
  // The lock is released before register_shortcuts runs, because configured_shortcuts takes it
  // again to read this pair.
  if (!state->settings.with([&](Settings& s) {
        s.shortcut_chat = chat;
        s.shortcut_voice = voice;
      })) {
    return fail("estado indisponível");
  }

  auto failure = register_shortcuts(app);
  if (!failure) {
    auto saved = state->settings.with([&](Settings& s) { return save_settings(app, s); });
    if (!saved) return fail("estado indisponível");
    if (*saved) return nullptr;
    // Registered but not written: the old pair comes back, so what is in force is what the next start
    // reads.
    failure = std::string(kSettingsNotSaved) + saved->error();
  }

  // Only the two shortcut fields go back; the rest of the live record stays as it is.
  if (!state->settings.with([&](Settings& s) {
        s.shortcut_chat = stored.shortcut_chat;
        s.shortcut_voice = stored.shortcut_voice;
      })) {
    return fail("estado indisponível");
  }
  (void)register_shortcuts(app);
  // Answers the failure that caused the rollback; one from registering the old pair again only
  // reaches standard error.
  return fail(*failure);
}

}  // namespace qv::desktop
