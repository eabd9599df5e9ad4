// The assembled back end as the interface meets it: states in their fixed
// order and the dispatcher's own command bodies.
#include <gtest/gtest.h>

#include <typeindex>

#include "app/frame_states.hpp"
#include "app/startup.hpp"
#include "assistant/local_ai_state.hpp"
#include "games/games_state.hpp"
#include "lan/lan_state.hpp"
#include "search/search_state.hpp"
#include "terminal/terminal_state.hpp"
#include "testing/fake_page.hpp"
#include "workspace/workspace_state.hpp"

namespace tovrane::app {
namespace {

TEST(Startup, RegistersTheManagedStatesInTheirFixedOrder) {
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
  ASSERT_EQ(states.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(states.type_at(i), expected[i]) << i;
  EXPECT_TRUE(states.find<LaunchAuthState>()->show.load());
}

TEST(Startup, DispatcherOwnBodies) {
  auto backend = build_backend({});
  testing::FakeChannel channel(backend->app, backend->table);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* answer;
  };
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
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    if (c.answer) {
      EXPECT_EQ(c.ok ? answer->json : answer->error(), c.answer);
    }
  }
  auto greeting = channel.call("greet", R"({"name":"Ada Lovelace"})");
  EXPECT_NE(greeting->value().as_string().find("Ada Lovelace"), std::string::npos);
}

}  // namespace
}  // namespace tovrane::app
