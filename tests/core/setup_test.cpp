/*
 * Runs the shell's setup step on the headless backend and checks which windows it opens, on which
 * addresses, and what it leaves in the layout file. A test first writes a layout or plants a
 * failure, then calls start(), and then reads the windows, the stored setup result and the file.
 * The later tests go on from a finished setup and send page calls through the dispatcher, to show
 * that the window, vault and wallet commands find the state they need. The file counts as
 * untrusted input: entries that are damaged or point off the desk must open nothing.
 */
#include "core/setup.h"

#include <gtest/gtest.h>

#include "base/form_urlencoded.h"
#include "core/dispatch.h"
#include "net/router.h"
#include "support/harness.h"
#include "windows/asks.h"
#include "windows/layout.h"
#include "windows/shell.h"
#include "windows/vault.h"
#include "windows/window_commands.h"

namespace zov::core {
namespace {

using runtime::headless::Op;

constexpr const char* kStart = "https://desk.test/desk?desktop=1";
constexpr const char* kOrigin = "https://desk.test";
// The start address travels as a single query value, so its own separators are escaped:
// "/desk?desktop=1" becomes "%2Fdesk%3Fdesktop%3D1".
const std::string kMainUrl = runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fdesk%3Fdesktop%3D1");

// Runs setup_app as start-up installs it; a failed setup is recorded instead of ending the process.
class Setup : public testing::Test {
 protected:
  explicit Setup(test::HarnessOptions options = {}) : harness_(std::move(options)) {}

  // Everything has to be in place before harness_.start(), which runs the setup step. True means
  // that the application started, not that setup_app succeeded; tests check result_ for that.
  bool start(bool vault_backend = true) {
    // The access table is tested on its own; here every call reaches the dispatcher.
    harness_.app().set_access_check(
        [](const std::string&, const std::string&, const std::string&) { return std::optional<std::string>(); });
    harness_.app().set_invoke_handler(&dispatch_command);
    auto vault = std::make_shared<windows::Vault>();
    // Without a key store the Vault is still registered, with an empty backend, because the setup
    // step and the commands look it up as shared state.
    if (vault_backend) vault->backend = std::make_shared<runtime::headless::MemoryCredentialStore>();
    harness_.app().manage(vault);
    harness_.app().manage(std::make_shared<windows::Asks>());
    harness_.app().set_setup([this](runtime::App& app) -> base::Result<void> {
      result_ = setup_app(app, *base::Url::parse(kStart), kOrigin, "api.test");
      // Success is returned whatever setup_app said, so the application keeps running and a test
      // can look at the windows and the file after a failure.
      return {};
    });
    return harness_.start();
  }
  void write_layout(const std::string& text) { harness_.sandbox().write("config/layout.json", text); }
  std::optional<std::string> layout() { return harness_.sandbox().read("config/layout.json"); }
  // Labels in the order in which the backend lists its windows; the tests read this as the order
  // of opening.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& w : backend().windows()) out.push_back(w.label);
    return out;
  }
  runtime::headless::HeadlessBackend& backend() { return harness_.backend(); }
  runtime::App& app() { return harness_.app(); }

  test::AppHarness harness_;
  // Starts out as a failure, so a test whose setup step never ran cannot pass its check on
  // result_.
  base::Result<void> result_ = base::fail("setup did not run");
};

TEST_F(Setup, FirstStartOpensMainAloneOnTheStartPage) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(result_.ok()) << result_.error();
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
  auto main = backend().window("main");
  EXPECT_EQ(main->url, kMainUrl);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->inner_size, (runtime::Size{1440, 900}));
  ASSERT_EQ(main->init_scripts.size(), 1u);
  // The three values are matched as one run of text, so their order in the script matters here as
  // well as their content.
  EXPECT_NE(main->init_scripts[0].find(R"("first":true,"block":null,"vault":true)"), std::string::npos);
  ASSERT_TRUE(harness_.settle());  // the schemes are registered by a task
  EXPECT_EQ(backend().registered_schemes(), std::vector<std::string>{"zov"});

  auto& shell = app().state<windows::Shell>();
  EXPECT_EQ(shell.start_address().href(), kStart);
  EXPECT_EQ(shell.desk_origin(), kOrigin);
  EXPECT_EQ(shell.layout_file(), harness_.config_dir() / "layout.json");
  EXPECT_TRUE(shell.vault_on());
  EXPECT_FALSE(shell.quitting());
  EXPECT_TRUE(app().try_state<net::NetRouter>());
  EXPECT_FALSE(std::filesystem::exists(harness_.config_dir())) << "nothing is written before the first save";
}

