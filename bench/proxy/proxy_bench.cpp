// Chunks per second and latency per chunk of the local-model proxy (the
// command, the UTF-8 decoder and the event delivered to a page window)
// against a direct libcurl reader of the same fake server, in one run.
//
// Burst: the server writes 40,000 SSE chunks of 64 bytes back to back.
// Paced: 2,000 chunks one millisecond apart, each carrying the time it was
// written; latency is the time from the server's write to the chunk's
// arrival (libcurl's callback, or the event reaching the window).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assistant/commands.hpp"
#include "assistant/fake_model_server.hpp"
#include "assistant/local_ai_state.hpp"
#include "bench_table.hpp"
#include "commands/application.hpp"
#include "commands/command_table.hpp"
#include "commands/window.hpp"
#include "records/json.hpp"

namespace {

using namespace tovrane;
using Clock = std::chrono::steady_clock;

// A fake server in this process sends SSE chunks, and a Tally counts them and gathers latencies
// for whichever reader is running. One reader is a plain libcurl POST; the other dispatches the
// stream_local_ai command and receives its events through BenchWindow. measure runs the burst and
// then the paced path with a fresh Tally each, and depends on the read function blocking until the
// stream has ended. Since server and readers share one steady clock, a stamp written by the script
// can be subtracted directly on arrival.
constexpr int burst_chunks = 40'000;
constexpr int paced_chunks = 2'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Padding to 62 bytes plus the blank line's two newlines gives exactly 64. The prefix, a stamp of
// up to 19 digits and a space take at most 26 bytes, so resize never cuts the stamp.
std::string chunk_text(std::int64_t stamp) {
  std::string text = "data: " + std::to_string(stamp) + " ";
  text.resize(62, 'x');
  return text + "\n\n";
}

assistant::testing::FakeModelServer::Script script() {
  return [](const assistant::testing::ReceivedRequest& request, assistant::testing::ScriptedConnection& connection) {
    connection.send_head();
    bool paced = request.head.find("/paced") != std::string::npos;
    int count = paced ? paced_chunks : burst_chunks;
    for (int i = 0; i < count; ++i) {
      // The sleep comes before the stamp is taken, so the pause is not part of the latency.
      if (paced) std::this_thread::sleep_for(std::chrono::microseconds(1000));
      if (!connection.send(chunk_text(paced ? now_ns() : 0))) return;
    }
  };
}

// Counts chunks and, for stamped ones, their latency, from any text that
// holds them ("data: <ns> ").
struct Tally {
  std::mutex mutex;
  std::condition_variable done_signal;
  std::vector<double> latencies_us;
  std::size_t chunks = 0;
  bool done = false;

  void take(std::string_view text) {
    // Taken before the lock, so waiting for the mutex does not count as latency. All chunks found
    // in one call share this arrival time.
    std::int64_t arrived = now_ns();
    std::lock_guard lock(mutex);
    for (std::size_t at = text.find("data: "); at != std::string_view::npos; at = text.find("data: ", at + 6)) {
      ++chunks;
      // Twenty characters cover a 19-digit stamp, and atoll stops at the space after it. Burst
      // chunks carry 0 and are only counted. A stamp of 1,500,000 arriving at 1,750,000 gives 250
      // us.
      std::int64_t stamp = std::atoll(std::string(text.substr(at + 6, 20)).c_str());
      if (stamp > 0) latencies_us.push_back((arrived - stamp) / 1000.0);
    }
  }
  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    // Notifying under the lock keeps a waiter from leaving wait, and destroying its Tally, before
    // notify_all has returned.
    done_signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    done_signal.wait(lock, [&] { return done; });
  }
};

// libcurl treats any return value other than the number of bytes passed in as an error and ends
// the transfer.
size_t on_direct_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Tally*>(user)->take(std::string_view(data, size * count));
  return size * count;
}

void read_directly(const std::string& url, Tally& tally) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Setting this makes the request a POST. libcurl keeps the pointer without copying, which a
  // string literal outlives.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_direct_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &tally);
  curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  tally.finish();
}

