// The local-model proxy as the page calls it, against scripted servers on
// the loopback interface: chunks in order, UTF-8 across chunk boundaries,
// HTTP errors, cancellation, time limits and refused headers.
#include "assistant/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/fake_model_server.hpp"
#include "assistant/local_ai_state.hpp"
#include "records/json.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_page.hpp"
#include "testing/open_sockets.hpp"

namespace tovrane::assistant {
namespace {

using namespace std::chrono_literals;
using records::Value;
using testing::FakeModelServer;
using testing::ReceivedRequest;
using testing::ScriptedConnection;

// Runs the proxy's commands through a fake page and checks the events that come back. A test
// scripts a FakeModelServer, calls start, which expects the immediate null answer, and then reads
// the stream's events with chunks_of, which waits for the final one. The fixture joins the cancel
// state, the command table and one listening window before a test body runs. Server scripts run on
// the server's threads, and two of them wait on the window's events to keep pieces apart. Streams
// are told apart by request id, since the window holds the events of them all.
struct Chunk {
  std::string data;
  bool done = false;
  std::optional<std::string> error;
  bool operator==(const Chunk&) const = default;
};

// Lets a failed comparison print its chunks. The data goes through to_json, so line breaks and
// quotes show up escaped.
std::ostream& operator<<(std::ostream& out, const Chunk& chunk) {
  return out << "{" << records::to_json(Value(chunk.data)) << ", done " << chunk.done << ", error "
             << (chunk.error ? *chunk.error : "null") << "}";
}

// The wiring a page would have: commands are called through channel_ and their events are read
// back from window_.
class LocalAiProxy : public ::testing::Test {
 protected:
  explicit LocalAiProxy(LocalAiStreamLimits limits = fast_limits()) {
    cancel_state_ = app_.states().manage<LocalAiCancelState>().get();
    register_assistant_commands(table_, limits);
    app_.set_commands(&table_);
    window_ = channel_.window("main");
    // Subscribed here, before a test body can start a stream, so that no test has to do it.
    window_->listeners().add("local-ai-stream", std::nullopt, 1);
  }

  // Short enough to run out within a test, yet well above the 20 to 100 ms gaps of the scripts
  // that must not time out. Expected texts depend on these numbers: the timeout errors quote 400
  // ms, and the flood test expects 1024 body bytes.
  static LocalAiStreamLimits fast_limits() {
    LocalAiStreamLimits limits;
    limits.connect = 2s;
    limits.response_wait = 400ms;
    limits.silence = 400ms;
    limits.cancel_poll = 20ms;
    limits.error_body_bytes = 1024;
    return limits;
  }

  // The id and URL are escaped as JSON strings, but extra is pasted in raw after the body. It must
  // therefore be empty or begin with a comma, as in ,"headers":{"n":"v"}.
  static std::string stream_args(const std::string& id, const std::string& url, const std::string& extra = "") {
    return "{\"requestId\":" + records::to_json(Value(id)) + ",\"url\":" + records::to_json(Value(url)) +
           ",\"body\":{\"model\":\"m\",\"stream\":true}" + extra + "}";
  }

  // Succeeds even for a stream that is bound to fail, because the command answers before the
  // transfer is done. A failed ASSERT here leaves this helper but not the calling test.
  void start(const std::string& id, const std::string& url, const std::string& extra = "") {
    auto answer = channel_.call("stream_local_ai", stream_args(id, url, extra));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "no answer");
    EXPECT_EQ(answer->json, "null");
  }