TEST_F(Setup, NoKeyStoreMeansNoVaultForThePages) {
  ASSERT_TRUE(start(false));
  EXPECT_FALSE(app().state<windows::Shell>().vault_on());
  // The page must hear the same as the shell: a missing key store shows both in vault_on() and in
  // the script that runs before the page.
  EXPECT_NE(backend().window("main")->init_scripts[0].find(R"("vault":false)"), std::string::npos);
}

TEST_F(Setup, AWholeStartReopensTheKeptWindowsAndRewritesTheSameLayout) {
  // Written exactly as the shell writes it, in compact form and sorted by label, because the test
  // ends by comparing the saved file with this text character by character.
  const std::string kept =
      R"({"v":1,"desks":[{"label":"desk-2","path":"/journal?tab=1"},{"label":"desk-3","path":"/desk/popout"}],)"
      R"("blocks":[{"label":"zov-window-a1","path":"/window?market=BTC&id=a1"},{"label":"zov-window-b2","path":"/window?market=ETH&id=b2"}]})";
  write_layout(kept);
  ASSERT_TRUE(start());
  ASSERT_TRUE(result_.ok()) << result_.error();
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "desk-2", "desk-3", "zov-window-a1", "zov-window-b2"}));
  // An ordinary desk opens on the local start page, which carries the kept address as its
  // parameter. The pop-out page and the blocks below go straight to their own address.
  EXPECT_EQ(backend().window("desk-2")->url,
            runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fjournal%3Ftab%3D1"));
  EXPECT_EQ(backend().window("desk-3")->url, "https://desk.test/desk/popout") << "the pop-out page loads directly";
  EXPECT_EQ(backend().window("zov-window-a1")->url, "https://desk.test/window?market=BTC&id=a1");
  // The other windows open after "main", yet the focus must end up on "main" alone.
  for (const auto& w : backend().windows()) EXPECT_EQ(w.focused, w.label == "main") << w.label;

  // The desks on the start page are kept with the start path until their page arrives.
  ASSERT_TRUE(backend().request_navigation("desk-2", "https://desk.test/journal?tab=1"));
  windows::keep_layout(app());
  EXPECT_EQ(layout(), kept);
}

TEST_F(Setup, AKeptBlockThatFailsIsReportedAndTheNextBlocksStillOpen) {
  write_layout(R"({"v":1,"desks":[],"blocks":[{"label":"zov-window-a1","path":"/window?market=BTC&id=a1"},)"
               R"({"label":"zov-window-b2","path":"/window?market=ETH&id=b2"}]})");
  // The failure is tied to one label, so "main" and the second block are built normally and only
  // the first block is lost.
  backend().fail_window("zov-window-a1", "no room for it");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result_.ok()) << result_.error();
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "zov-window-b2"}));
  EXPECT_NE(err.find("ZOV: a block's window did not open again (no room for it)\n"), std::string::npos) << err;
  EXPECT_TRUE(backend().window("main")->focused);
}

TEST_F(Setup, DesksReopenInListOrderAndTheFileIsRewrittenSorted) {
  // The text has no "blocks" and ends in a space; both are accepted.
  write_layout(R"({"v":1,"desks":[{"label":"desk-3","path":"/three"},{"label":"desk-2","path":"/two"}]} )");
  ASSERT_TRUE(start());
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "desk-3", "desk-2"}));
  // Opening the windows already rewrites the file. Neither desk has left the start page, so both
  // are saved with the start path "/desk" and not with "/three" and "/two".
  EXPECT_EQ(layout(),
            R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"},{"label":"desk-3","path":"/desk"}],"blocks":[]})");
}

TEST_F(Setup, AKeptDeskLabelInUseTakesTheNextFreeNumber) {
  write_layout(R"({"v":1,"desks":[{"label":"desk-02","path":"/a"},{"label":"desk-2","path":"/b"}]})");
  ASSERT_TRUE(start());
  // desk-02 opens as desk-2, so the second desk-2 entry becomes desk-3.
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "desk-2", "desk-3"}));
}

