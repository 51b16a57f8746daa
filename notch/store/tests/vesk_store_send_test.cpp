// Sending prompts against the fake server: JSON sends, multipart uploads streamed from disk (byte-exact
// body, progress, hostile names, files that vanish or change), the failure tables, and what a send leaves
// in droppedFiles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "store_fixture.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using Outcome = VeskStore::AskOutcome;

// Drives VeskStore::ask against the fake server and checks both the requests that arrive and the
// state the store publishes afterwards. The fixture stores a session before building the store,
// then lets the first polling round finish, so a test starts from a settled, logged-in store.
// Tests call ask through send(), which runs the loop until the callback fires, or directly when
// they must act in mid-flight: hold a reply, shrink a file, log out. Replies are scripted under
// paths without the role prefix, while recorded requests carry it, as in /admin/api/conversations.
class VeskStoreSend : public StoreTest {
 protected:
  // Stored values go in before make_store, because the store picks up its session when it is
  // built. The progress listener is attached to this store object, so a test that calls make_store
  // again gets a store that does not feed `progress`.
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("qv-send-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    workspace.mime_types = {{"pdf", "application/pdf"}, {"png", "image/png"}};
    seed_session();
    make_store();
    ASSERT_TRUE(until_round_done());
    store->changed().connect([this](Field f) {
      if (f == Field::upload_progress) progress.push_back(store->upload_progress());
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // bytes are on disk before the path is returned. Binary mode keeps the line endings as given,
  // which the byte-exact checks rely on.
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Sends and waits for this send's own outcome.
  Outcome send(std::string_view text, bool new_conversation, std::vector<fs::path> files = {}) {
    std::optional<Outcome> outcome;
    store->ask(text, new_conversation, std::move(files), [&](Outcome o) { outcome = std::move(o); });
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // timeout therefore falls through to the failed outcome below, and the caller's ok() check
    // fails instead of an empty optional being read.
    EXPECT_TRUE(run_until([&] { return outcome.has_value(); }));
    return outcome ? *outcome : Outcome(fail(std::string("no outcome")));
  }
  // The POST filter is needed because polling fetches the conversation list from the same path
  // that a new conversation is posted to.
  std::vector<testing::RecordedRequest> posts(std::string_view path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : vesk.requests_to(path)) {
      if (r.method == "POST") out.push_back(std::move(r));
    }
    return out;
  }
  // Returns an empty string when the type is missing or is not multipart; rfind at position 0 is a
  // plain starts-with test.
  static std::string boundary_of(const testing::RecordedRequest& r) {
    std::string type = r.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : std::string();
  }

  fs::path dir_;
  // Every upload_progress value in the order it was announced; an empty optional marks the moment
  // an upload stopped being shown.
  std::vector<std::optional<double>> progress;
};

// With no live conversation, new_conversation = false still creates one. The surrounding blanks
// and the newline are trimmed once, and the same trimmed text shows up as last prompt, request
// body and title.
TEST_F(VeskStoreSend, TextStartsANewConversationAndFollowsItToTheEndOfTheTurn) {
  auto stream = vesk.stream("nova-1");
  vesk.set_history("nova-1", R"({"items":[]})");
  std::optional<Outcome> outcome;
  store->ask("  Olá, Vesk!\n", false, {}, [&](Outcome o) { outcome = std::move(o); });
  // Checked before the loop runs again: the orb and the last prompt change inside ask itself, not
  // when the reply comes.
  EXPECT_EQ(store->orb(), MascotState::thinking);
  EXPECT_EQ(store->last_prompt(), "Olá, Vesk!");
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->ok());

  auto sent = posts("/admin/api/conversations");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"prompt", "Olá, Vesk!"}}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(store->live_session_id(), "nova-1");
  EXPECT_EQ(store->live_title(), "Olá, Vesk!");
  EXPECT_TRUE(store->live_running());

  // The stream is opened for the session id that the reply named, so the events wait until the
  // store is connected to it.
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  stream->push_event(R"({"type":"user","text":"Olá, Vesk!"})");
  stream->push_event(R"({"type":"text_delta","text":"Olá!"})");
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  EXPECT_EQ(store->orb(), MascotState::done);
  EXPECT_EQ(store->upload_progress(), std::nullopt);
  // A JSON send publishes no progress at all, not even a zero.
  EXPECT_TRUE(progress.empty());
}