  // The events of one request, up to and including its final one.
  std::vector<Chunk> chunks_of(const std::string& id, std::chrono::milliseconds within = 10s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // Built afresh on each round from all the events the window holds, so nothing carries over
      // from the round before.
      std::vector<Chunk> chunks;
      bool finished = false;
      for (const auto& event : window_->events("local-ai-stream")) {
        const auto& payload = event.as_object().find("payload")->as_object();
        // Streams may run side by side, as in the time limit test, and their events share one
        // list.
        if (payload.find("requestId")->as_string() != id) continue;
        Chunk chunk{payload.find("data")->as_string(), payload.find("done")->as_bool(), std::nullopt};
        if (!payload.find("error")->is_null()) chunk.error = payload.find("error")->as_string();
        // The loop goes on past the final event, so an event already recorded after it lands in
        // the result too and spoils the comparison.
        finished = finished || chunk.done;
        chunks.push_back(std::move(chunk));
      }
      // On a timeout the partial list is returned, and the caller's comparison then shows what did
      // arrive.
      if (finished || std::chrono::steady_clock::now() > deadline) return chunks;
      // Waits for one event more than there are now, of whichever stream. The 50 ms cap brings the
      // loop back to the deadline, and also covers an event that slipped in between the scan above
      // and this count.
      window_->wait_events("local-ai-stream", window_->events("local-ai-stream").size() + 1, 50ms);
    }
  }

  commands::Application app_;
  commands::CommandTable table_;
  // Declared after app_ and table_ because members are built in declaration order and this one is
  // built from both.
  tovrane::testing::FakeChannel channel_{app_, table_};
  std::shared_ptr<tovrane::testing::FakeWindow> window_;
  LocalAiCancelState* cancel_state_ = nullptr;
};

Chunk text(std::string data) { return Chunk{std::move(data), false, std::nullopt}; }
// Without an argument this is the clean end, which a cancelled stream gives as well.
Chunk final_event(std::optional<std::string> error = std::nullopt) { return Chunk{"", true, std::move(error)}; }

// A script that sends the head and then the parts, with a pause before each part, the first
// included. The pause makes it likely that the client reads the parts separately. An empty list
// sends the head alone. The parts are captured by value because the script outlives this call.
FakeModelServer::Script pieces(std::vector<std::string> parts, std::chrono::milliseconds gap = 40ms) {
  return [parts, gap](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    for (const auto& part : parts) {
      connection.pause(gap);
      if (!connection.send(part)) return;
    }
  };
}

TEST_F(LocalAiProxy, ForwardsEachChunkInOrderAndSendsTheRequestAsGiven) {
  // Each piece goes once the one before has reached the page, so a busy
  // machine cannot join two pieces in one read.
  const std::vector<std::string> parts{"data: {\"a\":1}\n\n", "data: {\"b\":2}\n\n", "data: [DONE]\n\n"};
  FakeModelServer server([this, parts](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    for (std::size_t sent = 0; sent < parts.size(); ++sent) {
      if (!connection.send(parts[sent])) return;
      window_->wait_events("local-ai-stream", sent + 1, 10s);
    }
  });
  // The page's own content type differs in case and value from the one the proxy sends. The checks
  // below expect it to be replaced, not sent twice.
  start("r1", server.url(), ",\"headers\":{\"content-TYPE\":\"text/plain\",\"Authorization\":\"Bearer k\"}");
  EXPECT_EQ(chunks_of("r1"), (std::vector<Chunk>{text("data: {\"a\":1}\n\n"), text("data: {\"b\":2}\n\n"),
                                                 text("data: [DONE]\n\n"), final_event()}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0].head;
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(head.rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u) << head;
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first and the last match being at one position means a single content-type line. Both
  // would also agree if there were none, which the next check rules out.
  EXPECT_EQ(lower.find("content-type:"), lower.rfind("content-type:")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/json"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAuthorization: Bearer k"), std::string::npos) << head;
  EXPECT_EQ(requests[0].body, "{\"model\":\"m\",\"stream\":true}");
  // Can be checked without waiting: the stream forgets its id before it emits the final event.
  EXPECT_EQ(cancel_state_->size(), 0u);
}