TEST_F(Setup, ADamagedLayoutReopensNothingAndIsReplacedByTheNextSave) {
  // The closing brace is missing, so the text is not valid JSON and even its complete desk entry
  // is not used.
  write_layout(R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}])");
  ASSERT_TRUE(start());
  ASSERT_TRUE(result_.ok());
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
  // Any change that saves the layout would do here. The new window gets the label desk-2, so the
  // damaged file has reserved no number.
  ASSERT_TRUE(windows::zov_new_desk(app(), "main", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(layout(), R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
}

TEST_F(Setup, NothingInTheFileOpensAWindowOffTheDeskOrUnderAMainLabel) {
  // Each entry breaks one rule. "main" is not a label for a further desk; "//evil.test/" names
  // another host, and so does "/\evil.test/", since web addresses read a backslash as a slash.
  // Among the blocks, the first has an id that differs from its label, the second is a full
  // address on another host, and the third has a path other than "/window".
  write_layout(
      R"({"v":1,"desks":[{"label":"main","path":"/desk"},{"label":"desk-2","path":"//evil.test/"},)"
      R"({"label":"desk-3","path":"/\\evil.test/"}],"blocks":[{"label":"zov-window-a","path":"/window?market=X&id=b"},)"
      R"({"label":"zov-window-c","path":"https://evil.test/window?market=X&id=c"},{"label":"zov-window-d","path":"/x?market=X&id=d"}]})");
  ASSERT_TRUE(start());
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(backend().window("main")->url, kMainUrl);
}

TEST_F(Setup, SchemeRegistrationFailureIsReportedAndTheWindowsStillOpen) {
  write_layout(R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
  backend().fail(Op::RegisterScheme, "no desktop database");
  testing::internal::CaptureStderr();
  // The capture has to last through settle(), because the registration runs as a task after the
  // start and its message may come only then.
  const bool started = start() && harness_.settle();
  ASSERT_TRUE(started);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZOV: zov:// is not this app's (no desktop database); a wallet in the browser cannot answer\n");
  EXPECT_TRUE(result_.ok());
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "desk-2"}));
}

TEST_F(Setup, AMainWindowThatCannotBeBuiltEndsTheSetupBeforeAnyOther) {
  write_layout(R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
  backend().fail(Op::CreateWindow, "no display");
  // The start itself succeeds, since the fixture keeps the error of the setup step to itself. What
  // counts is that no window exists and that the kept layout was not overwritten by an empty one,
  // so the next start can still use it.
  ASSERT_TRUE(start());
  ASSERT_FALSE(result_.ok());
  EXPECT_EQ(result_.error(), "no display");
  EXPECT_TRUE(labels().empty());
  EXPECT_EQ(layout(), R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})") << "left as it was";
}

TEST_F(Setup, FocusFailureOfMainIsIgnored) {
  // Focus is a convenience: "main" is open and usable without it, so the setup must not fail over
  // it.
  backend().fail(Op::Focus, "no focus");
  ASSERT_TRUE(start());
  EXPECT_TRUE(result_.ok());
}

TEST_F(Setup, TheWindowCommandsAnswerThroughTheDispatcher) {
  ASSERT_TRUE(start());
  const std::string page = "https://desk.test/desk";
  auto opened =
      backend().call("main", page, "zov_new_desk", runtime::Json{{"path", " /screener "}, {"reuse", nullptr}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ok) << opened->value.dump();
  EXPECT_EQ(opened->value, runtime::Json(nullptr));
  EXPECT_EQ(backend().window("desk-2")->url, "https://desk.test/screener");

  // The same path with reuse set must find desk-2 and open nothing; without reuse a desk-3 would
  // appear.
  auto again = backend().call("main", page, "zov_new_desk", runtime::Json{{"path", "/screener"}, {"reuse", true}});
  ASSERT_TRUE(again && again->ok);
  EXPECT_FALSE(backend().window("desk-3")) << "brought desk-2 back";

  // A path with two leading slashes would resolve to another host, so it is refused and the
  // message names the host to stay on.
  auto off = backend().call("main", page, "zov_new_desk", runtime::Json{{"path", "//evil.test/"}});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->ok);
  EXPECT_EQ(off->value, "companion window path must stay on desk.test");

  auto bad = backend().call("main", page, "zov_new_desk", runtime::Json{{"reuse", "yes"}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok) << "an argument of the wrong type is refused";
  EXPECT_FALSE(backend().window("desk-3"));

  // "main" may call the command, but it cannot close itself with it; from desk-2 the same call
  // works.
  auto main_close = backend().call("main", page, "zov_close_desk");
  ASSERT_TRUE(main_close);
  EXPECT_EQ(main_close->value, "only a secondary desk window closes itself");
  auto closed = backend().call("desk-2", page, "zov_close_desk");
  ASSERT_TRUE(closed && closed->ok);
  // The answer to the call is not taken as proof that the window has gone. The test waits until
  // the window is gone and its closing mark is cleared too, since a mark left behind would outlive
  // the window.
  EXPECT_TRUE(backend().wait_for(
      [&] { return !backend().window("desk-2") && !app().state<windows::Shell>().is_closing("desk-2"); }));

  auto block = backend().call("main", page, "zov_close_block");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->value, "only a block's window closes itself");
}

TEST_F(Setup, TheVaultAndWalletCommandsAnswerThroughTheDispatcherAndTheLinkListener) {
  ASSERT_TRUE(start());
  const std::string page = "https://desk.test/desk";
  const std::string hex(40, 'a');
  // The id and the record have to name the same kind of account: "0x" and 40 hex digits, here the
  // same one for owner and address.
  const std::string id = "agent:0x" + hex;
  const std::string record =
      R"({"v":1,"owner":"0x)" + hex + R"(","address":"0x)" + hex + R"(","validUntil":1,"iv":"aQ==","data":"ZA=="})";
  auto put = backend().call("main", page, "zov_vault_put", runtime::Json{{"id", id}, {"value", record}});
  ASSERT_TRUE(put);
  EXPECT_TRUE(put->ok) << put->value.dump();
  // The id is already taken, yet the answer is about the value: what is not a key record is
  // refused as such. The read that follows shows that the stored record is unchanged, character
  // for character.
  auto got = backend().call("main", page, "zov_vault_put_if_absent", runtime::Json{{"id", id}, {"value", "x"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "not a key record");
  got = backend().call("main", page, "zov_vault_get", runtime::Json{{"id", id}});
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(got->value, record);
  // The refusal must name the argument that is missing, so that the page's author can find it.
  auto missing = backend().call("main", page, "zov_vault_put", runtime::Json{{"id", id}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->value.get<std::string>().find("value"), std::string::npos) << missing->value.dump();
  auto removed = backend().call("main", page, "zov_vault_delete", runtime::Json{{"id", id}});
  ASSERT_TRUE(removed && removed->ok);

  // The ask opens one page in the system browser and answers at once with an id. The page then
  // polls with that id: null means no answer yet, as the first poll shows, and the link that
  // brings the answer must carry the same id.
  auto asked =
      backend().call("main", page, "zov_wallet_ask", runtime::Json{{"ask", {{"method", "eth_requestAccounts"}}}});
  ASSERT_TRUE(asked && asked->ok) << asked->value.dump();
  const std::string ask_id = asked->value.get<std::string>();
  ASSERT_EQ(backend().opened_urls().size(), 1u);
  EXPECT_TRUE(backend().opened_urls()[0].starts_with("https://desk.test/desktop#%7B%22account%22%3Anull"));
  auto waiting = backend().call("main", page, "zov_wallet_answer", runtime::Json{{"id", ask_id}});
  ASSERT_TRUE(waiting && waiting->ok);
  EXPECT_EQ(waiting->value, nullptr);
  // The answer comes in through a second launch, as the browser hands the link to the system.
  const std::string answer = R"({"error":{"code":4001,"message":"no"}})";
  // The answer is JSON, so its quotes, braces and commas are encoded to pass as the single
  // parameter "r". After decoding, the page gets the same text back.
  backend().launch_second({"zov", "zov://wallet?id=" + ask_id + "&r=" + base::form_urlencode(answer)});
  auto answered = backend().call("main", page, "zov_wallet_answer", runtime::Json{{"id", ask_id}});
  ASSERT_TRUE(answered && answered->ok);
  EXPECT_EQ(answered->value.dump(), answer);
  // Cancelling after the answer has been collected still succeeds, so a page may tidy up without
  // checking first.
  auto cancelled = backend().call("main", page, "zov_wallet_cancel", runtime::Json{{"id", ask_id}});
  ASSERT_TRUE(cancelled && cancelled->ok);
}

// The same fixture on a system that offers no configuration directory.
class SetupWithoutConfigDir : public Setup {
 protected:
  SetupWithoutConfigDir() : Setup(test::HarnessOptions{.config_dir = false}) {}
};

TEST_F(SetupWithoutConfigDir, OpensMainWithNoLayoutFile) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(result_.ok());
  EXPECT_FALSE(app().state<windows::Shell>().layout_file());
  // Opening a desk normally saves the layout. With no file to save to, the command must still
  // succeed and must not create the directory.
  ASSERT_TRUE(windows::zov_new_desk(app(), "main", std::nullopt, std::nullopt).ok());
  EXPECT_FALSE(std::filesystem::exists(harness_.sandbox() / "config"));
}

}  // namespace
}  // namespace zov::core
