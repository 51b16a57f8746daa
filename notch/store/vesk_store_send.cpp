// Sending a prompt: as JSON through the common request path, or with files as one multipart upload
// streamed from disk with its progress in uploadProgress; then following the conversation that took it.
#include <algorithm>

#include "multipart.h"
#include "qv/json.h"
#include "qv/url.h"
#include "text_util.h"
#include "vesk_store.h"

namespace qv::notch {

namespace {

constexpr std::string_view kSendFallback = "Não consegui enviar.";
constexpr std::string_view kFilesOnlyPrompt = "Veja o arquivo anexado.";

}  // namespace

std::string unread_files_text(const std::vector<std::filesystem::path>& files) {
  std::string names;
  for (const auto& file : files) {
    if (!names.empty()) names += ", ";
    names += file.filename().string();
  }
  return "Não consegui ler: " + names + ".";
}

struct VeskStore::Send {
  std::uint64_t id = 0;
  Ticket ticket;
  std::string trimmed;
  bool new_conversation = false;
  std::vector<std::filesystem::path> files;
  std::string path;
  std::shared_ptr<MultipartBody> body;
  AskDone done;

  void answer(AskOutcome outcome) {
    if (done) done(std::move(outcome));
  }
};

void VeskStore::ask(std::string_view text, bool new_conversation, std::vector<std::filesystem::path> files,
                    AskDone done) {
  Batch batch(*this);
  auto send = std::make_shared<Send>();
  send->trimmed = std::string(trim_whitespace(text));
  send->done = std::move(done);
  if (send->trimmed.empty() && files.empty()) {
    // Nothing to send: an empty error text, and no field changes.
    scheduler_.post(guarded([send] { send->answer(fail(std::string())); }));
    return;
  }
  if (!files.empty() && std::none_of(files.begin(), files.end(), readable_regular_file)) {
    // Posting the text alone would start a conversation about files the assistant never gets. The send
    // still began: an earlier failure's text goes, as with every send.
    set(last_error_, std::optional<std::string>(), Field::last_error);
    scheduler_.post(guarded([send, files = std::move(files)]() mutable {
      std::string why = unread_files_text(files);
      send->answer(fail(AskFailed(std::move(why), std::move(files))));
    }));
    return;
  }
  send->id = next_send_++;
  send->ticket = ticket();
  send->new_conversation = new_conversation;
  send->files = std::move(files);

  set(last_error_, std::optional<std::string>(), Field::last_error);
  set_orb(MascotState::thinking);
  std::string prompt = send->trimmed;
  if (prompt.empty()) {
    for (const auto& file : send->files) {
      if (!prompt.empty()) prompt += ", ";
      prompt += file.filename().string();
    }
  }
  set(live_.last_prompt, std::move(prompt), Field::last_prompt);

  if (new_conversation || !live_session_id_) {
    send->path = api_path("/conversations");
  } else if (auto segment = path_segment(*live_session_id_)) {
    send->path = api_path("/conversations/" + *segment + "/messages");
  } else {
    send->path = api_path("/conversations");
    send->new_conversation = true;
  }

  if (!send->files.empty()) {
    set(upload_progress_, std::optional<double>(0.0), Field::upload_progress);
    send_multipart(send);
    return;
  }
  nlohmann::json body = {{"prompt", send->trimmed}};
  raw(
      send->path, "POST", &body, true,
      [this, send](Result<std::string, RequestError> reply) { send_done(send, std::move(reply)); },
      send->ticket, Late::deliver);
}

void VeskStore::send_multipart(const std::shared_ptr<Send>& send) {
  auto url = Url::parse(server_ + send->path);
  if (!url || !token_) {
    scheduler_.post(
        guarded([this, send] { send_done(send, fail(RequestError(VeskError::message("Não conectado.")))); }));
    return;
  }
  std::string prompt = send->trimmed.empty() ? std::string(kFilesOnlyPrompt) : send->trimmed;
  auto body = std::make_shared<MultipartBody>(
      "vesk-" + random_uuid(), std::vector<std::pair<std::string, std::string>>{{"prompt", prompt}},
      send->files,
      [this](std::string_view extension) { return workspace_.mime_type_for_extension(extension); });

  send->body = body;

  http::Request request;
  request.method = "POST";
  request.url = url->href();
  request.connect_timeout = kRequestIdleTimeout;
  request.idle_timeout = kUploadIdleTimeout;
  // Not followed: a redirect would have to send the whole upload again, and it says the address is wrong.
  request.follow_redirects = false;
  request.headers.push_back({"Authorization", "Bearer " + *token_});
  request.headers.push_back({"Content-Type", body->content_type()});
  request.body_source = body;

  std::uint64_t id = send->id;
  auto cancel = client_->send(
      std::move(request), guarded([this, id, ticket = send->ticket](std::uint64_t sent, std::uint64_t total) {
        // Reports of an upload that has ended, or of another session, would bring back a stale fraction.
        if (!uploads_.count(id) || !current(ticket) || total == 0) return;
        set(upload_progress_, std::optional<double>(static_cast<double>(sent) / static_cast<double>(total)),
            Field::upload_progress);
      }),
      guarded([this, send](Result<http::Response, http::Error> reply) {
        uploads_.erase(send->id);
        if (!reply) {
          send_done(send, fail(RequestError(reply.error())));
          return;
        }
        long status = reply->status;
        if (status >= 200 && status < 300) {
          if (current(send->ticket))
            set(upload_progress_, std::optional<double>(1.0), Field::upload_progress);
          send_done(send, std::move(reply->body));
        } else if (status == 413) {
          send_done(send, fail(RequestError(VeskError::message("O arquivo passa do limite."))));
        } else {
          send_done(
              send,
              fail(RequestError(VeskError::message("O Vesk respondeu " + std::to_string(status) + "."))));
        }
      }));
  if (cancel) uploads_.emplace(id, cancel);
}

void VeskStore::send_done(const std::shared_ptr<Send>& send, Result<std::string, RequestError> reply) {
  if (!current(send->ticket)) {
    // The session ended while the send ran: nothing of it may show in the new one.
    send->answer(fail(std::string(kSendFallback)));
    return;
  }
  if (!send->files.empty()) set(upload_progress_, std::optional<double>(), Field::upload_progress);
  if (!reply) {
    send_failed(send, reply.error());
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  if (auto parsed = json::parse_lenient(*reply); parsed && parsed->is_object()) object = std::move(*parsed);

  if (send->new_conversation || !live_session_id_) chosen_at_ = scheduler_.now();
  if (auto id = json::get_string(object, "sessionId")) {
    auto listed = std::find_if(conversations_.begin(), conversations_.end(),
                               [&](const Conversation& c) { return c.id == *id; });
    std::string title = listed != conversations_.end() ? listed->title : title_from_prompt(send->trimmed);
    if (json::get_bool(object, "injected") != true) follow(*id, title);
  }
  // The upload has ended, so its body is no longer read elsewhere.
  AskSent sent;
  if (send->body) sent.unread = send->body->left_out();
  // Only what this send carried and could read: files dropped meanwhile, waiting during a send without
  // them, or unreadable, stay.
  if (!send->files.empty()) {
    auto went = [&](const std::filesystem::path& file) {
      return std::find(send->files.begin(), send->files.end(), file) != send->files.end() &&
             std::find(sent.unread.begin(), sent.unread.end(), file) == sent.unread.end();
    };
    std::vector<std::filesystem::path> left;
    for (const auto& file : dropped_files_) {
      if (!went(file)) left.push_back(file);
    }
    set(dropped_files_, std::move(left), Field::dropped_files);
  }
  send->answer(std::move(sent));
}

void VeskStore::send_failed(const std::shared_ptr<Send>& send, const RequestError& error) {
  set_orb(MascotState::error);
  std::string text = user_text(error, kSendFallback);
  set(last_error_, std::optional<std::string>(text), Field::last_error);
  send->answer(fail(std::move(text)));
}

}  // namespace qv::notch