// A character cut by a chunk boundary is held back until its last byte arrives. In the first case
// "a" goes out at once while E2 waits, and 82 AC then completes the euro sign, which is sent
// together with " b".
TEST_F(LocalAiProxy, JoinsCharactersSplitAcrossChunksAndReportsBadBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    // The events of the request the page has once each part is read.
    std::vector<std::size_t> events_after;
    // In the bad byte case, index 2 counts from the start of the chunk "ok\xFF" and not from the
    // start of the stream, where the byte would be number 7.
    std::vector<Chunk> expected;
  };
  const Case cases[] = {
      {"split euro", {"a\xE2", "\x82\xAC b"}, {1, 2}, {text("a"), text("\xE2\x82\xAC b"), final_event()}},
      {"first bytes alone give no event", {"\xE2\x82", "\xAC"}, {0, 1}, {text("\xE2\x82\xAC"), final_event()}},
      {"a bad byte mid-chunk sends no text of that chunk, nor after it",
       {"fine ", "ok\xFFrest", "never"},
       {1, 2, 2},
       {text("fine "),
        final_event("Invalid UTF-8 in local AI stream: invalid utf-8 sequence of 1 bytes from index 2")}},
      {"ends inside a character",
       {"x", "\xE2\x82"},
       {1, 1},
       {text("x"), final_event("Truncated UTF-8 in local AI stream")}},
  };
  int index = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh id per case, because the window still holds the events of the cases before.
    std::string id = "utf-" + std::to_string(index++);
    // Each part goes once the page has what the parts before it give, so a
    // busy machine cannot join two parts in one read.
    FakeModelServer server([this, &test, id](const ReceivedRequest&, ScriptedConnection& connection) {
      connection.send_head();
      for (std::size_t part = 0; part < test.parts.size(); ++part) {
        if (!connection.send(test.parts[part])) return;
        // A limit of 0 ms makes chunks_of look at what is there rather than wait for a final
        // event. In the last case the count stays at 1 after the second part, since the incomplete
        // character is reported when the connection closes.
        window_->wait_until([&] { return chunks_of(id, 0ms).size() >= test.events_after[part]; }, 10s);
      }
    });
    start(id, server.url());
    EXPECT_EQ(chunks_of(id), test.expected);
  }
}

// The reason phrase in the error follows from the status number: the server says "Oops" and the
// page reads "Internal Server Error". A body of nothing but white space counts as empty, so the
// colon is left out too.
TEST_F(LocalAiProxy, HttpErrorsCarryTheStatusAndTheTrimmedBody) {
  struct Case {
    int status;
    const char* reason;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {404, "Not Found", "  model not loaded \n", "Local AI stream failed with HTTP 404 Not Found: model not loaded"},
      {500, "Oops", " \n\t", "Local AI stream failed with HTTP 500 Internal Server Error"},
      {429, "Too Many", "", "Local AI stream failed with HTTP 429 Too Many Requests"},
      {599, "Odd", "x", "Local AI stream failed with HTTP 599 <unknown status code>: x"},

  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.status);
    FakeModelServer server([&](const ReceivedRequest&, ScriptedConnection& connection) {
      connection.send("HTTP/1.1 " + std::to_string(test.status) + " " + test.reason + "\r\nContent-Length: " +
                      std::to_string(test.body.size()) + "\r\nConnection: close\r\n\r\n" + test.body);
    });
    std::string id = "http-" + std::to_string(test.status);
    start(id, server.url());
    EXPECT_EQ(chunks_of(id), std::vector<Chunk>({final_event(test.error)}));
  }
}

TEST_F(LocalAiProxy, AnErrorBodyIsReadOnlyToItsLimit) {
  // The server would go on for 64 MiB; the stream ends at the limit.
  FakeModelServer server([&](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head(500, "Internal Server Error");
    const std::string block(64 * 1024, 'e');
    // 1024 blocks of 64 KiB make the 64 MiB. The client hanging up makes send fail, which ends the
    // script early.
    for (int count = 0; count < 1024; ++count)
      if (!connection.send(block)) return;
  });
  start("flood", server.url());
  EXPECT_EQ(chunks_of("flood"),
            std::vector<Chunk>({final_event("Local AI stream failed with HTTP 500 Internal Server Error: " +
                                            std::string(1024, 'e'))}));
}

