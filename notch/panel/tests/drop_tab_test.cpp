// The drop tab against the fake Vesk server on the manual clock: which view shows, the percentage, the
// texts by count, picking files, the chips and "Limpar", and sending (success while the poll fails, server
// refusals, a file gone before the send, a file dropped during the upload, a blank prompt, the tab replaced
// before the send ends).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "card_host.h"
#include "drop_tab.h"
#include "notch_model.h"
#include "store_fixture.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using card_testing::CardHost;
using Names = std::vector<std::string>;

TEST(DropTabRules, TheViewFollowsProgressThenSentThenWaitingFiles) {
  const struct {
    std::optional<double> progress;
    bool sent_empty;
    bool dropped_empty;
    DropView view;
  } cases[] = {
      {0.0, true, true, DropView::uploading},       {0.5, false, false, DropView::uploading},
      {1.0, true, false, DropView::uploading},      {std::nullopt, false, false, DropView::ready},
      {std::nullopt, false, true, DropView::ready}, {std::nullopt, true, false, DropView::choose},
      {std::nullopt, true, true, DropView::zone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drop_view(c.progress, c.sent_empty, c.dropped_empty), c.view)
        << c.progress.value_or(-9) << " " << c.sent_empty << " " << c.dropped_empty;
}

TEST(DropTabRules, ThePercentageRoundsHalvesAwayFromZeroWithinRange) {
  const struct {
    double progress;
    int percent;
  } cases[] = {
      {0, 0},
      {0.125, 13},
      {0.005, 1},
      {0.995, 100},
      {1, 100},
      {std::nan(""), 0},
      {-1, 0},
      {2, 100},
      {0.37, 37},
      {std::numeric_limits<double>::infinity(), 100},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_percent(c.progress), c.percent) << c.progress;
}

TEST(DropTabRules, TextsFollowTheNumberOfFiles) {
  EXPECT_EQ(chooser_title(1), "Peguei o arquivo!");
  EXPECT_EQ(chooser_title(3), "Peguei 3 arquivos!");
  EXPECT_EQ(chooser_subtitle(1), "O que eu faço com ele?");
  EXPECT_EQ(chooser_subtitle(2), "O que eu faço com eles?");
  EXPECT_EQ(question_placeholder(1), "Pergunte algo sobre o arquivo…");
  EXPECT_EQ(question_placeholder(4), "Pergunte algo sobre os arquivos…");
  EXPECT_EQ(ready_title({"relatório.pdf"}), "relatório.pdf está pronto");
  EXPECT_EQ(ready_title({"a.pdf", "b.pdf"}), "2 arquivos prontos");
  // Only spaces and tabs keep "Perguntar" off; a line break is text for this rule.
  const struct {
    std::string question;
    bool can;
  } asks[] = {{"", false}, {"   ", false}, {" \t ", false}, {"\n", true}, {" oi ", true}};
  for (const auto& a : asks) EXPECT_EQ(can_ask(a.question), a.can) << '"' << a.question << '"';
}

class DropTabTest : public StoreTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-drop-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    seed_session();
    make_store();
    ASSERT_TRUE(until_round_done());
    model = std::make_unique<NotchModel>(sched, *defaults);
    model->set_tab(NotchTab::drop);
    tab = std::make_unique<DropTab>(*model, *store, DropTabServices{sched, &sounds, &chooser, &icons});
    host = std::make_unique<CardHost>(
        sched, [this] { return showing_tab ? tab->body().id("tab") : ui::text("outra aba").id("other"); },
        ui::Size{660, 250});
  }
  void TearDown() override {
    host.reset();
    tab.reset();
    model.reset();
    fs::remove_all(dir_);
  }

  fs::path file(const std::string& name) {
    std::ofstream(dir_ / name) << "conteúdo de " << name;
    return dir_ / name;
  }
  std::string uri(const fs::path& p) { return "file://" + p.string(); }
  void wait(const std::function<bool()>& done) {
    ASSERT_TRUE(run_until([&] {
      host->settle();
      return done();
    }));
  }
  // Clicks a quick prompt or "Perguntar" by id, and lets the view catch up.
  void click(const std::string& id) {
    ASSERT_TRUE(host->click(id)) << id << " is not shown";
    host->settle();
  }
  bool zone_shown() const { return host->rt.frame_of("drop.zone").has_value(); }
  // Types into the question field and lets the view catch up.
  void type(const std::string& text) {
    auto fields = host->rt.text_fields();
    ASSERT_EQ(fields.size(), 1u);
    host->rt.focus_text_field(fields[0].id);
    host->rt.type_text(text);
    host->settle();
  }
  std::string question() const {
    auto fields = host->rt.text_fields();
    return fields.empty() ? std::string("<no field>") : fields[0].text.get();
  }
  void press_return() {
    host->rt.key_return();
    host->settle();
  }
  std::vector<testing::RecordedRequest> uploads() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : vesk.requests_to("/admin/api/conversations"))
      if (r.method == "POST") out.push_back(std::move(r));
    return out;
  }

  fs::path dir_;
  std::unique_ptr<NotchModel> model;
  sys::RecordingSounds sounds;
  sys::RecordingFileChooser chooser;
  sys::RecordingFileIcons icons;
  std::unique_ptr<DropTab> tab;
  bool showing_tab = true;
  std::unique_ptr<CardHost> host;
};

