// The page channel's two guards against an oversize message, each tried in a
// JavaScript engine of its own: the bridge script refuses it before posting,
// and the shell refuses what was posted anyway before converting it.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/message_text.hpp"

namespace {

using platform::shell::max_message_bytes;

struct Context {
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> context{jsc_context_new(), g_object_unref};
  // Runs `script` and returns its value as JSON text.
  std::string json(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context.get(), script.c_str(), -1);
    char* text = jsc_value_to_json(value, 0);
    std::string result = text != nullptr ? text : "undefined";
    g_free(text);
    g_object_unref(value);
    return result;
  }
  JSCValue* value(const std::string& script) { return jsc_context_evaluate(context.get(), script.c_str(), -1); }
};

TEST(BridgeScript, RefusesAMessageOverTheCapBeforePostingIt) {
  Context page;
  // The channel WebKit gives the page, recording the length of what is posted.
  page.json(R"(globalThis.window = globalThis; globalThis.posted = [];
      globalThis.webkit = {messageHandlers: {core: {postMessage(m) {
        posted.push(m.length); return Promise.resolve('{"ok":null}'); }}}};)");
  page.json(platform::shell::bridge_script("k"));
  const std::string cap = std::to_string(max_message_bytes);
  page.json("globalThis.overhead = JSON.stringify({key: 'k', cmd: 'copy_note', args: {text: ''}}).length;"
            "globalThis.outcome = {};"
            "globalThis.send = (name, units, unit) => window.core.invoke('copy_note', {text: unit.repeat(units)})"
            "  .then(() => 'answered', (e) => e).then((r) => { outcome[name] = r; });");
  struct Row {
    const char* name;
    std::string units;  // of the note text
    const char* unit;
    bool posted;
  } rows[] = {
      {"at the cap", cap + " - overhead", "x", true},
      {"one over", cap + " - overhead + 1", "x", false},
      {"far over", "16 * " + cap, "x", false},
      // Under the cap in units, over it in bytes: the shell's to refuse.
      {"wide", cap + " / 2", "\u00e9", true},
  };
  for (const Row& row : rows)
    page.json("send('" + std::string(row.name) + "', " + row.units + ", '" + row.unit + "');");
  auto outcome = base::Json::parse(page.json("outcome"));
  auto posted = base::Json::parse(page.json("posted"));
  for (const Row& row : rows) {
    EXPECT_EQ(outcome[row.name], row.posted ? "answered" : std::string(platform::shell::oversize_message)) << row.name;
  }
  EXPECT_EQ(posted.size(), 2u) << posted;
  for (const auto& length : posted) EXPECT_LE(length.get<std::size_t>(), max_message_bytes);
}

int conversions = 0;
char* counted(JSCValue* value) {
  ++conversions;
  return jsc_value_to_string(value);
}

TEST(MessageText, AStringOverTheCapIsRefusedUnconverted) {
  Context core;
  const std::string cap = std::to_string(max_message_bytes);
  struct Row {
    std::string value;
    std::string_view refused;  // empty: converted
  } rows[] = {
      {"'x'.repeat(" + cap + ")", ""},
      {"'x'.repeat(" + cap + " + 1)", platform::shell::oversize_message},
      {"'x'.repeat(64 * 1024 * 1024)", platform::shell::oversize_message},
      {"'\\u{1F600}'.repeat(" + cap + " / 2 + 1)", platform::shell::oversize_message},
      {"42", platform::shell::malformed_message},
      {"({length: 1})", platform::shell::malformed_message},
  };
  for (const Row& row : rows) {
    conversions = 0;
    JSCValue* value = core.value(row.value);
    auto text = platform::shell::message_text(value, counted);
    g_object_unref(value);
    if (row.refused.empty()) {
      ASSERT_TRUE(text) << row.value;
      EXPECT_EQ(std::string_view(text->get()).size(), max_message_bytes) << row.value;
      EXPECT_EQ(conversions, 1) << row.value;
    } else {
      ASSERT_FALSE(text) << row.value;
      EXPECT_EQ(text.error(), row.refused) << row.value;
      EXPECT_EQ(conversions, 0) << row.value;
    }
  }
}

// Under the cap in units but over it in bytes: converted, and refused by the
// byte count before it is parsed.
TEST(MessageText, AShortStringOfWideCharactersIsRefusedByItsBytes) {
  Context core;
  JSCValue* value = core.value("'\\u00e9'.repeat(" + std::to_string(max_message_bytes) + " / 2 + 1)");
  auto text = platform::shell::message_text(value);
  g_object_unref(value);
  ASSERT_TRUE(text);
  auto parsed = platform::shell::parse_invocation(text->get(), "k");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), platform::shell::oversize_message);
}

}  // namespace