TEST_F(LocalAiProxy, RedirectsKeepKeysAndPromptsWithTheirHost) {
  // "localhost" and "127.0.0.1" are different hosts to a redirect.
  FakeModelServer target(pieces({"data: ok\n\n"}));
  // The same server and port under its other name, so a followed redirect really arrives and can
  // be inspected.
  const std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/v1/chat/completions";
  auto redirecting = [](int status, std::string location) {
    return [status, location](const ReceivedRequest&, ScriptedConnection& connection) {
      connection.send("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
  };
  // Three headers that carry keys and one harmless one, which shows that the redirect drops the
  // keys and not the whole set.
  const std::string keys =
      R"(,"headers":{"X-Api-Key":"k1","Api-Key":"k2","Authorization":"Bearer k3","Accept":"text/event-stream"})";
  auto lower_head = [](const ReceivedRequest& request) {
    std::string lower = request.head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  };

  // 302 to another host: followed as a GET without the prompt or the keys.
  FakeModelServer moved(redirecting(302, elsewhere));
  start("moved", moved.url(), keys);
  EXPECT_EQ(chunks_of("moved"), (std::vector<Chunk>{text("data: ok\n\n"), final_event()}));
  ASSERT_EQ(target.requests().size(), 1u);
  const std::string head = lower_head(target.requests()[0]);
  EXPECT_TRUE(head.starts_with("get ")) << head;
  // Also finds "x-api-key", so one search covers both names.
  EXPECT_EQ(head.find("api-key"), std::string::npos) << head;
  EXPECT_EQ(head.find("authorization"), std::string::npos) << head;
  EXPECT_NE(head.find("accept: text/event-stream"), std::string::npos) << head;
  EXPECT_TRUE(target.requests()[0].body.empty());

  // 307 to another host would send the prompt there again: not followed.
  FakeModelServer kept(redirecting(307, elsewhere));
  start("kept", kept.url(), keys);
  auto refused = chunks_of("kept");
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_TRUE(refused[0].error);
  EXPECT_TRUE(refused[0].error->starts_with("Local AI stream failed with HTTP 307 Temporary Redirect"))
      << *refused[0].error;
  // Still the one request from the 302 case, so the 307 never reached the target.
  EXPECT_EQ(target.requests().size(), 1u);

  // 307 on the same host: the prompt and the keys go along.
  FakeModelServer same_host([&](const ReceivedRequest& request, ScriptedConnection& connection) {
    // One script plays both ends: the first path answers with a relative Location, which keeps
    // host and port, and the request for /v2 gets the stream.
    if (request.head.starts_with("POST /v1/"))
      redirecting(307, "/v2")(request, connection);
    else
      pieces({"data: ok\n\n"})(request, connection);
  });
  start("same", same_host.url(), keys);
  EXPECT_EQ(chunks_of("same"), (std::vector<Chunk>{text("data: ok\n\n"), final_event()}));
  ASSERT_EQ(same_host.requests().size(), 2u);
  const std::string again = lower_head(same_host.requests()[1]);
  EXPECT_TRUE(again.starts_with("post /v2 ")) << again;
  EXPECT_NE(again.find("x-api-key: k1"), std::string::npos) << again;
  EXPECT_EQ(same_host.requests()[1].body, "{\"model\":\"m\",\"stream\":true}");
}

// The check runs inside the server's script, in the same process and while the connection is open,
// so the client's descriptor is among those listed.
TEST_F(LocalAiProxy, AStreamsConnectionIsNotHandedToAStartedProgram) {
  // The stream's TCP connection, whichever end; libcurl's own wake-up pair
  // is its business.
  std::atomic<bool> looked{false};
  std::vector<int> inherited;
  FakeModelServer server([&](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    for (int descriptor : tovrane::testing::open_sockets().inherited) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
          address.ss_family == AF_INET)
        inherited.push_back(descriptor);
    }
    // Set after the list is filled and before the data goes out. Once the stream has ended, the
    // test can read the list without a lock.
    looked = true;
    connection.send("data: x\n\n");
  });
  start("held", server.url());
  EXPECT_EQ(chunks_of("held"), (std::vector<Chunk>{text("data: x\n\n"), final_event()}));
  ASSERT_TRUE(looked);
  EXPECT_TRUE(inherited.empty()) << inherited.size() << " connections lack close-on-exec";
}