TEST_F(DropTabTest, TheZoneOpensTheChooserAndPickingAddsOnlyNewLocalFiles) {
  const fs::path a = file("a.txt"), b = file("b.txt");
  struct Case {
    std::vector<fs::path> waiting;
    std::optional<std::vector<std::string>> answer;
    std::vector<fs::path> after;
    bool swallows;
  };
  const Case cases[] = {
      // Cancelled: nothing changes and the notch does not swallow.
      {{}, std::nullopt, {}, false},
      // New files in the dialog's order; a web link and another host's file are no local files.
      {{},
       std::vector<std::string>{uri(b), "https://exemplo.com/x.pdf", "file://outro/a.txt", uri(a)},
       {b, a},
       true},
      // The same file spelled another way waits once; only the new one joins.
      {{a}, std::vector<std::string>{"file://" + (dir_ / "." / "a.txt").string(), uri(b)}, {a, b}, true},
      // Only files that wait already: the list stays, and the notch still swallows.
      {{a, b}, std::vector<std::string>{uri(b)}, {a, b}, true},
  };
  for (const Case& c : cases) {
    store->set_dropped_files(c.waiting);
    sched.advance(std::chrono::seconds(1));  // any swallow before has ended
    model->set_open(false);
    chooser.answers = {c.answer};
    chooser.shown = 0;
    host->refresh();
    if (c.waiting.empty()) {
      // A click anywhere inside the rounded border opens the dialog, also off the drawn content.
      auto zone = host->rt.frame_of("drop.zone");
      ASSERT_TRUE(zone);
      host->click(ui::Point{zone->x + 20, zone->y + 20});
    } else {
      tab->pick();
    }
    EXPECT_EQ(chooser.shown, 1);
    EXPECT_EQ(store->dropped_files(), c.after);
    EXPECT_EQ(model->swallowing(), c.swallows);
    EXPECT_EQ(model->open(), c.swallows);
  }
}

TEST_F(DropTabTest, ChipsRemoveEveryEqualEntryAndLimparEmptiesTheList) {
  const fs::path a = file("a.txt"), b = file("b.txt"), c = file("c.txt");
  store->set_dropped_files({a, b, a, c});
  host->refresh();
  EXPECT_TRUE(host->shows("Peguei 4 arquivos!"));
  EXPECT_FALSE(icons.asked.empty());
  EXPECT_EQ(icons.asked.front().size, 2 * kFileIconSize);
  auto remove = host->find("Remover a.txt", "button");
  ASSERT_TRUE(remove);
  host->click(remove->frame.center());
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{b, c}));
  EXPECT_TRUE(host->shows("Peguei 2 arquivos!"));
  click("drop.clear");
  EXPECT_TRUE(store->dropped_files().empty());
  EXPECT_TRUE(zone_shown());
}

