// The assembled back end as the interface meets it: states in their fixed
// order and the dispatcher's own command bodies.
#include <gtest/gtest.h>

#include <regex>
#include <typeindex>

#include "app/frame_states.hpp"
#include "app/startup.hpp"
#include "assistant/local_ai_state.hpp"
#include "commands/command_contract.hpp"
#include "games/games_state.hpp"
#include "lan/lan_state.hpp"
#include "search/search_state.hpp"
#include "terminal/terminal_state.hpp"
#include "testing/fake_page.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::app {
namespace {

TEST(Startup, RegistersTheManagedStatesInTheirFixedOrder) {
  // Default folders, all paths empty, are enough here: only the states' registration is looked at.
  auto backend = build_backend({});
  const std::type_index expected[] = {
      typeid(RendererHealth),
      typeid(terminal::TerminalMap),
      typeid(LaunchAuthState),
      typeid(PendingDesktopAuthUrl),
      typeid(OpenWithState),
      typeid(workspace::WatcherState),
      typeid(search::SearchState),
      typeid(search::WorkspaceSearchState),
      typeid(games::GamesServerState),
      typeid(assistant::LocalAiCancelState),
      typeid(lan::LanShareState),
      typeid(lan::LanCollabState),
      typeid(workspace::WorkspaceState),
  };
  const auto& states = backend->app.states();
  // Checked first and fatally: an extra state fails the test, and a missing one cannot send
  // type_at past the end.
  ASSERT_EQ(states.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(states.type_at(i), expected[i]) << i;
  // The launch state begins with its show flag on, before any command has run.
  EXPECT_TRUE(states.find<LaunchAuthState>()->show.load());
}

TEST(Startup, DispatcherOwnBodies) {
  auto backend = build_backend({});
  testing::FakeChannel channel(backend->app, backend->table);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // Null when only success or failure is checked, as for the greeting, whose text is examined
    // after the loop.
    const char* answer;
  };
  // Names are matched exactly, so a capital letter or a trailing space makes an unknown command,
  // and the message repeats the name as sent, hence the two spaces after "greet". Values are not
  // converted either: the string "true" is not a boolean. app_release_target answers linux
  // although the argument says windows.
  const Case cases[] = {
      {"greet", R"({"name":"Ada"})", true, nullptr},
      {"greet", R"({})", false, "invalid args `name` for command `greet`: command greet missing required key name"},
      {"Greet", R"({"name":"Ada"})", false, "command Greet not found"},
      {"greet ", R"({"name":"Ada"})", false, "command greet  not found"},
      {"app_release_target", R"({"target":"windows"})", true, R"({"target":"linux","arch":"x86_64"})"},
      {"set_vibe_titlebar_mode", R"({"enabled":true})", true, "null"},
      {"set_vibe_titlebar_mode", R"({"enabled":false})", true, "null"},
      {"set_vibe_titlebar_mode", R"({})", false,
       "invalid args `enabled` for command `set_vibe_titlebar_mode`: command set_vibe_titlebar_mode missing required "
       "key enabled"},
      {"set_vibe_titlebar_mode", R"({"enabled":"true"})", false,
       "invalid args `enabled` for command `set_vibe_titlebar_mode`: invalid type: string \"true\", expected a "
       "boolean"},
      {"get_vibe_titlebar_geometry", R"({})", true, "null"},
      {"set_native_clean_exit", R"({"clean":"yes"})", false,
       "invalid args `clean` for command `set_native_clean_exit`: invalid type: string \"yes\", expected a boolean"},
      {"set_native_clean_exit", R"({"clean":true})", true, "null"},
      {"set_native_clean_exit", R"({"clean":false})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = channel.call(c.command, c.args);
    // Fatal, because the lines after it dereference the answer.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    if (c.answer) {
      EXPECT_EQ(c.ok ? answer->json : answer->error(), c.answer);
    }
  }
  auto greeting = channel.call("greet", R"({"name":"Ada Lovelace"})");
  EXPECT_NE(greeting->value().as_string().find("Ada Lovelace"), std::string::npos);
}

// A value the argument type accepts, so binding gets past it.
records::Value sample_of(const records::Value& type, const records::Value& catalog) {
  // Walks the contract's type description and builds the smallest value that fits: empty for
  // arrays and maps, null for optionals, the first alternative for a union. Since arrays, maps and
  // optionals do not look at their inner type, a record that refers to itself through one of them
  // still ends.
  const std::string& kind = type.find("type")->as_string();
  if (kind == "string") return "x";
  if (kind == "boolean") return false;
  if (kind == "integer" || kind == "number") return 0;
  if (kind == "optional" || kind == "any") return nullptr;
  if (kind == "array") return records::Array{};
  if (kind == "map") return records::Object{};
  if (kind == "union") return sample_of(type.find("of")->as_array().front(), catalog);
  if (kind == "tuple") {
    records::Array items;
    for (const auto& item : type.find("of")->as_array()) items.push_back(sample_of(item, catalog));
    return items;
  }
  // A record type gives only its name here; its fields come from the catalog, and every one is
  // filled, optional ones with null.
  records::Object fields;
  for (const auto& field : catalog.find(type.find("name")->as_string())->find("fields")->as_array())
    fields.push_back(field.find("key")->as_string(), sample_of(*field.find("type"), catalog));
  return fields;
}

// Every argument that names a file, in every command, refuses a NUL byte
// before the body runs (the rename checks first thing in its body): the
// system would otherwise act on the name cut short at the NUL
// ("/etc/passwd\0.png" reading /etc/passwd). A path of another JSON type is
// refused as the string it should be.
TEST(Startup, PathArgumentsWithNulAreRefusedWhileBinding) {
  auto backend = build_backend({});
  testing::FakeChannel channel(backend->app, backend->table);
  // The commands are read from the contract generated from the live table, so a newly registered
  // command is covered without a change here.
  auto manifest = records::parse(commands::write_contract(backend->table).value()).value();
  const records::Value& catalog = *manifest.find("records");
  // The whole key must match, and case counts: "path", "cwd" and "filePath" do, "filepath" and
  // "pathology" do not.
  const std::regex path_key("path|paths|root|cwd|source|target|.*Path|.*Paths");
  // The length is given because a plain literal would stop at the NUL: 11 characters, the NUL and
  // 4 more make 16.
  const std::string cut = std::string("/etc/passwd\0.png", 16);
  int checked = 0;
  for (const auto& command : manifest.find("commands")->as_array()) {
    const std::string& name = command.find("name")->as_string();
    // Collects valid samples of the parameters already passed. Later parameters are left out of
    // each call, so the expected message also shows that the path is refused before a missing
    // later argument is reported.
    records::Object args;
    for (const auto& parameter : command.find("args")->as_array()) {
      const std::string& key = parameter.find("key")->as_string();
      const records::Value* type = parameter.find("type");
      // One key matches the pattern but is left out by name: `source` of validate_python_syntax is
      // not held to the path rule.
      if (std::regex_match(key, path_key) && !(name == "validate_python_syntax" && key == "source")) {
        // Looks through one optional layer, so an optional path is tested with a real value, not
        // with null.
        const records::Value* inner = type->find("type")->as_string() == "optional" ? type->find("of") : type;
        records::Object with_path = args;
        // An argument that takes a list gets the bad path as its single element.
        with_path.push_back(key, inner->find("type")->as_string() == "array" ? records::Value(records::Array{cut})
                                                                             : records::Value(cut));
        SCOPED_TRACE(name + " " + key);
        auto answer = channel.call(name, records::to_json(with_path));
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        // The rename answers in its own words (its own test covers them).
        if (name != "rename_item") {
          EXPECT_EQ(answer->error(), "invalid args `" + key + "` for command `" + name +
                                         "`: invalid value: path contains a NUL character");
        }
        // A path of the wrong JSON type names the type a path is sent as.
        records::Object with_number = args;
        with_number.push_back(
            key, inner->find("type")->as_string() == "array" ? records::Value(records::Array{7}) : records::Value(7));
        // This check has no exception for rename_item: its wrong JSON type is refused while
        // binding, like the others.
        auto mistyped = channel.call(name, records::to_json(with_number));
        ASSERT_TRUE(mistyped.has_value());
        EXPECT_EQ(mistyped->error(), "invalid args `" + key + "` for command `" + name +
                                         "`: invalid type: integer `7`, expected a string");
        ++checked;
      }
      // Added after the tests of this parameter, so the next one is tried with a harmless value in
      // this place.
      args.push_back(key, sample_of(*type, catalog));
    }
  }
  // Guards against an empty success: if the key pattern or the contract's shape changed and
  // nothing matched, the loop alone would pass.
  EXPECT_GE(checked, 30);

  // A path inside a record argument is refused the same way.
  auto replaced =
      channel.call("replace_in_workspace",
                   R"({"query":"a","replacement":"b","options":{},"targets":[{"path":"/etc/passwd\u0000.png"}]})");
  ASSERT_TRUE(replaced.has_value());
  // The message names the outer argument `targets`, not the `path` field inside it. The request
  // spells the NUL as a JSON escape, which the raw string leaves for the parser to decode.
  EXPECT_EQ(replaced->error(),
            "invalid args `targets` for command `replace_in_workspace`: invalid value: path contains a NUL character");
}

}  // namespace
}  // namespace tovrane::app