// The no-break space counts as blank too. The refusal reaches the caller as an error with empty
// text, and no field of the store changes.
TEST_F(VeskStoreSend, BlankTextWithoutFilesSendsNothing) {
  // Drops the changes recorded while the store was starting, so that the last check sees just
  // those of this send.
  take_changes();
  Outcome outcome = send(" \n\t\u00A0", true);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, "");
  // Gives a stray request time to arrive; without it the emptiness checks could pass too early.
  settle();
  EXPECT_TRUE(posts("/admin/api/conversations").empty());
  EXPECT_TRUE(take_changes().empty());
}

// Walks one store through the choices a send makes: which endpoint it posts to, which conversation
// it follows after the reply, and where the title comes from. The steps build on each other, as
// each send starts from the live conversation the previous one left.
TEST_F(VeskStoreSend, TheEndpointAndTheFollowedTitle) {
  vesk.set_conversations(
      R"([{"sessionId":"c1","title":"Listada"},{"sessionId":"nova-1","title":"Do servidor"}])");
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(run_until([&] { return store->conversations().size() == 2; }));
  // Unlisted new conversation: the first 40 characters of the text.
  vesk.script("POST /conversations",
              {.body = R"({"sessionId":"nova-2"})", .content_type = "application/json"});
  // Fifty characters but 51 bytes, as Ç takes two in UTF-8. The title keeps 40 characters, which
  // is Ç, nine a's and ten each of b, c and d; a cut at 40 bytes would lose the last d.
  std::string fifty = "Çaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeee";
  ASSERT_TRUE(send(fifty, true).ok());
  EXPECT_EQ(store->live_session_id(), "nova-2");
  EXPECT_EQ(store->live_title(), "Çaaaaaaaaabbbbbbbbbbccccccccccdddddddddd");
  // The live conversation takes a message; the reply names a listed one, whose title is used.
  vesk.script("POST /conversations/nova-2/messages",
              {.body = R"({"sessionId":"nova-1"})", .content_type = "application/json"});
  ASSERT_TRUE(send("mais", false).ok());
  EXPECT_EQ(posts("/admin/api/conversations/nova-2/messages").size(), 1u);
  EXPECT_EQ(store->live_title(), "Do servidor");
  // Injected into a running answer: nothing is followed.
  vesk.script("POST /conversations/nova-1/messages",
              {.body = R"({"sessionId":"nova-1","injected":true})", .content_type = "application/json"});
  // Leaves the followed conversation and picks up c1, so that the next send goes to c1's message
  // endpoint.
  store->new_conversation();
  store->resume("c1", "Listada");
  vesk.script("POST /conversations/c1/messages",
              {.body = R"({"sessionId":"outra","injected":true})", .content_type = "application/json"});
  // The reply names another session, yet c1 stays live: `injected` outweighs the session id. The
  // orb still turns to thinking, as the running answer goes on.
  ASSERT_TRUE(send("junto", false).ok());
  EXPECT_EQ(store->live_session_id(), "c1");
  EXPECT_EQ(store->orb(), MascotState::thinking);
  EXPECT_EQ(store->last_error(), std::nullopt);
  // A reply without a session id: success, nothing followed.
  vesk.script("POST /conversations", {.status = 201, .body = "", .content_type = ""});
  // Even with new_conversation = true the old live conversation stays in place, because there is
  // no id to replace it with.
  ASSERT_TRUE(send("vazio", true).ok());
  EXPECT_EQ(store->live_session_id(), "c1");
}

// Which text a failed JSON send shows. A 401 has a fixed text and ignores the server's message,
// another error status shows the message if the body has one, and a body that is not JSON falls
// back to the status number. A connection cut during the reply gives the general text.
TEST_F(VeskStoreSend, FailuresOfAJsonSend) {
  struct Row {
    testing::Reply reply;
    std::string want;
  };
  const Row rows[] = {
      {{.status = 401, .body = R"({"message":"x"})"}, "Acesso revogado."},
      {{.status = 500, .body = R"({"message":"Limite de conversas."})"}, "Limite de conversas."},
      {{.status = 502, .body = "<html>"}, "O Vesk respondeu 502."},
      {{.status = 200, .cut = true}, "Não consegui enviar."},
  };
  std::vector<fs::path> waiting = {file("espera.pdf", "x")};
  // These files are waiting but are not part of the sends below, so every failure must leave the
  // list as it is.
  store->set_dropped_files(waiting);
  for (const Row& r : rows) {
    vesk.script("POST /conversations", r.reply);
    // Emptied for each row, so the check below speaks for this row's send alone.
    progress.clear();
    Outcome outcome = send("oi", true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, r.want);
    EXPECT_EQ(store->last_error(), r.want);
    EXPECT_EQ(store->orb(), MascotState::error);
    EXPECT_EQ(store->dropped_files(), waiting);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(store->live_session_id(), std::nullopt);
  }
}