TEST_F(DropTabTest, ASendConfirmsAndMovesToChatAlthoughThePollFailsDuringTheUpload) {
  const fs::path a = file("a.pdf"), b = file("b.pdf");
  store->set_dropped_files({a, b});
  host->refresh();
  type("minha pergunta");  // a quick prompt sends its own text, not the question
  vesk.hold("POST /conversations");
  click("drop.quick.text.alignleft");  // "Resumir"
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  wait([&] { return host->shows("Enviando…"); });
  // The poll loses the server meanwhile.
  vesk.script("/conversations", {.status = 503, .body = "fora"});
  advance(VeskStore::kPollInterval);
  wait([&] { return store->last_error().has_value(); });
  vesk.release("POST /conversations");
  wait([&] { return host->shows("2 arquivos prontos"); });
  EXPECT_TRUE(host->shows("O Vesk já está olhando — a resposta chega no Chat."));
  EXPECT_EQ(sounds.played, std::vector<sys::SystemSound>{sys::SystemSound::hero});
  EXPECT_TRUE(store->dropped_files().empty());
  EXPECT_EQ(model->tab(), NotchTab::drop);

  ASSERT_EQ(uploads().size(), 1u);
  const std::string body = uploads()[0].body;
  EXPECT_NE(body.find("Resuma este conteúdo em poucos tópicos."), std::string::npos);
  EXPECT_EQ(body.find("minha pergunta"), std::string::npos);
  EXPECT_NE(body.find("filename=\"a.pdf\""), std::string::npos);
  EXPECT_NE(body.find("filename=\"b.pdf\""), std::string::npos);

  sched.advance(kReadyTime - std::chrono::milliseconds(1));
  host->settle();
  EXPECT_EQ(model->tab(), NotchTab::drop);
  sched.advance(std::chrono::milliseconds(1));
  host->settle();
  EXPECT_EQ(model->tab(), NotchTab::chat);
  EXPECT_FALSE(host->shows("2 arquivos prontos"));
}

TEST_F(DropTabTest, ARefusedSendKeepsTheFilesAndSaysWhy) {
  const struct {
    testing::Reply reply;
    std::string error;
  } cases[] = {
      {{.status = 413, .body = R"({"message":"grande"})"}, "O arquivo passa do limite."},
      {{.status = 401, .body = R"({"message":"x"})"}, "O Vesk respondeu 401."},
  };
  const fs::path a = file("a.pdf");
  for (const auto& c : cases) {
    store->set_dropped_files({a});
    host->refresh();
    vesk.script("POST /conversations", c.reply);
    type("o que é isto?");
    press_return();
    wait([&] { return store->last_error() == c.error && !store->upload_progress(); });
    sched.advance(kReadyTime);
    host->settle();
    EXPECT_EQ(store->dropped_files(), std::vector<fs::path>{a});
    EXPECT_TRUE(host->shows("Peguei o arquivo!"));
    EXPECT_TRUE(host->shows(c.error));
    EXPECT_EQ(question(), "");
    EXPECT_TRUE(sounds.played.empty());
    EXPECT_EQ(model->tab(), NotchTab::drop);
  }
  // The next send clears the message as it starts.
  vesk.clear_script("POST /conversations");
  vesk.hold("POST /conversations");
  type("de novo");
  click("drop.ask");
  EXPECT_FALSE(host->shows("O Vesk respondeu 401."));
  vesk.release("POST /conversations");
  wait([&] { return !sounds.played.empty(); });
}

TEST_F(DropTabTest, AFileGoneBeforeTheSendStaysWaitingAndOnlyTheOthersAreConfirmed) {
  const fs::path a = file("a.pdf"), b = file("b.pdf");
  store->set_dropped_files({a, b});
  host->refresh();
  fs::remove(a);
  type("leia");
  click("drop.ask");
  wait([&] { return host->shows("b.pdf está pronto"); });
  // The typed question reaches the server whole, although the field is emptied as the send starts.
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_NE(uploads()[0].body.find("\r\n\r\nleia\r\n"), std::string::npos) << uploads()[0].body;
  EXPECT_EQ(store->dropped_files(), std::vector<fs::path>{a});
  EXPECT_EQ(sounds.played.size(), 1u);
  sched.advance(kReadyTime);
  host->settle();
  EXPECT_EQ(model->tab(), NotchTab::chat);
  // Back on the drop tab the file that did not go waits with the reason, also after polls that clear
  // the store's error.
  EXPECT_TRUE(host->shows("Peguei o arquivo!"));
  EXPECT_TRUE(host->shows("Não consegui ler: a.pdf."));
  for (int i = 0; i < 2; ++i) advance(VeskStore::kPollInterval);
  host->settle();
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_TRUE(host->shows("Não consegui ler: a.pdf."));
}

