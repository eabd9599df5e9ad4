// The games server as the panel and a browser meet it: the start command,
// then raw HTTP requests on loopback with their exact answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "games/commands.hpp"
#include "games/games_state.hpp"
#include "records/json.hpp"
#include "testing/fake_page.hpp"
#include "testing/open_sockets.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends the bytes and reads until the server closes (or the time is up).
std::string send_request(int port, const std::string& bytes, std::chrono::milliseconds within = 5s) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // A marker that equals no expected answer, so a refused connection can't pass for the empty
    // string of one closed unanswered.
    return "<no connection>";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  // One deadline covers the whole exchange, so an answer that trickles in can't extend it read by
  // read.
  auto deadline = std::chrono::steady_clock::now() + within;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    // Waiting in 20 ms slices lets the loop look at the deadline again even when the server stays
    // silent.
    if (::poll(&watch, 1, 20) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both hand back what
    // has arrived so far, so "" means closed without a byte.
    if (got <= 0) {
      ::close(fd);
      return answer;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // The suffix spoils an exact comparison even when the full response came, so each equality check
  // on an answer also proves that the server closed the connection.
  return answer + "<still open>";
}

// The length is passed apart from the body because a HEAD answer announces the size of a body it
// leaves out: a missing file gives 9, for "Not found", with nothing after the blank line.
std::string head_block(const std::string& status, const std::string& type, std::size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
}

// Each test gets its own folder, application and command table. The games are written only when a
// test asks for them, so the start command can also be tried without them.
class GamesServer : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, not in the order written here: folder_ has to
  // stand before base_, and base_ before app_, or the paths would be built from unset members.
  GamesServer() : base_(folder_.path()), app_(commands::AppFolders{{}, {}, base_ / "resources", {}}) {
    app_.states().manage<GamesServerState>();
    GamesServerLimits limits;
    // Short enough that an unfinished request runs out well within the 3 s its test waits.
    limits.request_time = 400ms;
    limits.max_connections = 4;
    register_games_commands(table_, limits);
    app_.set_commands(&table_);
    games_ = base_ / "resources" / "games";
  }

  void write_games() {
    tovrane::testing::write_file(games_ / "catalog.json", catalog_);
    tovrane::testing::write_file(games_ / "index.html", "<h1>games</h1>");
    tovrane::testing::write_file(games_ / "snake" / "index.html", "<p>snake</p>");
    // A folder with files but no index.html, for the case that must answer 404 instead of a
    // listing.
    tovrane::testing::write_file(games_ / "empty" / "readme.txt", "no index");
    tovrane::testing::write_file(games_ / "A.txt", "letter A");
    tovrane::testing::write_file(games_ / "shot.PNG", "png");
    tovrane::testing::write_file(games_ / "old.htm", "htm");
    // Lies beside the games folder, one ".." away from it, as the target for the climbing paths
    // and the link below.
    tovrane::testing::write_file(base_ / "resources" / "secret.txt", "outside");
    // The link's own name is ordinary and inside the root, so only resolving it shows that it
    // leads out.
    fs::create_symlink(base_ / "resources" / "secret.txt", games_ / "link-out");
  }

  int start() {
    auto answer = channel_.call("start_games_server");
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->json : "no answer");
    std::string url = answer->value().as_string();
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  }

  // Names the server's own address and port in Host, so the request passes the host check and the
  // answer depends on target and method alone.
  static std::string get(int port, const std::string& target, const std::string& method = "GET") {
    return send_request(port,
                        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  }

  tovrane::testing::TemporaryFolder folder_;
  fs::path base_;
  commands::Application app_;
  commands::CommandTable table_;
  // Built from app_ and table_, so it must be declared after both. It exists before the
  // constructor body registers the commands.
  tovrane::testing::FakeChannel channel_{app_, table_};
  fs::path games_;
  const std::string catalog_ = R"({"games":[{"id":"snake","title":"Snake","path":"snake/index.html"}]})";
};