class BenchWindow : public commands::PageWindow {
 public:
  // Holds a reference to the owner's pointer, not to one Tally, so the same window can serve run
  // after run while Proxy::read switches the target.
  BenchWindow(commands::Application& app, Tally*& tally) : PageWindow(app, "main"), tally_(tally) {}
  bool deliver_answer(std::uint32_t, std::string) override { return true; }
  bool deliver_event(const commands::EventDelivery& delivery) override {
    const std::string& json = *delivery.json;
    tally_->take(json);
    // Tested after take, so chunks in the closing event are counted before the waiting reader
    // wakes.
    if (json.find("\"done\":true") != std::string::npos) tally_->finish();
    return true;
  }
  bool is_open() const override { return true; }

 private:
  Tally*& tally_;
};

struct Proxy {
  commands::Application app;
  commands::CommandTable table;
  Tally* tally = nullptr;
  std::shared_ptr<BenchWindow> window;
  int next_id = 0;

  Proxy() {
    app.states().manage<assistant::LocalAiCancelState>();
    assistant::register_assistant_commands(table);
    app.set_commands(&table);
    window = std::make_shared<BenchWindow>(app, tally);
    app.add_window(window);
  }

  void read(const std::string& url, Tally& into) {
    // Set before dispatching, because events look up the current Tally through this pointer.
    tally = &into;
    commands::CommandCall call;
    call.window = window;
    call.app = &app;
    call.name = "stream_local_ai";
    call.args.set("requestId", records::Value("bench-" + std::to_string(next_id++)));
    call.args.set("url", records::Value(url));
    call.args.set("body", records::Value(records::Object()));
    call.reply = commands::ReplyChannel(window, 1, 2);
    commands::dispatch_command(table, std::move(call));
    // The stream's end is known from the done event, not from dispatch_command returning.
    into.wait();
  }
};

struct Figures {
  double chunks_per_second = 0;
  double mean_us = 0, p50_us = 0, p99_us = 0;
};

template <class Read>
Figures measure(const std::string& base, Read read) {
  Figures figures;
  {
    Tally tally;
    auto start = Clock::now();
    read(base + "/burst", tally);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.chunks_per_second = tally.chunks / seconds;
  }
  Tally tally;
  read(base + "/paced", tally);
  auto& values = tally.latencies_us;
  std::sort(values.begin(), values.end());
  if (!values.empty()) {
    double sum = 0;
    for (double value : values) sum += value;
    figures.mean_us = sum / values.size();
    figures.p50_us = values[values.size() / 2];
    // With 2,000 samples, p50 is the sorted value at index 1,000 and p99 the one at index 1,980.
    figures.p99_us = values[values.size() * 99 / 100];
  }
  return figures;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  assistant::testing::FakeModelServer server(script());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Proxy proxy;

  // One warm-up of each, then the measured runs.
  Tally warm_direct, warm_proxy;
  read_directly(base + "/paced", warm_direct);
  proxy.read(base + "/paced", warm_proxy);

  Figures direct = measure(base, [](const std::string& url, Tally& tally) { read_directly(url, tally); });
  Figures proxied = measure(base, [&](const std::string& url, Tally& tally) { proxy.read(url, tally); });

  std::printf("%-22s %14s %12s %12s %12s\n", "reader", "chunks/s", "mean us", "p50 us", "p99 us");
  for (auto [name, figures] : {std::pair{"libcurl directly", direct}, std::pair{"proxy to page window", proxied}})
    std::printf("%-22s %14.0f %12.1f %12.1f %12.1f\n", name, figures.chunks_per_second, figures.mean_us, figures.p50_us,
                figures.p99_us);
  std::printf("added latency per chunk: mean %.1f us, p50 %.1f us (aim: under 1000 us)\n",
              proxied.mean_us - direct.mean_us, proxied.p50_us - direct.p50_us);
  std::printf("throughput ratio proxy/direct: %.2f\n", proxied.chunks_per_second / direct.chunks_per_second);
  // The two -1 arguments stand where the search bench passes its lowest and highest round ratio;
  // here each reader is measured once.
  tovrane::bench::record_figure("local-model proxy, latency per chunk", proxied.p50_us / direct.p50_us, -1, -1,
                                "libcurl reading the same server (p50)", "",
                                std::to_string(static_cast<int>(proxied.p50_us)) + " vs " +
                                    std::to_string(static_cast<int>(direct.p50_us)) + " us");
  return 0;
}