TEST_F(DropTabTest, FilesOfWhichNoneCanBeReadGoNowhereAndKeepTheirReasonWhileTheyWait) {
  // A folder, a named pipe and a vanished file: unreadable also for root, as the tests may run.
  const fs::path folder = dir_ / "pasta", pipe = dir_ / "cano", gone = file("sumiu.pdf");
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::remove(gone);
  store->set_dropped_files({folder, pipe, gone});
  host->refresh();
  const std::string reason = "Não consegui ler: pasta, cano, sumiu.pdf.";
  type("o que tem aqui?");
  press_return();
  wait([&] { return host->shows(reason); });
  sched.advance(kReadyTime);
  host->settle();
  EXPECT_TRUE(uploads().empty()) << "no conversation about files that never went";
  EXPECT_EQ(store->live_session_id(), std::nullopt);
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_EQ(model->tab(), NotchTab::drop);
  EXPECT_FALSE(host->shows("3 arquivos prontos"));
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{folder, pipe, gone}));

  // The reason outlives the polls, stays beside new files and the title counts every waiting file.
  for (int i = 0; i < 2; ++i) advance(VeskStore::kPollInterval);
  const fs::path a = file("a.pdf"), b = file("b.pdf");
  auto files = store->dropped_files();
  files.insert(files.end(), {a, b});
  store->set_dropped_files(files);
  host->settle();
  EXPECT_TRUE(host->shows("Peguei 5 arquivos!"));
  EXPECT_TRUE(host->shows(reason));
  // A file that leaves the list leaves the reason; the reason goes with the last of them.
  const auto remove = host->find("Remover pasta", "button");
  ASSERT_TRUE(remove);
  host->click(remove->frame.center());
  EXPECT_TRUE(host->shows("Não consegui ler: cano, sumiu.pdf."));
  store->set_dropped_files({a, b});
  host->settle();
  EXPECT_FALSE(host->rt.frame_of("drop.unread"));
  // Dropped again, the folder is not named before a send has tried it.
  store->set_dropped_files({a, b, folder});
  host->settle();
  EXPECT_FALSE(host->rt.frame_of("drop.unread"));
}

TEST_F(DropTabTest, ALongErrorTakesAtMostThreeLinesAndKeepsThePromptsInTheTab) {
  std::string message;
  while (message.size() < 15000) message += "falha longa do servidor ";
  vesk.script("POST /conversations", {.status = 500, .body = nlohmann::json{{"message", message}}.dump()});
  store->ask("oi", true, {});
  ASSERT_TRUE(run_until([&] { return store->last_error().has_value(); }));
  store->set_dropped_files({file("a.pdf")});
  host->refresh();
  const auto line = host->rt.frame_of("drop.error");
  ASSERT_TRUE(line);
  EXPECT_LT(line->height, 50) << "three lines of 11 points";
  EXPECT_LE(line->max_y(), 250);
  EXPECT_EQ(host->rt.tooltip_at(line->center()), message) << "the whole text in its help";
  const auto quick = host->rt.frame_of("drop.quick.text.alignleft");
  ASSERT_TRUE(quick);
  EXPECT_LE(quick->max_y(), 250);
}

// A send of files none of which can be read begins like any other: the red text of an earlier failure goes,
// and the reason alone shows. When a later failure shows beside the reason, both fit in the tab.
TEST_F(DropTabTest, UnreadableFilesClearTheEarlierErrorAndTheLinesStayInTheTab) {
  std::string message;
  while (message.size() < 15000) message += "falha longa do servidor ";
  auto fail_a_send = [&] {
    vesk.script("POST /conversations", {.status = 500, .body = nlohmann::json{{"message", message}}.dump()});
    store->ask("oi", true, {});
    ASSERT_TRUE(run_until([&] { return store->last_error() == message; }));
    vesk.clear_script("POST /conversations");
    host->settle();
  };
  // What leaves the tab's 250 points, above or below.
  auto outside = [&] {
    std::string out;
    for (const auto& n : host->nodes())
      if (n.frame.y < 0 || n.frame.max_y() > 250) out += "[" + n.label.substr(0, 40) + "]";
    return out;
  };
  std::vector<fs::path> unreadable;
  for (int i = 0; i < 8; ++i) {
    unreadable.push_back(file("relatorio-trimestral-de-vendas-" + std::to_string(i) + ".pdf"));
    fs::remove(unreadable.back());
  }
  fail_a_send();
  store->set_dropped_files(unreadable);
  host->settle();
  EXPECT_TRUE(host->rt.frame_of("drop.error"));
  type("o que tem aqui?");
  press_return();
  wait([&] { return host->rt.frame_of("drop.unread").has_value(); });
  EXPECT_FALSE(store->last_error().has_value()) << "the send began: the earlier error went";
  EXPECT_FALSE(host->rt.frame_of("drop.error"));
  EXPECT_GT(host->rt.frame_of("drop.unread")->height, 30) << "the reason alone takes its three lines";
  EXPECT_EQ(outside(), "");

  // A later failure beside the reason: the reason gives up a line, the whole of it still in its help.
  fail_a_send();
  const auto reason = host->rt.frame_of("drop.unread");
  const auto error = host->rt.frame_of("drop.error");
  ASSERT_TRUE(reason && error);
  EXPECT_LT(reason->height, 30);
  EXPECT_EQ(host->rt.tooltip_at(reason->center()), unread_files_text(unreadable));
  EXPECT_GT(error->height, 30);
  EXPECT_EQ(outside(), "");
}

