#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/form_urlencoded.h"
#include "runtime/headless/manual_clock.h"
#include "shell_app.h"
#include "windows/asks.h"

namespace zov::windows {
namespace {

using runtime::headless::Op;
using namespace std::chrono_literals;

// "0x" and 40 hex digits in mixed case, 42 characters in all. The mix shows that the letters come
// through as they were given.
const std::string kAccount = "0x" + std::string(20, 'a') + std::string(20, 'B');
// "0x" and 130 hex digits, the length that passes as a signature; the case with 128 digits further
// down is refused.
const std::string kSignature = "0x" + std::string(130, 'c');
// What checked_answer puts in place of an answer it does not keep. It is compared as compact text,
// so the order of the members counts.
constexpr const char* kNotOne = R"({"error":{"code":-32603,"message":"The answer from the browser was not one."}})";

// Bad JSON marks the test as failed but still returns a default value: ASSERT_ cannot be used in a
// function that returns something, so the caller carries on.
base::Json json(std::string_view text) {
  auto parsed = base::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? std::move(parsed).value() : base::Json();
}

// Takes only records that read_ask accepts. A record with a bad method or bad params still gets
// through here, and zov_wallet_ask is what refuses it.
Ask ask_of(std::string_view record) {
  auto read = read_ask(json(record), "ask");
  EXPECT_TRUE(read.ok()) << record;
  return read ? std::move(read).value() : Ask{};
}

// Only r is encoded, so that a quote, an & or an = in its JSON stays inside the one value. The id
// goes in raw, which lets a test pass a malformed one.
std::string link(const std::string& id, const std::string& r) {
  return "zov://wallet?id=" + id + "&r=" + base::form_urlencode(r);
}

// Builds the form on_wallet_link takes, a JSON array of link texts. Dumping a Json value takes
// care of the quoting.
std::string payload(const std::vector<std::string>& links) {
  base::Json list = base::Json::array();
  for (const auto& l : links) list.push_back(l);
  return list.dump();
}

// "main" and "desk-2" open, on a clock the test moves.
class Wallet : public testing::Test {
 protected:
  // The clock and the setup go in before start(), since the setup is what builds the windows. The
  // app is given the same Asks object that the tests pass to the commands; on_wallet_link receives
  // only the app, so this is how an answer reaches the ask that a poll looks at.
  Wallet() {
    harness_.app().set_clock(clock_);
    harness_.app().set_setup([this](runtime::App& app) -> base::Result<void> {
      app.manage<Shell>(shell_);
      app.manage<Asks>(asks_);
      // A window that cannot be built ends the setup with its error, which then shows as a failed
      // start() instead of as odd failures in the tests.
      for (const WindowKind& kind : {WindowKind(MainKind{}), WindowKind(DeskKind{2})}) {
        auto built = app.build_window(window_builder(app, kind, shell_page_url(test::kStart)));
        if (!built) return std::move(built).take_error();
      }
      return {};
    });
    // EXPECT_ and not ASSERT_, because a constructor cannot return early through gtest's fatal
    // checks.
    EXPECT_TRUE(harness_.start());
  }

