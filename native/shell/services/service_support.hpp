// Helpers shared by the script services: reading a request's arguments by
// the same rules as command arguments (and the same "invalid args" texts),
// answering from a result, and moving blocking work off the event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command_table.hpp"
#include "records/record.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::shell::services {

template <class T>
struct IsOptionalArgument : std::false_type {};
template <class T>
struct IsOptionalArgument<std::optional<T>> : std::true_type {};

// The argument under key, read as T; optional T takes absent and null as none.
template <class T>
Result<T> argument(const ServiceCall& call, std::string_view key) {
  const records::Value* value = call.args.find(key);
  if (value == nullptr) {
    if constexpr (IsOptionalArgument<T>::value) {
      return T{};
    } else {
      return make_error(
          commands::invalid_args(key, call.qualified_name(),
                                 "command " + call.qualified_name() + " missing required key " + std::string(key)));
    }
  }
  auto read = records::from_value<T>(*value);
  if (!read.ok()) return make_error(commands::invalid_args(key, call.qualified_name(), read.error()));
  return read;
}

// Answers the call from a body's outcome.
template <class T>
void answer(commands::ReplyChannel& reply, Result<T>&& outcome) {
  if (!outcome.ok()) {
    reply.reject(outcome.error());
    return;
  }
  if constexpr (std::is_void_v<T>) {
    reply.resolve(records::Value());
  } else if constexpr (std::is_same_v<T, records::Value>) {
    reply.resolve(outcome.value());
  } else {
    // Records are written straight to JSON text, without a value tree.
    reply.resolve_json(records::to_document(outcome.value()));
  }
}

// Runs body(call) on the runtime's blocking pool and answers with its
// result; an escaping exception is answered with the runtime's description.
template <class Body>
void answer_in_background(ServiceCall&& call, Body body) {
  auto shared = std::make_shared<ServiceCall>(std::move(call));
  commands::Runtime& runtime = shared->shell->app().runtime();
  std::uint64_t job = runtime.next_job_number();
  // The shell outlives the job even when the loop ends meanwhile.
  auto keep_shell = shared->shell->weak_from_this().lock();
  runtime.blocking_pool().submit([shared, keep_shell, body = std::move(body), job]() mutable {
    try {
      answer(shared->reply, body(*shared));
    } catch (...) {
      if (!shared->reply.answered()) shared->reply.reject(commands::describe_panic(job, std::current_exception()));
    }
  });
}

// Answers on the spot (event-loop thread).
template <class Body>
void answer_now(ServiceCall& call, Body body) {
  answer(call.reply, body(call));
}

}  // namespace tovrane::shell::services