// An upload with no text. The file names stand in as the last prompt, while the server gets a
// fixed sentence in the prompt part.
TEST_F(VeskStoreSend, TwoFilesTravelByteExactWithProgress) {
  // The explicit length of 13 is needed because of the NUL in the middle; built from the bare
  // literal, the string would end after the first newline, at 9 bytes.
  fs::path pdf = file("relatório.pdf", std::string("%PDF-1.4\n\0\r\n\xff", 13));
  fs::path plain = file("LEIAME", "linha 1\r\nlinha 2\n");
  store->set_dropped_files({pdf, plain});
  std::optional<Outcome> outcome;
  store->ask("", true, {pdf, plain}, [&](Outcome o) { outcome = std::move(o); });
  EXPECT_EQ(store->last_prompt(), "relatório.pdf, LEIAME");
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok());

  auto sent = posts("/admin/api/conversations");
  ASSERT_EQ(sent.size(), 1u);
  std::string boundary = boundary_of(sent[0]);
  // The boundary differs from send to send, so its shape is checked here and its value is then
  // taken from the request to build the expected body.
  EXPECT_TRUE(std::regex_match(
      boundary, std::regex("vesk-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << boundary;
  // The whole body is compared, not parsed parts, so the order of the parts, each line break and
  // the closing delimiter are all pinned. LEIAME has no extension and so goes out as
  // application/octet-stream; the accented name travels as raw UTF-8.
  const std::string want = "--" + boundary +
                           "\r\n"
                           "Content-Disposition: form-data; name=\"prompt\"\r\n"
                           "\r\n"
                           "Veja o arquivo anexado.\r\n"
                           "--" +
                           boundary +
                           "\r\n"
                           "Content-Disposition: form-data; name=\"file\"; filename=\"relatório.pdf\"\r\n"
                           "Content-Type: application/pdf\r\n"
                           "\r\n" +
                           std::string("%PDF-1.4\n\0\r\n\xff", 13) +
                           "\r\n"
                           "--" +
                           boundary +
                           "\r\n"
                           "Content-Disposition: form-data; name=\"file\"; filename=\"LEIAME\"\r\n"
                           "Content-Type: application/octet-stream\r\n"
                           "\r\n"
                           "linha 1\r\nlinha 2\n\r\n"
                           "--" +
                           boundary + "--\r\n";
  EXPECT_EQ(sent[0].body, want);
  // The size is declared up front, so the store must work out the length of framing and files
  // together before it streams them.
  EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(store->live_session_id(), "nova-1");
  // nova-1 is not in the list and there was no text to cut a title from, so the title stays empty.
  EXPECT_EQ(store->live_title(), "");
  EXPECT_TRUE(store->dropped_files().empty());
  // The shortest valid run is 0.0, 1.0 and then empty, which is why three values are the minimum
  // and 1.0 is looked for in the last place but one.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress[progress.size() - 2], 1.0);
  EXPECT_EQ(progress.back(), std::nullopt);
}

// The server takes the body slowly enough for fractions between 0 and 1 to be seen: 8 MiB in steps
// of 256 KiB makes 32 steps.
TEST_F(VeskStoreSend, PacedUploadReportsGrowingFractions) {
  vesk.peer().pace_bodies(256 * 1024, std::chrono::milliseconds(10));
  vesk.peer().keep_bodies_up_to(0);
  fs::path big = file("grande.bin", std::string(8 * 1024 * 1024, 'v'));
  ASSERT_TRUE(send("grande", true, {big}).ok());
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), std::nullopt);
  bool between = false;
  // Leaves out the first value, which has no predecessor, and the last, which is empty. The
  // comparison is strict, so announcing the same fraction twice would fail as well.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    ASSERT_TRUE(progress[i].has_value());
    EXPECT_GT(*progress[i], *progress[i - 1]);
    between = between || (*progress[i] > 0.0 && *progress[i] < 1.0);
  }
  EXPECT_TRUE(between);
  // Larger than the file itself, because the part headers, the prompt and the boundaries are
  // counted too.
  EXPECT_GT(posts("/admin/api/conversations")[0].body_size, 8u * 1024 * 1024);
}