  // Returns the refusal as it is, for tests that expect one; asked() is for asks that must
  // succeed.
  base::Result<std::string> ask(std::string_view record, const std::string& label = "main") {
    return zov_wallet_ask(harness_.app(), *asks_, test::kOrigin, label, ask_of(record));
  }
  // error() is read only when the check fails, since gtest evaluates the streamed text only then.
  // A failed ask gives an empty id.
  std::string asked(std::string_view record, const std::string& label = "main") {
    auto id = ask(record, label);
    EXPECT_TRUE(id.ok()) << id.error();
    return id ? *id : "";
  }
  base::Result<base::Json> poll(const std::string& id, const std::string& label = "main") {
    return zov_wallet_answer(harness_.app(), *asks_, label, id);
  }
  // The poll's answer as compact text, or its error.
  std::string poll_text(const std::string& id, const std::string& label = "main") {
    // Folds the three outcomes into one string, so a test can tell "null" (still waiting), an
    // answer and "error: replaced" apart with a single comparison.
    auto r = poll(id, label);
    return r ? base::to_compact_json(*r) : "error: " + r.error();
  }
  void deliver(const std::string& text) { on_wallet_link(harness_.app(), text); }
  runtime::headless::HeadlessBackend& backend() { return harness_.backend(); }
  // The ask document the browser got last, read back from the address's fragment.
  std::string last_document() {
    // The document is form-encoded as a whole, so parsing the fragment as a form gives one pair
    // whose key is the document and whose value is empty. Were an & or = left unencoded, the key
    // would end there and the comparison in the test would fail.
    auto urls = backend().opened_urls();
    if (urls.empty()) return "";
    const std::string& last = urls.back();
    const std::string prefix = std::string(test::kOrigin) + "/desktop#";
    EXPECT_TRUE(last.starts_with(prefix)) << last;
    std::string plus_safe = last.substr(prefix.size());
    auto pairs = base::form_urlencoded_parse(plus_safe);
    return pairs.empty() ? "" : pairs.front().first;
  }

  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  std::shared_ptr<Shell> shell_ = test::make_shell(std::nullopt);
  std::shared_ptr<Asks> asks_ = std::make_shared<Asks>();
  // Declared last, so it is built after the clock, shell and asks that the constructor hands to
  // it, and is destroyed before them.
  test::AppHarness harness_;
};

// The prefix must be a lower-case 0x. With 40 as the count the digits must be exactly that many:
// the first 41 characters of kAccount hold 39 digits and are refused. Without a count at least one
// digit is still needed, so a bare "0x" fails.
TEST(WalletRules, HexAddressesChainsAndEvenHex) {
  EXPECT_TRUE(is_hex_address(kAccount, true, 40));
  EXPECT_FALSE(is_hex_address("0X" + kAccount.substr(2), true, 40));
  EXPECT_FALSE(is_hex_address(kAccount.substr(0, 41), true, 40));
  EXPECT_FALSE(is_hex_address("0x", false));
  EXPECT_FALSE(is_hex_address("0xag", false));
  struct Case {
    std::string text;
    bool chain;
    bool even;
  };
  // A chain id is 1 to 16 digits and not zero: sixteen f pass, while 0x1 followed by sixteen zeros
  // has 17 digits and fails. Leading zeros are fine within that length, as in 0x00000001. Even hex
  // looks only at the digits and their count, so "0x" with none at all is even, and 0x0 is not.
  for (const Case& c : std::vector<Case>{{"0x", false, true},
                                         {"0x0", false, false},
                                         {"0x00", false, true},
                                         {"0xA4B1", true, true},
                                         {"0xa4b1", true, true},
                                         {"0x" + std::string(16, 'f'), true, true},
                                         {"0x" + std::string(17, '0'), false, false},
                                         {"0x1" + std::string(16, '0'), false, false},
                                         {"0x00000001", true, true},
                                         {"0xabc", true, false},
                                         {"0x12g4", false, false},
                                         {"12", false, false}}) {
    EXPECT_EQ(is_chain_id(c.text), c.chain) << c.text;
    EXPECT_EQ(is_even_hex(c.text), c.even) << c.text;
  }
}

// The document has a fixed set of members in alphabetical order, with null for what is absent. For
// eth_requestAccounts the account and the params of the record are dropped, and unknown members
// such as "other" never get in. The signing methods keep their account and params.
TEST_F(Wallet, TheAskDocumentForEachMethodTravelsInTheFragment) {
  struct Case {
    std::string ask;
    std::string document;  // with ID for the ask's id
  };
  // The backslashes are part of the text: the typed data travels as a JSON string inside JSON, and
  // must come out as the same string and not as an object.
  const std::string typed = R"({\"domain\":{\"name\":\"HyperliquidSignTransaction\"}})";
  for (const Case& c : std::vector<Case>{
           {R"({"method":"eth_requestAccounts","params":[1,2],"account":")" + kAccount + R"(","chain":"0xA4B1"})",
            R"({"account":null,"chain":"0xA4B1","id":"ID","method":"eth_requestAccounts","params":[],"v":1})"},
           {R"({"method":"eth_requestAccounts","other":true})",
            R"({"account":null,"chain":null,"id":"ID","method":"eth_requestAccounts","params":[],"v":1})"},
           {R"({"chain":null,"params":["0x",")" + kAccount + R"("],"account":")" + kAccount +
                R"(","method":"personal_sign"})",
            R"({"account":")" + kAccount + R"(","chain":null,"id":"ID","method":"personal_sign","params":["0x",")" +
                kAccount + R"("],"v":1})"},
           {R"({"method":"eth_signTypedData_v4","params":[")" + kAccount + R"(",")" + typed + R"("],"account":")" +
                kAccount + R"(","chain":"0x1"})",
            R"({"account":")" + kAccount + R"(","chain":"0x1","id":"ID","method":"eth_signTypedData_v4","params":[")" +
                kAccount + R"(",")" + typed + R"("],"v":1})"},
       }) {
    // Ids are 32 lower-case hex digits. The answer link has to repeat the id exactly, so its form
    // matters on both sides.
    const std::string id = asked(c.ask);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    std::string expected = c.document;
    // The first "ID" in the expected text is the placeholder, because the members before it
    // contain no such capitals.
    expected.replace(expected.find("ID"), 2, id);
    EXPECT_EQ(last_document(), expected);
    // Compares the whole address, since last_document() decodes and would accept a different
    // encoding of the same text.
    EXPECT_EQ(backend().opened_urls().back(), "https://desk.test/desktop#" + base::form_urlencode(expected));
  }
  // The encoding of the fragment itself, byte for byte.
  const std::string id = asked(R"({"method":"eth_requestAccounts"})");
  // Spelled out by hand, so this check does not lean on form_urlencode, which the comparison in
  // the loop uses for its expected value.
  EXPECT_EQ(backend().opened_urls().back(),
            "https://desk.test/desktop#%7B%22account%22%3Anull%2C%22chain%22%3Anull%2C%22id%22%3A%22" + id +
                "%22%2C%22method%22%3A%22eth_requestAccounts%22%2C%22params%22%3A%5B%5D%2C%22v%22%3A1%7D");
  EXPECT_NE(asked(R"({"method":"eth_requestAccounts"})"), id) << "every ask has a fresh id";
}