TEST_F(GamesServer, StartsOnceAndOnlyWhenTheGamesAreThere) {
  // The refused start comes first on purpose: the later calls use the same state and must succeed,
  // so a failure may not be remembered.
  auto missing = channel_.call("start_games_server");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error(), "Games are not included in this build.");

  write_games();
  // Both calls are posted before either answer is awaited, so they can overlap; equal answers mean
  // the same port, hence one server.
  auto first = channel_.post("start_games_server");
  auto second = channel_.post("start_games_server");
  auto window = channel_.window();
  auto first_answer = window->wait_answer(first);
  auto second_answer = window->wait_answer(second);
  ASSERT_TRUE(first_answer && first_answer->ok && second_answer && second_answer->ok);
  EXPECT_EQ(first_answer->json, second_answer->json);
  EXPECT_EQ(start(), std::stoi(first_answer->value().as_string().substr(17)));
}

TEST_F(GamesServer, NoSocketIsHandedToAStartedProgram) {
  write_games();
  // Counted before the server starts, so the three sockets added later are the listener, the
  // client's end and the accepted end.
  const std::size_t before = tovrane::testing::open_sockets().count;
  const int port = start();
  // A connection held open mid-request keeps its accepted end alive.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::send(client, "GET /", 5, MSG_NOSIGNAL);
  const auto found = tovrane::testing::wait_for_sockets(before + 3);
  EXPECT_GE(found.count, before + 3);
  // The client's end was opened with SOCK_CLOEXEC, so it can't be what fills this list.
  EXPECT_TRUE(found.inherited.empty()) << found.inherited.size() << " sockets lack close-on-exec";
  ::close(client);
}

TEST_F(GamesServer, AnswersGetAndHeadWithTheExactHeaderBlock) {
  write_games();
  int port = start();
  std::string catalog_head = head_block("200 OK", "application/json", catalog_.size());
  EXPECT_EQ(get(port, "/catalog.json"), catalog_head + catalog_);
  EXPECT_EQ(get(port, "/catalog.json", "HEAD"), catalog_head);
  EXPECT_EQ(get(port, "/missing.js", "HEAD"), head_block("404 Not Found", "text/plain", 9));
  EXPECT_EQ(get(port, "/missing.js"), head_block("404 Not Found", "text/plain", 9) + "Not found");
  std::string refused = head_block("405 Method Not Allowed", "text/plain", 18) + "Method not allowed";
  EXPECT_EQ(get(port, "/catalog.json", "POST"), refused);
  // Method names are case-sensitive: "get" is refused just like POST.
  EXPECT_EQ(get(port, "/catalog.json", "get"), refused);
  // Only the method: the target is the games folder itself.
  EXPECT_EQ(send_request(port, "GET\r\n\r\n"), head_block("200 OK", "text/html; charset=utf-8", 14) + "<h1>games</h1>");
}

