// The command bodies of the local-model proxy. stream_local_ai answers at
// once; its stream runs as a detached task whose transfer waits on the
// blocking pool, and everything after the answer, failures included,
// reaches the pages as "local-ai-stream" events. Every stream ends with
// exactly one final event, and its id then leaves the cancel set.
#include "assistant/commands.hpp"

#include <memory>
#include <utility>

#include "assistant/assistant_records.hpp"
#include "assistant/local_ai_state.hpp"
#include "commands/application.hpp"
#include "commands/runtime.hpp"

namespace tovrane::assistant {

namespace {

using commands::app_handle;
using commands::Application;
using commands::arg;
using commands::state;
using commands::Task;

constexpr commands::Event<LocalAiStreamChunk> local_ai_stream_event{"local-ai-stream"};

struct StreamJob {
  std::string request_id;
  LocalAiRequest request;
  LocalAiStreamLimits limits;
  Application* app;
  LocalAiCancelState* cancel_state;
};

void emit_chunk(Application& app, LocalAiStreamChunk chunk) {
  // Every window gets every stream; one that cannot take it misses nothing it follows.
  (void)app.emit_all(local_ai_stream_event, chunk);
}

Task<void> local_ai_stream_task(std::shared_ptr<StreamJob> job) {
  // GCC 12 destroys a lambda's non-trivial captures twice inside co_await:
  // the job is reached through a plain pointer while the frame owns it.
  StreamJob* stream = job.get();
  auto outcome = co_await commands::run_blocking([stream] {
    LocalAiStreamCallbacks callbacks;
    callbacks.on_text = [stream](std::string_view text) {
      emit_chunk(*stream->app, LocalAiStreamChunk{stream->request_id, std::string(text), false, std::nullopt});
    };
    callbacks.is_cancelled = [stream] {
      return stream->cancel_state->is_local_ai_request_cancelled(stream->request_id);
    };
    return run_local_ai_stream(stream->request, stream->limits, callbacks);
  });
  std::optional<std::string> error =
      outcome.ok() ? std::move(outcome).value() : "Local AI stream failed: " + outcome.error();
  job->cancel_state->forget_local_ai_request(job->request_id);
  emit_chunk(*job->app, LocalAiStreamChunk{job->request_id, "", true, std::move(error)});
}

Task<Result<void>> stream_local_ai(LocalAiStreamLimits limits, std::string request_id, std::string url,
                                   std::optional<records::StringMap> headers, records::Value body,
                                   LocalAiCancelState& cancel_state, Application& app) {
  auto job = std::make_shared<StreamJob>();
  job->request_id = std::move(request_id);
  job->request.url = std::move(url);
  if (headers) job->request.headers = std::move(*headers);
  job->request.body_json = records::to_json(body);
  job->limits = limits;
  job->app = &app;
  job->cancel_state = &cancel_state;
  app.runtime().spawn(local_ai_stream_task(std::move(job)));
  co_return Result<void>();
}

Task<Result<void>> cancel_local_ai_stream(std::string request_id, LocalAiCancelState& cancel_state) {
  co_return cancel_state.cancel(std::move(request_id));
}

Result<GenerateResponse> generate(std::string prompt) { return GenerateResponse{"received", std::move(prompt)}; }

}  // namespace

void register_assistant_commands(commands::CommandTable& table, LocalAiStreamLimits limits) {
  table.add_async(
      "stream_local_ai",
      [limits](std::string request_id, std::string url, std::optional<records::StringMap> headers, records::Value body,
               LocalAiCancelState& cancel_state, Application& app) {
        return stream_local_ai(limits, std::move(request_id), std::move(url), std::move(headers), std::move(body),
                               cancel_state, app);
      },
      arg<std::string>("requestId"), arg<std::string>("url"), arg<std::optional<records::StringMap>>("headers"),
      arg<records::Value>("body"), state<LocalAiCancelState>, app_handle);
  table.add_async("cancel_local_ai_stream", cancel_local_ai_stream, arg<std::string>("requestId"),
                  state<LocalAiCancelState>);
  table.add_sync("generate", generate, arg<std::string>("prompt"));
  table.declare_event(local_ai_stream_event);
}

}  // namespace tovrane::assistant