// Members are sorted at every depth: z before a on input becomes a before z, and the same happens
// inside the nested array. Array elements keep their places. U+2028 is written as the character
// itself, not as an escape. The Ask is built directly, so the rules for what a method takes play
// no part.
TEST(AskDocument, ObjectsInTheParamsAreWrittenWithTheirMembersInOrder) {
  Ask ask{"personal_sign", json(R"([{"z":1,"a":{"y":[{"c":true,"b":null}],"x":"\u2028"}},"0x"])"), kAccount, "0x1"};
  EXPECT_EQ(ask_document(ask, "ID"), R"({"account":")" + kAccount +
                                         R"(","chain":"0x1","id":"ID","method":"personal_sign","params":[{"a":{"x":")"
                                         "\u2028"
                                         R"(","y":[{"b":null,"c":true}]},"z":1},"0x"],"v":1})");
}

// Each case breaks one rule and names the exact error, because the page sees that text. The
// refusals must come before the browser is opened, which the check after the loop confirms for all
// of them together.
TEST_F(Wallet, AsksThatDoNotFitAreRefusedAndNothingOpens) {
  struct Case {
    std::string ask;
    std::string label;
    std::string error;
  };
  // Open-ended pieces without braces, so that each case can add its own params to an otherwise
  // proper signing ask.
  const std::string sign = R"("method":"personal_sign","account":")" + kAccount + "\"";
  const std::string typed = R"("method":"eth_signTypedData_v4","account":")" + kAccount + "\"";
  // desk-7 has the label of a desk but is not open, so it is refused like a block. For
  // personal_sign the params are an even hex text and the account: 0xabc has three digits, and
  // ["0x00"] lacks the account. For typed data they are the account and a text, so the object {}
  // in second place is refused, and so is a third element. The case from desk-2 has proper params
  // but no account member. The last one fails on its length, although its 12,000 x are not JSON
  // either.
  for (const Case& c : std::vector<Case>{
           {R"({"method":"eth_requestAccounts"})", "zov-window-a", "this window does not ask a wallet"},
           {R"({"method":"eth_requestAccounts"})", "desk-7", "this window does not ask a wallet"},
           {R"({"method":"eth_sendTransaction"})", "main", "not asked of a wallet in the browser"},
           {R"({"method":"eth_requestAccounts","account":"0x12"})", "main", "not an account or a network"},
           {R"({"method":"eth_requestAccounts","chain":"0x0"})", "main", "not an account or a network"},
           {R"({"method":"eth_requestAccounts","chain":"0x)" + std::string(17, '0') + "\"}", "main",
            "not an account or a network"},
           {"{" + sign + R"(,"params":["0xabc",")" + kAccount + "\"]}", "main", "not what this method takes"},
           {"{" + sign + R"(,"params":["0x00"]})", "main", "not what this method takes"},
           {"{" + sign + R"(,"params":{"0":"0x"}})", "main", "not what this method takes"},
           {"{" + typed + R"(,"params":[")" + kAccount + R"(",{}]})", "main", "not what this method takes"},
           {"{" + typed + R"(,"params":["0x12","{}"]})", "main", "not what this method takes"},
           {"{" + typed + R"(,"params":[")" + kAccount + R"(","{}","x"]})", "main", "not what this method takes"},
           {R"({"method":"personal_sign","params":["0x",")" + kAccount + "\"]}", "desk-2",
            "a signature for no account"},
           {"{" + typed + R"(,"params":[")" + kAccount + R"(",")" + std::string(12000, 'x') + "\"]}", "main",
            "too long to be an ask"},
       }) {
    auto r = ask(c.ask, c.label);
    ASSERT_FALSE(r.ok()) << c.ask;
    EXPECT_EQ(r.error(), c.error) << c.ask;
  }
  // Checked before the ask below, so it speaks for the whole table.
  EXPECT_TRUE(backend().opened_urls().empty());
  // The origin is a parameter of the command, so an unusable one is tested by calling it directly
  // instead of through ask().
  auto no_origin =
      zov_wallet_ask(harness_.app(), *asks_, "not an origin", "main", ask_of(R"({"method":"eth_requestAccounts"})"));
  ASSERT_FALSE(no_origin.ok());
  EXPECT_EQ(no_origin.error(), "no address for the ask");
}