TEST_F(GamesServer, ResolvesTargetsInsideTheGamesFolderOnly) {
  write_games();
  int port = start();
  struct Case {
    std::string target;
    std::string status;  // "404", or the content type of a 200
    // Empty stands for the catalogue's text in a served case and is not looked at in a 404 case.
    std::string body;
  };
  // Names are judged after decoding: "%41.txt" finds A.txt, and "%2e%2e" is refused like "..". A
  // "." between names drops out, but a leading one is refused. "%4" is cut short, "%zz" is not
  // hex, and "%ff" decodes to a byte that is not UTF-8.
  const Case cases[] = {
      {"/snake/", "text/html; charset=utf-8", "<p>snake</p>"},
      {"/snake", "text/html; charset=utf-8", "<p>snake</p>"},
      {"//snake//index.html", "text/html; charset=utf-8", "<p>snake</p>"},
      {"/snake/./index.html", "text/html; charset=utf-8", "<p>snake</p>"},
      {"/%41.txt", "application/octet-stream", "letter A"},
      {"/catalog.json?v=2#top", "application/json", ""},
      {"/shot.PNG", "application/octet-stream", "png"},
      {"/old.htm", "application/octet-stream", "htm"},
      {"/empty/", "404", ""},
      {"/../secret.txt", "404", ""},
      {"/snake/../../secret.txt", "404", ""},
      {"/%2e%2e/secret.txt", "404", ""},
      {"/snake/%2E%2E/%2E%2E/secret.txt", "404", ""},
      {"/link-out", "404", ""},
      {"/./catalog.json", "404", ""},
      {"/catalog.json%00.png", "404", ""},
      {"/%4", "404", ""},
      {"/%zz", "404", ""},
      {"/%ff", "404", ""},
      {"/C:/Windows/win.ini", "404", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    std::string answer = get(port, test.target);
    if (test.status == "404") {
      // Outside, malformed and absent targets must all give this same answer, so a client can't
      // tell from it whether a file outside the root exists.
      EXPECT_EQ(answer, head_block("404 Not Found", "text/plain", 9) + "Not found");
      continue;
    }
    std::string body = test.body.empty() ? catalog_ : test.body;
    EXPECT_EQ(answer, head_block("200 OK", test.status, body.size()) + body);
  }
}

TEST_F(GamesServer, RefusesForeignHostsAndBoundsEachRequest) {
  write_games();
  int port = start();
  std::string own = std::to_string(port);
  // The header name is in lower case here, so it must be matched without regard to case.
  EXPECT_EQ(send_request(port, "GET /A.txt HTTP/1.1\r\nhost: localhost:" + own + "\r\n\r\n"),
            head_block("200 OK", "application/octet-stream", 8) + "letter A");
  EXPECT_EQ(send_request(port, "GET /A.txt HTTP/1.1\r\nHost: evil.example:" + own + "\r\n\r\n"),
            head_block("403 Forbidden", "text/plain", 9) + "Forbidden");
  // The right address with the wrong port is refused as well; the address alone is not enough.
  EXPECT_EQ(send_request(port, "GET /A.txt HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"),
            head_block("403 Forbidden", "text/plain", 9) + "Forbidden");
  // A refused HEAD still carries no body.
  EXPECT_EQ(send_request(port, "HEAD /A.txt HTTP/1.1\r\nHost: evil.example:" + own + "\r\n\r\n"),
            head_block("403 Forbidden", "text/plain", 9));

  // 8,192 bytes with the blank line at the end is served; one more is not.
  std::string start_line = "GET /A.txt HTTP/1.1\r\nX-Pad: ";
  std::string exact = start_line + std::string(8192 - start_line.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 8192u);
  EXPECT_EQ(send_request(port, exact), head_block("200 OK", "application/octet-stream", 8) + "letter A");
  // One byte over the limit with no blank line: the connection is closed without any status line.
  EXPECT_EQ(send_request(port, std::string(8193, 'x')), "");
  // A client that never finishes its request is dropped unanswered.
  EXPECT_EQ(send_request(port, "GET /A.txt HTTP/1.1\r\n", 3s), "");
  auto answer = get(port, "/A.txt");
  EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(GamesServer, ConnectionsThatSendNothingNeverLockTheGamesOut) {
  write_games();
  int port = start();
  // Twice the limit of connections that never send a byte.
  std::vector<int> idle;
  // The fixture allows 4 connections, so from the fifth on each arrival finds the limit reached
  // unless earlier ones have already timed out.
  for (int count = 0; count < 8; ++count) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // The ninth connection. The idle descriptors are still open on this side, so its place comes
  // from the server dropping silent connections, not from clients leaving.
  EXPECT_EQ(get(port, "/A.txt"), head_block("200 OK", "application/octet-stream", 8) + "letter A");
  for (int fd : idle) ::close(fd);
}

// The games the build ships: a catalogue whose every game page exists.
TEST(ShippedGames, CatalogueListsPagesThatExist) {
  const char* source = std::getenv("TOVRANE_SOURCE_DIR");
  // Must stop the test here, since a path can't be built from a null pointer.
  ASSERT_NE(source, nullptr);
  auto folder = resolve_games_folder(fs::path(source) / "resources");
  ASSERT_TRUE(folder.has_value());
  std::string text = tovrane::testing::read_file(*folder / "catalog.json");
  auto catalog = records::parse(text);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const auto& games = catalog->find("games")->as_array();
  ASSERT_GE(games.size(), 2u);
  for (const auto& game : games) {
    std::string path = game.find("path")->as_string();
    // The root is made canonical because a target's resolved path has to lie inside it; a root
    // reached through a link would not match. Catalogue paths such as "snake/index.html" have no
    // leading slash, so one is added to form a request target.
    EXPECT_TRUE(resolve_game_file(fs::canonical(*folder), "/" + path).has_value()) << path;
    EXPECT_FALSE(game.find("id")->as_string().empty());
  }
}

}  // namespace
}  // namespace tovrane::games