TEST_F(DropTabTest, AFileDroppedDuringTheUploadStillWaitsAfterIt) {
  const fs::path a = file("a.pdf"), c = file("c.pdf");
  store->set_dropped_files({a});
  host->refresh();
  model->set_sound_on(false);
  vesk.hold("POST /conversations");
  click("drop.quick.tray.and.arrow.down");  // "Só guardar"
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  store->set_dropped_files({a, c});
  host->settle();
  EXPECT_TRUE(host->shows("Enviando…"));  // the upload's view comes first
  vesk.release("POST /conversations");
  wait([&] { return host->shows("a.pdf está pronto"); });
  EXPECT_EQ(store->dropped_files(), std::vector<fs::path>{c});
  EXPECT_TRUE(sounds.played.empty());  // sound off
  sched.advance(kReadyTime);
  host->settle();
  EXPECT_EQ(model->tab(), NotchTab::chat);
  EXPECT_TRUE(host->shows("Peguei o arquivo!"));
}

TEST_F(DropTabTest, ABlankQuestionSendsNothingAndKeepsItsText) {
  store->set_dropped_files({file("a.pdf")});
  host->refresh();
  type("  \t ");
  click("drop.ask");  // off: spaces and tabs only
  press_return();
  EXPECT_EQ(question(), "  \t ");
  // A line break enables the button, and the send still finds nothing to say.
  auto q = ui::State<std::string>::detached(" \n\u00A0");
  auto sent = ui::State<Names>::detached({});
  tab->send(q.get(), q, sent);
  EXPECT_EQ(q.get(), " \n\u00A0");
  settle();
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(store->upload_progress(), std::nullopt);
  EXPECT_EQ(store->dropped_files().size(), 1u);
}

TEST_F(DropTabTest, TheSendOutlivesTheTabAndStillMovesToChat) {
  const fs::path a = file("a.pdf");
  store->set_dropped_files({a});
  host->refresh();
  vesk.hold("POST /conversations");
  click("drop.quick.list.bullet");  // "Pontos importantes"
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations", kWait));
  // The user goes elsewhere: the tab's view and its state are gone.
  showing_tab = false;
  host->refresh();
  model->set_tab(NotchTab::home);
  vesk.release("POST /conversations");
  ASSERT_TRUE(run_until([&] { return !sounds.played.empty(); }));
  EXPECT_EQ(sounds.played, std::vector<sys::SystemSound>{sys::SystemSound::hero});
  sched.advance(kReadyTime);
  host->settle();
  EXPECT_EQ(model->tab(), NotchTab::chat);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_NE(uploads()[0].body.find("Extraia os pontos importantes (datas, valores, nomes, prazos)."),
            std::string::npos);
  // A new tab starts with empty state: no confirmation left over.
  showing_tab = true;
  host->refresh();
  EXPECT_TRUE(zone_shown());
}

TEST_F(DropTabTest, WithNoFilesWaitingThePromptGoesAloneWithoutAConfirmation) {
  auto q = ui::State<std::string>::detached("");
  auto sent = ui::State<Names>::detached({});
  tab->send("Resuma este conteúdo em poucos tópicos.", q, sent);
  ASSERT_TRUE(run_until([&] { return !sounds.played.empty(); }));
  EXPECT_TRUE(sent.get().empty());
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].header("Content-Type"), "application/json");
  sched.advance(kReadyTime);
  EXPECT_EQ(model->tab(), NotchTab::chat);
}

}  // namespace
}  // namespace qv::notch