// A failed opening must not leave an ask that no browser will ever answer, or the window would
// poll it until it expired. The earlier ask is not restored, though: its id is given up as soon as
// the new ask takes the slot.
TEST_F(Wallet, ABrowserThatDoesNotOpenLeavesNothingPending) {
  const std::string first = asked(R"({"method":"eth_requestAccounts"})");
  backend().fail(Op::OpenUrl, "no program opens web addresses");
  auto r = ask(R"({"method":"eth_requestAccounts"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the browser did not open (no program opens web addresses)");
  EXPECT_EQ(poll_text(first), "error: replaced") << "the failed ask still took the earlier one's place";
  EXPECT_FALSE(asks_->pending);
}

// There is one slot for all windows, and an ask belongs to the window that made it. A poll with
// the right id from the wrong window gets the same "replaced" as a stale id, so it learns nothing
// about the real state and does not disturb it.
TEST_F(Wallet, TwoAsksInARowTheFirstIsReplacedTheSecondAnswered) {
  const std::string first = asked(R"({"method":"eth_requestAccounts"})");
  const std::string second = asked(R"({"method":"eth_requestAccounts"})", "desk-2");
  EXPECT_EQ(poll_text(first), "error: replaced");
  EXPECT_EQ(poll_text(second, "desk-2"), "null");
  EXPECT_EQ(poll_text(second, "main"), "error: replaced") << "another window's ask";
  // Cancelling someone else's ask reports success and does nothing, so a caller cannot tell it
  // from a real cancel by the result.
  ASSERT_TRUE(zov_wallet_cancel(*asks_, "main", second).ok());
  EXPECT_TRUE(asks_->pending) << "a cancel from another window changes nothing";

  // result stands before chain here, and the poll returns the text in that same order: unlike the
  // ask document, answers are not sorted.
  const std::string accounts = R"({"result":[")" + kAccount + R"("],"chain":"0xa4b1"})";
  deliver(payload({link(first, accounts)}));
  EXPECT_EQ(poll_text(second, "desk-2"), "null") << "an answer for the replaced ask vanishes";
  deliver(payload({link(second, accounts)}));
  EXPECT_EQ(poll_text(second, "desk-2"), accounts);
  // Handing the answer over empties the slot, so a second poll finds no ask with this id.
  EXPECT_EQ(poll_text(second, "desk-2"), "error: replaced") << "taken once";
}