// A cancel may come before its stream. The id then waits in the cancel set, the stream finds it
// there and ends cleanly without connecting, and the id is removed.
TEST_F(LocalAiProxy, CancelBeforeStartSendsNothing) {
  FakeModelServer server(pieces({"never"}));
  auto cancelled = channel_.call("cancel_local_ai_stream", "{\"requestId\":\"early\"}");
  ASSERT_TRUE(cancelled && cancelled->ok);
  start("early", server.url());
  EXPECT_EQ(chunks_of("early"), std::vector<Chunk>({final_event()}));
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(cancel_state_->size(), 0u);
}

TEST_F(LocalAiProxy, CancelDuringAStreamStopsItAndClosesTheConnection) {
  std::atomic<bool> client_closed{false};
  FakeModelServer server([&](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    // Up to 400 ticks about 20 ms apart, some 8 s if nothing stops it. wait_client_close serves as
    // the pause between ticks.
    for (int i = 0; i < 400; ++i) {
      if (!connection.send("data: tick\n\n")) break;
      if (connection.wait_client_close(20ms)) {
        client_closed = true;
        return;
      }
    }
  });
  start("busy", server.url());
  // Three events prove that the stream is under way before the cancel is sent.
  ASSERT_TRUE(window_->wait_events("local-ai-stream", 3, 5s));
  auto cancelled = channel_.call("cancel_local_ai_stream", "{\"requestId\":\"busy\"}");
  ASSERT_TRUE(cancelled && cancelled->ok);
  auto chunks = chunks_of("busy");
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back(), final_event());
  // Far below the 400 ticks of a full run, so the stream was cut short, with room for ticks that
  // were sent before the cancel took hold.
  EXPECT_LT(chunks.size(), 100u);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], text("data: tick\n\n"));
  // The server's thread notices the close in its own time, perhaps after the page has the final
  // event, so the flag is polled.
  EXPECT_TRUE(tovrane::testing::eventually([&] { return client_closed.load(); }));
  EXPECT_EQ(cancel_state_->size(), 0u);
}

TEST_F(LocalAiProxy, FailuresToSendComeAsTheFinalEvent) {
  int closed_port;
  {
    // This server is gone at the end of the block, which leaves a port number that was just in use
    // and has no listener.
    FakeModelServer gone(pieces({}));
    closed_port = gone.port();
  }
  FakeModelServer redirect([](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
  });
  FakeModelServer listening(pieces({"never"}));
  struct Case {
    const char* name;
    std::string url;
    std::string headers;
    // An empty text is found in any string, so such a case asks only that there be an error.
    std::string error_contains;
  };
  // The doubled backslashes leave \r\n escapes in the JSON, which turn into a real CR and LF when
  // the arguments are read.
  const Case cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1", "", "127.0.0.1"},
      {"not http", "ftp://127.0.0.1/x", "", "ftp"},
      {"redirect to a file is not followed", redirect.url(), "", "HTTP 302 Found"},
      {"no URL at all", "not a url", "", ""},
      {"CR LF in a value", listening.url(), ",\"headers\":{\"X-A\":\"1\\r\\nX-Injected: 2\"}",
       "Local AI request refused: the value of header \"X-A\" holds CR, LF or NUL"},
      {"name is not a token", listening.url(), ",\"headers\":{\"Bad Name\":\"1\"}",
       "Local AI request refused: \"Bad Name\" is not a valid HTTP header name"},
  };
  int index = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string id = "fail-" + std::to_string(index++);
    start(id, test.url, test.headers);
    auto chunks = chunks_of(id);
    // A failure yields the final event alone, with no text before it.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].done);
    ASSERT_TRUE(chunks[0].error.has_value());
    EXPECT_NE(chunks[0].error->find(test.error_contains), std::string::npos) << *chunks[0].error;
  }
  // Both header cases point at this server, so a count of 0 shows that they were refused before a
  // connection was made.
  EXPECT_EQ(listening.connections(), 0u);
}

