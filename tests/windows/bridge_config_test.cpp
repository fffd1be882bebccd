/*
 * Pins down the exact text handed to the page's bridge script: the JSON made from a window kind
 * and the shell, and the call that appends this JSON to the script source. Expected values are
 * whole strings, so a change in member order or spacing fails a case.
 */
#include "windows/bridge_config.h"

#include <gtest/gtest.h>

#include "shell_app.h"
#include "windows/bridge_source.h"

namespace zov::windows {
namespace {

TEST(BridgeConfig, IsCompactJsonInMemberOrderForEachKind) {
  // The cases hold references to these two shells, so both must outlive the table.
  auto vault_on = test::make_shell(std::nullopt, true);
  auto vault_off = test::make_shell(std::nullopt, false);
  const std::string platform(kPlatform);
  struct Case {
    const Shell& shell;
    WindowKind kind;
    std::string json;
  } cases[] = {
      {*vault_on, MainKind{},
       R"({"v":1,"origin":"https://desk.test","role":"desk","first":true,"block":null,"vault":true,"version":"0.2.0","platform":")" +
           platform + R"("})"},
      {*vault_on, DeskKind{2},
       R"({"v":1,"origin":"https://desk.test","role":"desk","first":false,"block":null,"vault":true,"version":"0.2.0","platform":")" +
           platform + R"("})"},
      {*vault_off, MainKind{},
       R"({"v":1,"origin":"https://desk.test","role":"desk","first":true,"block":null,"vault":false,"version":"0.2.0","platform":")" +
           platform + R"("})"},
      {*vault_on, BlockKind{"a1"},
       R"({"v":1,"origin":"https://desk.test","role":"block","first":false,"block":"a1","vault":false,"version":"0.2.0","platform":")" +
           platform + R"("})"},
  };
  // Two rules show across the table: first is true for the main window alone, and a block gets
  // vault false even from the shell that has the vault on.
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_config_json(bridge_config_for(c.shell, c.kind, "0.2.0")), c.json) << label_of(c.kind);
  }
}

TEST(BridgeConfig, TellsThePageTheSystemItRunsOn) {
#if defined(__linux__)
  EXPECT_EQ(kPlatform, "linux");
#endif
}

// In the first case the last newline goes, then the semicolon, and the newline before the
// semicolon stays. The second case loses both semicolons, and the third shows that the wide space
// U+3000 counts as white space.
TEST(BridgeCall, TrimsWhiteSpaceThenSemicolonsBeforeTheCall) {
  BridgeConfig config{"https://desk.test", "desk", true, std::nullopt, false};
  const std::string json = bridge_config_json(config);
  struct Case {
    std::string source;
    std::string head;
  } cases[] = {
      {"(function () {\n})\n;\n", "(function () {\n})\n"},
      {"(function () {});;", "(function () {})"},
      {"(function () {})\u3000 \t\n", "(function () {})"},
      {"(function () {}); ;", "(function () {}); "},  // white space is trimmed only before the semicolons
      {"(function () {})", "(function () {})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_call(c.source, config), c.head + "(" + json + ", window);") << c.source;
  }
}

TEST(BridgeCall, TheEmbeddedBridgeIsCalledRightAfterItsClosingParenthesis) {
  ASSERT_FALSE(bridge_source.empty());
  BridgeConfig config{"https://desk.test", "block", false, std::string("b"), false};
  const std::string script = bridge_call(bridge_source, config);
  const std::string tail = "(" + bridge_config_json(config) + ", window);";
  // Must hold before the subtraction below, which would wrap round if the script were shorter than
  // the tail.
  ASSERT_TRUE(script.ends_with(tail));
  const std::string head = script.substr(0, script.size() - tail.size());
  EXPECT_TRUE(head.ends_with("})")) << head.substr(head.size() - 10);
}

}  // namespace
}  // namespace zov::windows