// The age is looked at when a poll comes. 599 s and 600 s are in time and 601 s is not. The poll
// that reports the expiry also clears the slot, which is why the next one says "replaced".
TEST_F(Wallet, AnAskExpiresAfter600SecondsWhenPolled) {
  const std::string id = asked(R"({"method":"eth_requestAccounts"})");
  clock_->advance(599s);
  EXPECT_EQ(poll_text(id), "null");
  clock_->advance(1s);
  EXPECT_EQ(poll_text(id), "null") << "exactly 600 s is still in time";
  clock_->advance(1s);
  EXPECT_EQ(poll_text(id), "error: expired");
  EXPECT_EQ(poll_text(id), "error: replaced");

  // An answer that came late but before the poll saw the expiry is still returned.
  const std::string late = asked(R"({"method":"eth_requestAccounts"})");
  // At 700 s the ask is past its time, but no poll has cleared it, so the delivery still finds it.
  // A poll then looks for an answer before it looks at the age.
  clock_->advance(700s);
  deliver(payload({link(late, R"({"error":{"code":4001,"message":"no"}})")}));
  EXPECT_EQ(poll_text(late), R"({"error":{"code":4001,"message":"no"}})");
}

// An ignored link leaves the ask waiting, so the poll must say "null". This differs from a proper
// link whose r is valid JSON of the wrong shape: that one is taken and becomes the error answer
// kNotOne.
TEST_F(Wallet, AnswerLinksThatAreNotExactlySoAreIgnored) {
  const std::string good_r = R"({"error":{"code":4001,"message":"Declined"}})";
  struct Case {
    const char* why;
    std::function<std::string(const std::string& id)> delivery;
  };
  // Each case is a function of the id, since the id is known only once the ask has been made.
  const std::vector<Case> cases{
      {"an upper-case hex digit in the id",
       [&](const std::string& id) {
         // The id may begin with digits, which have no upper case, so two letters are written over
         // them.
         std::string upper = id;
         upper[0] = 'A';
         upper[1] = 'F';
         return payload({link(upper, good_r)});
       }},
      {"a short id", [&](const std::string& id) { return payload({link(id.substr(1), good_r)}); }},
      {"another host",
       [&](const std::string& id) {
         // Written by hand because link() always produces the proper scheme and host. The host is
         // compared with its case.
         return payload({"zov://WALLET?id=" + id + "&r=" + base::form_urlencode(good_r)});
       }},
      {"a port", [&](const std::string& id) { return payload({"zov://wallet:1?id=" + id + "&r=1"}); }},
      {"another scheme",
       [&](const std::string& id) {
         return payload({"zovx://wallet?id=" + id + "&r=" + base::form_urlencode(good_r)});
       }},
      {"an extra key", [&](const std::string& id) { return payload({link(id, good_r) + "&x=1"}); }},
      {"a repeated key", [&](const std::string& id) { return payload({link(id, good_r) + "&id=" + id}); }},
      {"no r", [&](const std::string& id) { return payload({"zov://wallet?id=" + id}); }},
      {"no query", [&](const std::string&) { return payload({"zov://wallet/path"}); }},
      {"r over 2,000 bytes",
       [&](const std::string& id) {
         // The JSON around the message takes 33 bytes, so 1,968 spaces make 2,001, one over the
         // limit. The limit is on the decoded r: the 2,000-byte one below is taken although its
         // quotes and braces grow when encoded.
         return payload({link(id, R"({"error":{"code":1,"message":")" + std::string(1968, ' ') + "\"}}")});
       }},
      {"a link over 8,000 bytes",
       [&](const std::string& id) { return payload({link(id, good_r) + "#" + std::string(8000, 'x')}); }},
      {"r not JSON", [&](const std::string& id) { return payload({link(id, "{\"error\":")}); }},
      {"r with a duplicate member",
       [&](const std::string& id) { return payload({link(id, R"({"result":"0x","result":"0x"})")}); }},
      {"a payload that is no array", [&](const std::string& id) { return "\"" + link(id, "1") + "\""; }},
      {"a payload with a number in it", [&](const std::string& id) { return "[\"" + link(id, good_r) + "\",5]"; }},
      {"a payload with a text that is no URL",
       [&](const std::string& id) {
         // One bad entry spoils the whole delivery, even when a proper link stands before it.
         return payload({link(id, good_r), "not a url"});
       }},
      {"a payload that is not JSON", [&](const std::string& id) { return "[\"" + link(id, good_r) + "\""; }},
  };
  for (const auto& c : cases) {
    // A fresh ask for each case, so nothing left from the case before can decide the result.
    const std::string id = asked(R"({"method":"eth_requestAccounts"})");
    deliver(c.delivery(id));
    EXPECT_EQ(poll_text(id), "null") << c.why;
  }
  // The same delivery with the link as it should be is taken, so the cases above failed on their flaw.
  const std::string id = asked(R"({"method":"eth_requestAccounts"})");
  // A path is allowed and the two keys may come in either order; here r stands first.
  deliver(payload({"zov://wallet/any/path?r=" + base::form_urlencode(good_r) + "&id=" + id}));
  EXPECT_EQ(poll_text(id), good_r);
  // 33 bytes of frame and 1,967 spaces make exactly 2,000.
  const std::string r_2000 = R"({"error":{"code":1,"message":")" + std::string(1967, ' ') + "\"}}";
  ASSERT_EQ(r_2000.size(), 2000u);
  const std::string id2 = asked(R"({"method":"eth_requestAccounts"})");
  deliver(payload({link(id2, r_2000)}));
  EXPECT_EQ(poll_text(id2), kNotOne) << "an r of 2,000 bytes is taken; its long message makes it the error answer";
}

