/*
 * Stores the declared service operations and runs their jobs, either on the calling thread or on
 * the runtime's blocking pool. Both runners catch whatever a job throws, log or report it, and
 * reject the call if it has no answer yet.
 */
#include "shell/service_table.hpp"

#include <cstdio>

#include "shell/scope.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::shell {

std::string not_allowed(std::string_view module, std::string_view command) {
  std::string text(module);
  text += '.';
  text += command;
  text += " not allowed by the application's configuration";
  return text;
}

CheckedArg<std::filesystem::path> file_path(std::string_view key) { return checked_arg(key, check_file_scope); }

const ShellConfiguration& configuration_of(const ServiceCall& call) { return call.shell->configuration(); }

void ServiceTable::run_now(ServiceCall& call, const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    std::string text = "command " + call.invoked_name() + commands::describe_exception(std::current_exception());
    std::fprintf(stderr, "[Shell] %s\n", text.c_str());
    // A job may have answered before it threw, and a call gets one answer only.
    if (!call.reply.answered()) call.reply.reject(text);
  }
}

void ServiceTable::run_in_background(ServiceCall&& call, std::function<void(ServiceCall&)> job) {
  // The job runs after this function returns, so the call moves to shared storage that the
  // submitted lambda owns. From here on only the shared copy may be used.
  auto shared = std::make_shared<ServiceCall>(std::move(call));
  commands::Runtime& runtime = shared->shell->app().runtime();
  std::uint64_t number = runtime.next_job_number();
  // The shell outlives the job even when the loop ends meanwhile.
  auto keep_shell = shared->shell->weak_from_this().lock();
  runtime.blocking_pool().submit([shared, keep_shell, job = std::move(job), number] {
    try {
      job(*shared);
    } catch (...) {
      commands::report_caught_panic(std::current_exception(), "service " + shared->invoked_name());
      if (!shared->reply.answered()) shared->reply.reject(commands::describe_panic(number, std::current_exception()));
    }
  });
}

// The module and name are stored as views, so their text must outlive the table, as string
// literals do. A duplicate stops the process, because find would only ever return the first.
void ServiceTable::add(ServiceOperation operation) {
  if (find(operation.module, operation.name) != nullptr) {
    std::fprintf(stderr, "[Shell] service operation %.*s.%.*s declared twice\n",
                 static_cast<int>(operation.module.size()), operation.module.data(),
                 static_cast<int>(operation.name.size()), operation.name.data());
    std::abort();
  }
  operations_.push_back(std::move(operation));
}

// The pointer leads into the vector, and a later add may move the elements and leave it dangling.
const ServiceOperation* ServiceTable::find(std::string_view module, std::string_view name) const {
  for (const auto& operation : operations_)
    if (operation.module == module && operation.name == name) return &operation;
  return nullptr;
}

bool ServiceTable::has_module(std::string_view module) const {
  for (const auto& operation : operations_)
    if (operation.module == module) return true;
  return false;
}

}  // namespace tovrane::shell