TEST_F(LocalAiProxy, TimeLimitsApplyToWaitingAndSilenceNotToAHealthyStream) {
  FakeModelServer healthy([](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    for (int i = 0; i < 12; ++i) {  // 1.2 s in all, three times the limits
      connection.pause(100ms);
      if (!connection.send("x")) return;
    }
  });
  // Sends the head and one piece and then holds the connection open, so the silence limit ends the
  // stream. The mute server below sends no head at all, which brings in the response limit
  // instead.
  FakeModelServer silent([](const ReceivedRequest&, ScriptedConnection& connection) {
    connection.send_head();
    connection.send("first");
    connection.wait_client_close(3s);
  });
  FakeModelServer mute(
      [](const ReceivedRequest&, ScriptedConnection& connection) { connection.wait_client_close(3s); });

  // All three run at once, which also shows that one stream's timeout leaves the others alone.
  start("healthy", healthy.url());
  start("silent", silent.url());
  start("mute", mute.url());
  auto healthy_chunks = chunks_of("healthy");
  // Twelve pieces and the final event.
  EXPECT_EQ(healthy_chunks.size(), 13u);
  EXPECT_EQ(healthy_chunks.back(), final_event());
  EXPECT_EQ(chunks_of("silent"),
            (std::vector<Chunk>{text("first"), final_event("Local AI stream timed out: no data for 400 ms")}));
  EXPECT_EQ(chunks_of("mute"),
            std::vector<Chunk>({final_event("Local AI stream timed out: no response within 400 ms")}));
}

// Bad arguments are the command's own failed answer, unlike the failures of a running stream,
// which come as events. A number as a header value is refused and not turned into text.
TEST_F(LocalAiProxy, ArgumentsAreReadByTheRecordRules) {
  struct Case {
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"{\"requestId\":\"a\",\"url\":\"http://127.0.0.1:9/\"}",
       "invalid args `body` for command `stream_local_ai`: command stream_local_ai missing required key body"},
      {"{\"requestId\":\"a\",\"url\":\"http://127.0.0.1:9/\",\"body\":null,\"headers\":{\"n\":1}}",
       "invalid args `headers` for command `stream_local_ai`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& test : cases) {
    auto answer = channel_.call("stream_local_ai", test.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error(), test.answer);
  }
  auto generated = channel_.call("generate", "{\"prompt\":\"hi\"}");
  ASSERT_TRUE(generated && generated->ok);
  EXPECT_EQ(generated->json, "{\"status\":\"received\",\"prompt\":\"hi\"}");
}

// The time is passed in, so the test needs no real waiting. The second cancel comes one second
// past stale_after and drops the first id on its way in.
TEST(LocalAiCancelState, ForgetsCancelsOfStreamsThatHaveEnded) {
  LocalAiCancelState cancel_state;
  auto start = LocalAiCancelState::Clock::now();
  ASSERT_TRUE(cancel_state.cancel("ended-long-ago", start).ok());
  EXPECT_TRUE(cancel_state.is_local_ai_request_cancelled("ended-long-ago"));
  ASSERT_TRUE(cancel_state.cancel("fresh", start + LocalAiCancelState::stale_after + 1s).ok());
  EXPECT_FALSE(cancel_state.is_local_ai_request_cancelled("ended-long-ago"));
  EXPECT_TRUE(cancel_state.is_local_ai_request_cancelled("fresh"));
  cancel_state.forget_local_ai_request("fresh");
  EXPECT_EQ(cancel_state.size(), 0u);
}

}  // namespace
}  // namespace tovrane::assistant