// Accounts need a result with exactly one address and a chain that passes is_chain_id, and nothing
// else. A signature needs a result of the right length alone. An error needs a code and a message
// of at most 200 characters; it may carry more, such as data, but not a result beside it. The
// shape must also suit the method: a signature does not answer eth_requestAccounts.
TEST(WalletAnswers, TheThreeShapesAreKeptAndAnythingElseIsNotOne) {
  struct Case {
    const char* method;
    std::string r;
    bool kept;
  };
  const std::string account = "[\"" + kAccount + "\"]";
  // A code must be written as a whole number, so 4e3 and -0.0 fail although their values are
  // whole. It may be at most 9223372036854775807, and one more is refused, but there is no such
  // bound below: even a minus with 300 digits is kept. Messages are counted in characters: 100 m,
  // an e with an accent and 99 m are 200 characters but 201 bytes, and pass.
  for (const Case& c : std::vector<Case>{
           {"eth_requestAccounts", R"({"result":)" + account + R"(,"chain":"0xa4b1"})", true},
           {"eth_requestAccounts", R"({"chain":"0xA4B1","result":)" + account + "}", true},
           {"eth_requestAccounts", R"({"result":)" + account + "}", false},
           {"eth_requestAccounts", R"({"result":)" + account + R"(,"chain":"0x0"})", false},
           {"eth_requestAccounts", R"({"result":[")" + kAccount + "\",\"" + kAccount + R"("],"chain":"0x1"})", false},
           {"eth_requestAccounts", R"({"result":)" + account + R"(,"chain":"0x1","x":1})", false},
           {"eth_requestAccounts", R"({"result":")" + kSignature + "\"}", false},
           {"personal_sign", R"({"result":")" + kSignature + "\"}", true},
           {"eth_signTypedData_v4", R"({"result":")" + kSignature + "\"}", true},
           {"personal_sign", R"({"result":")" + kSignature.substr(0, 130) + "\"}", false},
           {"personal_sign", R"({"result":)" + account + R"(,"chain":"0x1"})", false},
           {"personal_sign", R"({"error":{"code":4001,"message":"User rejected"}})", true},
           {"eth_requestAccounts", R"({"error":{"code":-32000,"message":"","data":{"x":1}}})", true},
           {"personal_sign", R"({"error":{"code":-9223372036854775808,"message":"m"}})", true},
           {"personal_sign", R"({"error":{"code":9223372036854775807,"message":"m"}})", true},
           {"personal_sign", R"({"error":{"code":9223372036854775808,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":-9223372036854775809,"message":"m"}})", true},
           {"personal_sign", R"({"error":{"code":-)" + std::string(300, '9') + R"(,"message":"m"}})", true},
           {"personal_sign", R"({"error":{"code":-0,"message":"m"}})", true},
           {"personal_sign", R"({"error":{"code":18446744073709551616,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":-0.0,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":-1e30,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":4001.5,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":4e3,"message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":"4001","message":"m"}})", false},
           {"personal_sign", R"({"error":{"code":4001}})", false},
           {"personal_sign", R"({"error":{"code":1,"message":")" + std::string(200, 'm') + "\"}}", true},
           {"personal_sign",
            R"({"error":{"code":1,"message":")" + std::string(100, 'm') + "\u00e9" + std::string(99, 'm') + "\"}}",
            true},
           {"personal_sign", R"({"error":{"code":1,"message":")" + std::string(201, 'm') + "\"}}", false},
           {"personal_sign", R"({"error":{"code":1,"message":"m"},"result":"0x"})", false},
           {"personal_sign", R"({"error":"declined"})", false},
           {"personal_sign", "[]", false},
           {"personal_sign", "null", false},
           {"personal_sign", "{}", false},
       }) {
    const base::Json r = json(c.r);
    // A kept answer must come back unchanged, so it is compared with its own compact text, member
    // order included.
    EXPECT_EQ(base::to_compact_json(checked_answer(c.method, r)), c.kept ? base::to_compact_json(r) : kNotOne)
        << c.method << " " << c.r;
  }
}