// An upload words its failures differently from a JSON send: the server's message is not shown,
// 413 has a text of its own, and 401 is reported by number like other statuses.
TEST_F(VeskStoreSend, FailuresOfAnUpload) {
  struct Row {
    testing::Reply reply;
    std::string want;
  };
  const Row rows[] = {
      {{.status = 413, .body = R"({"message":"grande"})"}, "O arquivo passa do limite."},
      {{.status = 401, .body = R"({"message":"x"})"}, "O Vesk respondeu 401."},
      {{.status = 500, .body = R"({"message":"não lido"})"}, "O Vesk respondeu 500."},
      // Not followed: an upload is not sent twice.
      {{.status = 307, .headers = {{"Location", "/outro"}}}, "O Vesk respondeu 307."},
      {{.status = 200, .cut = true}, "Não consegui enviar."},
  };
  fs::path pdf = file("a.pdf", "pdf");
  // The file stays on the drop list through every failing row.
  store->set_dropped_files({pdf});
  for (const Row& r : rows) {
    vesk.script("POST /conversations", r.reply);
    progress.clear();
    Outcome outcome = send("veja", true, {pdf});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, r.want);
    EXPECT_EQ(store->last_error(), r.want);
    EXPECT_EQ(store->orb(), MascotState::error);
    EXPECT_EQ(store->upload_progress(), std::nullopt);
    // Progress must have started and then been withdrawn, so that a failed upload does not leave a
    // bar behind.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::nullopt);
    EXPECT_EQ(store->dropped_files(), std::vector<fs::path>{pdf});
  }
  EXPECT_TRUE(vesk.requests_to("/admin/api/outro").empty());
}

// With files, a malformed address and a missing token give the same text; without files, the
// malformed address has its own.
TEST_F(VeskStoreSend, NoSessionOrBadAddress) {
  fs::path pdf = file("a.pdf", "pdf");
  // The space makes the host invalid. The value replaces the one SetUp stored, and it takes effect
  // through the new store built on the next line.
  defaults->set_string(VeskStore::kServerKey, "http://exa mple");
  make_store();
  Outcome with_files = send("oi", true, {pdf});
  EXPECT_EQ(with_files.error().text, "Não conectado.");
  EXPECT_EQ(store->upload_progress(), std::nullopt);
  Outcome without = send("oi", true);
  EXPECT_EQ(without.error().text, "Endereço do Vesk inválido.");
  EXPECT_EQ(store->orb(), MascotState::error);

  keychain.inner->remove(kService, VeskStore::kTokenAccount);
  // A valid address again, so that the missing token is the one reason left for the refusal.
  defaults->set_string(VeskStore::kServerKey, vesk.origin());
  make_store();
  EXPECT_EQ(send("oi", true, {pdf}).error().text, "Não conectado.");
}

// One readable file is enough for the send to go ahead. The caller gets the unread ones back in
// the order given, and exactly those stay on the drop list.
TEST_F(VeskStoreSend, UnreadableFilesAreLeftOutNamedAndKept) {
  fs::path gone = file("sumiu.pdf", "x");
  fs::path kept = file("fica.png", "png");
  fs::remove(gone);
  fs::path folder = dir_ / "pasta";
  fs::create_directory(folder);
  store->set_dropped_files({gone, kept, folder});
  Outcome outcome = send("dois", true, {gone, kept, folder});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->unread, (std::vector<fs::path>{gone, folder}));
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{gone, folder}))
      << "only the file that went leaves";
  EXPECT_EQ(store->last_error(), std::nullopt) << "the caller names them, with the files";
  auto parts = posts("/admin/api/conversations")[0].parts;
  ASSERT_EQ(parts.size(), 2u);
  // The recorded parts list the file before the prompt, although the prompt is first in the body;
  // do not read the wire order from these indexes.
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "fica.png");
  EXPECT_EQ(parts[0].content_type, "image/png");
  EXPECT_EQ(parts[1].name, "prompt");
  EXPECT_EQ(parts[1].content, "dois");
}

