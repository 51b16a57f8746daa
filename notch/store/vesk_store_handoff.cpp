// Hand-offs out of the notch (web pages, the desktop app), the demo content, and the small requests of a
// conversation: answering a question, interrupting, fetching a file, and the voice page's hand-off.
#include <algorithm>

#include "qv/json.h"
#include "qv/url.h"
#include "text_util.h"
#include "vesk_store.h"

namespace qv::notch {

namespace {

constexpr std::string_view kHandoffError = "O servidor não abriu a voz (atualize o Vesk).";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 in "é" would be negative,
// compare below 0x20 and make accented text count as a control character.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// Escapes a file name for use inside a URL path, segment by segment, so its slashes stay
// separators: "a/50%.png" becomes "a/50%25.png". A "." or ".." segment refuses the whole name,
// since URL parsing would resolve it and move the request to another path. An empty name gives an
// empty string, not nullopt.
std::optional<std::string> media_path(std::string_view filename) {
  std::string out;
  std::size_t begin = 0;
  for (;;) {
    // find returns npos when no slash is left, and min turns that into the name's size, so the
    // last segment ends there and the loop stops.
    std::size_t end = std::min(filename.find('/', begin), filename.size());
    std::string_view segment = filename.substr(begin, end - begin);
    if (segment == "." || segment == "..") return std::nullopt;
    // "%" and "\" are not in the path set, but a URL parser reads "%2e%2e" as ".." and "\" as "/".
    std::string escaped = replace_all(replace_all(segment, "%", "%25"), "\\", "%5C");
    out += percent_encode(escaped, EncodeSet::path);
    if (end == filename.size()) break;
    out += '/';
    // After a trailing slash begin equals the size, which substr still accepts: "a/" yields a last
    // empty segment and keeps its slash.
    begin = end + 1;
  }
  return out;
}

// Turns the url of a hand-off reply into a full address, provided it stays on the scheme, host and
// port of server; otherwise nullopt.
std::optional<std::string> handoff_address(std::string_view server, std::string_view url) {
  if (url.empty() || url[0] != '/' || (url.size() > 1 && (url[1] == '/' || url[1] == '\\')))
    return std::nullopt;
  auto base = Url::parse(server);
  auto joined = Url::parse(std::string(server) + std::string(url));
  if (!base || !joined) return std::nullopt;
  if (joined->scheme() != base->scheme() || joined->host() != base->host() ||
      joined->port_or_default() != base->port_or_default()) {
    return std::nullopt;
  }
  return joined->href();
}

std::filesystem::path bundled_desktop_program(const std::filesystem::path& self) {
  // self: <desktop>.app/Contents/Library/Helpers/<notch>.app/Contents/MacOS/<program>
  std::filesystem::path contents = self;
  // The six steps drop the program, the inner MacOS, Contents and <notch>.app, then Helpers and
  // Library, leaving the outer app's Contents. This is path arithmetic alone; whether the program
  // exists is not checked.
  for (int up = 0; up < 6; ++up) contents = contents.parent_path();
  return contents / "MacOS" / "qel-vesk-desktop";
}

// ---- Hand-offs ----

void VeskStore::open_web(std::string_view path) {
  // A line break would end the protocol line early and forge another.
  if (has_control(path)) return;
  if (options_.embedded && role_ == Role::dono) {
    std::string line = "open ";
    if (path.empty() || path[0] != '/') line += '/';
    line += path;
    if (options_.line_sink) options_.line_sink(line);
    return;
  }
  std::string text = server_ + std::string(web_prefix(role_));
  // "/" adds nothing, so the root page is the server address plus the role's prefix without an
  // extra slash.
  if (path != "/") text += path;
  auto url = Url::parse(text);
  if (!url) return;
  workspace_.open_url(url->href());
}

// A given id wins over the live conversation; with neither, the plain chat page opens.
void VeskStore::open_in_panel(const std::optional<std::string>& id) {
  std::string path = "/chat";
  const std::optional<std::string>& chosen = id ? id : live_session_id_;
  if (chosen) {
    // An id from the server is one path segment; one that cannot be opens the chat page.
    if (auto segment = path_segment(*chosen)) path += "/" + *segment;
  }
  open_web(path);
}

void VeskStore::open_desktop_app() {
  if (options_.embedded) {
    if (options_.line_sink) options_.line_sink("open /");
    return;
  }
  // An installed or bundled app is preferred; when none is found, the web root stands in for it.
  if (auto app = workspace_.find_app(options_.desktop_app_id, options_.desktop_app_program)) {
    workspace_.launch(*app);
    return;
  }
  open_web("/");
}

// ---- Demo content ----

void VeskStore::demo(std::string_view tab) {
  Batch batch(*this);
  stop();
  set(logged_in_, true, Field::logged_in);
  set(notch_enabled_, true, Field::notch_enabled);
  auto now = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
  // Dates relative to now keep the list looking recent: 900 puts a conversation 15 minutes back,
  // 5400 an hour and a half.
  auto ago = [&](int seconds) { return now - std::chrono::duration<double>(seconds); };
  set(conversations_,
      {Conversation{"d1", "Relatório de vendas de setembro", "", true, 0, now},
       Conversation{"d2", "Resumo das reuniões de hoje", "", false, 0, ago(900)},
       Conversation{"d3", "Conferir notas fiscais", "", false, 0, ago(5400)}},
      Field::conversations);
  set(live_session_id_, std::optional<std::string>("d1"), Field::live_session_id);
  set(live_title_, std::string("Relatório de vendas de setembro"), Field::live_title);
  set(live_.last_prompt, std::string("Monta o relatório de vendas de setembro e compara com agosto"),
      Field::last_prompt);
  set(live_.live_steps,
      {Step{"1", "Notion \u00B7 search", true, false}, Step{"2", "Planilhas \u00B7 ler", true, false},
       Step{"3", "Bash", false, false}},
      Field::live_steps);
  set(live_.live_text,
      std::string("Setembro fechou em **R$ 184,2 mil**, 12% acima de agosto.\n\n"
                  "```sql\nSELECT semana, SUM(total) FROM vendas GROUP BY semana;\n```\n\n"
                  "Estou montando o gráfico por semana\u2026"),
      Field::live_text);
  if (tab == "chatq") {
    VoiceQuestion question{"q1",
                           {{"Qual período comparo?", {"Agosto", "Julho e agosto", "O ano todo"}, false}}};
    set(live_.live_question, std::optional<VoiceQuestion>(std::move(question)), Field::live_question);
  }
  set_live_running(true);
  set_orb(tab == "done" ? MascotState::done : MascotState::answering);
}

// ---- Answers, interrupt, media, voice hand-off ----

void VeskStore::answer_question(std::map<std::string, std::string> answers) {
  Batch batch(*this);
  if (!live_session_id_ || !live_.live_question) return;
  // Copied before the question is cleared below, because the request still needs the id.
  std::string question_id = live_.live_question->id;
  set(live_.live_question, std::optional<VoiceQuestion>(), Field::live_question);
  auto segment = path_segment(*live_session_id_);
  if (!segment) {
    set(last_error_, std::optional<std::string>("Não consegui enviar a resposta."), Field::last_error);
    return;
  }
  nlohmann::json body = {{"questionId", question_id}, {"answers", answers}};
  // The question has already left the state by now. A failed reply does not bring it back; it sets
  // last_error_ instead.
  raw(api_path("/conversations/" + *segment + "/answer"), "POST", &body, true,
      [this](Result<std::string, RequestError> reply) {
        if (reply) return;
        set(last_error_,
            std::optional<std::string>(user_text(reply.error(), "Não consegui enviar a resposta.")),
            Field::last_error);
      });
}

void VeskStore::interrupt() {
  if (!live_session_id_) return;
  auto segment = path_segment(*live_session_id_);
  if (!segment) return;
  // A local passed by pointer, so raw must be finished with it when it returns; the reply callback
  // cannot rely on it.
  nlohmann::json body = nlohmann::json::object();
  raw(api_path("/conversations/" + *segment + "/interrupt"), "POST", &body, true,
      [](Result<std::string, RequestError>) {});
}

http::CancelPtr VeskStore::media(std::string_view session_id, std::string_view filename, MediaDone done) {
  auto segment = path_segment(session_id);
  auto file = media_path(filename);
  if (!segment || !file) {
    // Posted rather than called here, so the caller has the null return value before done runs.
    // Null means there is no request to cancel.
    scheduler_.post(guarded([done = std::move(done)] {
      if (done) done(std::nullopt);
    }));
    return nullptr;
  }
  return raw(
      api_path("/conversations/" + *segment + "/media/" + *file), "GET", nullptr, true,
      [done = std::move(done)](Result<std::string, RequestError> reply) {
        if (!done) return;
        if (reply) {
          done(std::move(*reply));
        } else {
          done(std::nullopt);
        }
      },
      ticket(), Late::deliver);
}

// Asks the server for an address that opens path, and passes it to done after handoff_address has
// accepted it.
void VeskStore::web_handoff(std::string_view path, HandoffDone done) {
  nlohmann::json body = {{"path", std::string(path)}};
  raw(
      api_path("/mobile/web-handoff"), "POST", &body, true,
      [this, done = std::move(done)](Result<std::string, RequestError> reply) {
        if (!done) return;
        if (!reply) {
          // A failed request keeps its own error; kHandoffError is for replies that arrived
          // without a usable address.
          done(fail(reply.error()));
          return;
        }
        // Stays empty if the reply is not a JSON object, has no url text, or names an address
        // handoff_address refuses, so these cases share one error below.
        std::optional<std::string> address;
        if (auto parsed = json::parse_lenient(*reply); parsed && parsed->is_object()) {
          if (auto url = json::get_string(*parsed, "url")) address = handoff_address(server_, *url);
        }
        if (!address) {
          done(fail(RequestError(VeskError::message(std::string(kHandoffError)))));
          return;
        }
        done(std::move(*address));
      },
      ticket(), Late::deliver);
}

}  // namespace qv::notch