// Once an answer is stored, later ones for the same id are dropped, whether they come in the same
// delivery or a later one. A refused shape counts as an answer too, so a proper signature behind
// it does not replace it.
TEST_F(Wallet, TheFirstAnswerWinsAndTheAskingWindowComesForward) {
  const std::string id = asked(
      R"({"method":"personal_sign","params":["0x00",")" + kAccount + R"("],"account":")" + kAccount + "\"}", "desk-2");
  // Puts desk-2 in the background first; otherwise the checks for a restored and focused window
  // could pass without the delivery doing anything.
  backend().sync([&] {
    (void)harness_.app().window("desk-2")->minimize();
    (void)harness_.app().window("main")->focus();
  });
  const std::string signed_r = R"({"result":")" + kSignature + "\"}";
  const std::string declined = R"({"error":{"code":4001,"message":"no"}})";
  // {"result":1} is valid JSON in a proper link, so it is taken and turned into kNotOne before the
  // second link is looked at.
  deliver(payload({link(id, "{\"result\":1}"), link(id, signed_r)}));
  // Read before the next delivery, so it shows what the first one did to the window.
  auto desk = backend().window("desk-2");
  EXPECT_FALSE(desk->minimized);
  EXPECT_TRUE(desk->focused);
  deliver(payload({link(id, declined)}));
  EXPECT_EQ(poll_text(id, "desk-2"), kNotOne) << "the first link of the delivery won, as the error answer";
  deliver(payload({link(id, signed_r)}));
  EXPECT_EQ(poll_text(id, "desk-2"), "error: replaced") << "after the answer was taken nothing is pending";
}

// Bringing the asking window forward must not undo a hide. The answer is stored all the same and
// waits for the poll.
TEST_F(Wallet, AHiddenWindowIsNotShownByAnAnswer) {
  const std::string id = asked(R"({"method":"eth_requestAccounts"})");
  backend().sync([&] { (void)harness_.app().window("main")->hide(); });
  deliver(payload({link(id, R"({"error":{"code":4001,"message":"no"}})")}));
  EXPECT_FALSE(backend().window("main")->shown);
  EXPECT_EQ(poll_text(id), R"({"error":{"code":4001,"message":"no"}})");
}

TEST_F(Wallet, ACancelClearsOnlyTheCallersPendingAsk) {
  // The result always differs from id but is still 32 lower-case hex digits, so only the
  // comparison of ids can tell them apart.
  const std::string id = asked(R"({"method":"eth_requestAccounts"})");
  // Another id: the same but for its first digit.
  const std::string other = (id[0] == '0' ? "1" : "0") + id.substr(1);
  ASSERT_TRUE(zov_wallet_cancel(*asks_, "main", other).ok());
  EXPECT_EQ(poll_text(id), "null");
  ASSERT_TRUE(zov_wallet_cancel(*asks_, "main", id).ok());
  EXPECT_EQ(poll_text(id), "error: replaced");
  // A block is told that it may not ask, while a desk with an id that does not match simply gets
  // success.
  auto block = zov_wallet_cancel(*asks_, "zov-window-a", id);
  ASSERT_FALSE(block.ok());
  EXPECT_EQ(block.error(), "this window does not ask a wallet");
}

}  // namespace
}  // namespace zov::windows