// When nothing can be read the send is refused before any request, whether or not there is text.
// The store keeps its orb, last prompt and drop list.
TEST_F(VeskStoreSend, FilesOfWhichNoneCanBeReadPostNothing) {
  // Run as root, permission bits do not stop reading: a folder, a named pipe, a vanished file and a link
  // to nothing are what no one can read.
  fs::path gone = file("sumiu.pdf", "x");
  fs::remove(gone);
  fs::path folder = dir_ / "pasta";
  fs::create_directory(folder);
  fs::path pipe = dir_ / "cano.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path dangling = dir_ / "link.pdf";
  fs::create_symlink(dir_ / "nada.pdf", dangling);
  const std::vector<fs::path> all{folder, pipe, gone, dangling};
  vesk.script("POST /conversations", {.status = 502, .body = "<html>"});
  // A failed send first, so that the store holds an error, an error orb and a last prompt; from a
  // fresh store the checks below could not tell "left alone" from "reset".
  ASSERT_FALSE(send("antes", true).ok());
  vesk.clear_script("POST /conversations");
  // Forgets the POST of that first send, or the check for no requests would find it.
  vesk.peer().clear_requests();
  store->set_dropped_files(all);
  const MascotState orb = store->orb();
  std::vector<Field> changes;
  // Connected after set_dropped_files, so that change is not counted among those of the sends.
  store->changed().connect([&](Field f) { changes.push_back(f); });

  for (std::string text : {"leia", ""}) {
    SCOPED_TRACE(text);
    Outcome outcome = send(text, true, all);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, "Não consegui ler: pasta, cano.txt, sumiu.pdf, link.pdf.");
    EXPECT_EQ(outcome.error().unread, all);
  }
  EXPECT_TRUE(posts("/admin/api/conversations").empty()) << "no conversation about files that never went";
  // Two sends but one change: the first clears the old error, and the second finds it already
  // clear and announces nothing.
  EXPECT_EQ(changes, std::vector<Field>{Field::last_error}) << "the earlier error went, and nothing else";
  EXPECT_EQ(store->dropped_files(), all);
  EXPECT_EQ(store->last_error(), std::nullopt) << "the caller names the files";
  EXPECT_EQ(store->orb(), orb);
  EXPECT_EQ(store->last_prompt(), "antes");
}

// Opening a named pipe for reading normally blocks until someone opens it for writing, so the
// store has to find out what the path is without waiting. The pipe is reported as unread and the
// other file still goes.
TEST_F(VeskStoreSend, ANamedPipeNeitherHoldsUpTheCallerNorGoes) {
  fs::path pipe = dir_ / "cano.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path kept = file("fica.png", "png");

  // A send that opened the pipe on the calling thread would wait for a writer forever: one comes to its
  // rescue after a long while, so the test ends, and says so.
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  bool rescued = false;
  std::thread rescue([&] {
    std::unique_lock lock(mu);
    // The predicate is checked before waiting as well, so a notification sent before this thread
    // gets here is not lost. It gives true as soon as ask has returned, and false after 20
    // seconds.
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; })) return;
    rescued = true;
    lock.unlock();
    // Opening the write end is what frees a reader stuck in open.
    int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  std::optional<Outcome> outcome;
  store->ask("cano", true, {pipe, kept}, [&](Outcome o) { outcome = std::move(o); });
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  cv.notify_all();
  // Joined before `rescued` is read, so the read below needs no lock.
  rescue.join();
  EXPECT_FALSE(rescued) << "the send waited on the pipe";

  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok());
  EXPECT_EQ((*outcome)->unread, std::vector<fs::path>{pipe});
  auto parts = posts("/admin/api/conversations")[0].parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].filename, "fica.png");
  EXPECT_EQ(parts[1].content, "cano");
}

// Quotes, carriage returns and line feeds in a file name are percent-encoded: a" becomes a%22, and
// a line break becomes %0D%0A. The name then stays inside its quoted value, and the content type
// still follows the real extension.
TEST_F(VeskStoreSend, HostileFileNamesCannotForgeHeadersOrParts) {
  fs::path quote = file("a\".pdf", "1");
  fs::path forged = file("x\r\nContent-Type: evil\r\n\r\nfalso.png", "2");
  ASSERT_TRUE(send("nomes", true, {quote, forged}).ok());
  auto sent = posts("/admin/api/conversations")[0];
  SCOPED_TRACE(sent.body);
  EXPECT_NE(sent.body.find("filename=\"a%22.pdf\"\r\nContent-Type: application/pdf\r\n"), std::string::npos);
  EXPECT_NE(sent.body.find("filename=\"x%0D%0AContent-Type: evil%0D%0A%0D%0Afalso.png\"\r\n"
                           "Content-Type: image/png\r\n"),
            std::string::npos);
  // Two files and the prompt; a fourth part would mean that a name had broken out of its header.
  ASSERT_EQ(sent.parts.size(), 3u);
  EXPECT_EQ(sent.parts[0].content, "1");
  EXPECT_EQ(sent.parts[1].content, "2");
  // The prompt's value is body content and travels unchanged.
  ASSERT_TRUE(send("a\"b\r\nc", true, {quote}).ok());
  // The blank line that ends the part's headers, the raw value with its quote and line break, then
  // the next delimiter.
  EXPECT_NE(posts("/admin/api/conversations").back().body.find("\r\n\r\na\"b\r\nc\r\n--"), std::string::npos);
}

// The first send carries no files, so a and b stay. The second shows that the store removes the
// paths it sent, rather than emptying the list.
TEST_F(VeskStoreSend, OnlyTheFilesASendCarriedLeaveTheDropList) {
  fs::path a = file("a.pdf", "a"), b = file("b.pdf", "b"), c = file("c.pdf", "c");
  store->set_dropped_files({a, b});
  ASSERT_TRUE(send("texto do chat", false).ok());
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{a, b}));

  vesk.hold("POST /conversations");
  std::optional<Outcome> outcome;
  store->ask("", true, {a, b}, [&](Outcome o) { outcome = std::move(o); });
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  // The list now holds one file that the running upload does not know of; after the reply a and b
  // go and c remains.
  store->set_dropped_files({a, b, c});  // dropped while the upload runs
  vesk.release("POST /conversations");
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok());
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{c}));
}

// last_error is shared by polling and sending, so it cannot tell a caller how its own send went;
// the callback can.
TEST_F(VeskStoreSend, TheCallerLearnsItsOwnOutcomeWhileThePollReportsNoConnection) {
  fs::path a = file("a.pdf", "a");
  vesk.hold("POST /conversations");
  std::optional<Outcome> outcome;
  store->ask("", true, {a}, [&](Outcome o) { outcome = std::move(o); });
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  // The key without a method answers the poll's GET, while the POST stays held. The next poll then
  // fails with 503 as the upload waits for its reply.
  vesk.script("/conversations", {.status = 503, .body = "fora"});
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(run_until([&] { return store->last_error().has_value(); }));
  EXPECT_EQ(store->last_error(), "Sem conexão com o Vesk.");
  vesk.release("POST /conversations");
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->ok());
}

// The length was declared from the size at the start, so a file cut short can no longer fill the
// body, and the send has to fail.
TEST_F(VeskStoreSend, AFileThatShrinksDuringTheUploadFailsTheSend) {
  // In steps of 64 KiB, 16 MiB takes 256 of them, which leaves ample time to shrink the file
  // before it has been read to the end.
  vesk.peer().pace_bodies(64 * 1024, std::chrono::milliseconds(20));
  vesk.peer().keep_bodies_up_to(0);
  fs::path big = file("muda.bin", std::string(16 * 1024 * 1024, 'm'));
  std::optional<Outcome> outcome;
  store->ask("", true, {big}, [&](Outcome o) { outcome = std::move(o); });
  // Waits until some bytes have gone, so the file shrinks during the upload and not before it is
  // opened.
  ASSERT_TRUE(run_until([&] { return store->upload_progress().value_or(0) > 0; }));
  fs::resize_file(big, 1024);
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().text, "Não consegui enviar.");
  EXPECT_EQ(store->upload_progress(), std::nullopt);
}

// Logging out takes the progress away at once. The caller still gets its callback, with a failure,
// but the store shows neither an error nor an error orb for a session that is over.
TEST_F(VeskStoreSend, AnUploadOfAnEndedSessionStopsAndShowsNothing) {
  vesk.hold("POST /conversations");
  fs::path a = file("a.pdf", "a");
  std::optional<Outcome> outcome;
  store->ask("oi", true, {a}, [&](Outcome o) { outcome = std::move(o); });
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  store->logout();
  EXPECT_EQ(store->upload_progress(), std::nullopt);
  vesk.release("POST /conversations");
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_FALSE(outcome->ok());
  // Lets late effects of the released reply arrive before the final state is checked.
  settle();
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_EQ(store->upload_progress(), std::nullopt);
}

}  // namespace
}  // namespace qv::notch
