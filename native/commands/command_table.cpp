/*
 * Routes a call by name to its command and carries the answer back to the calling window. A body's
 * outcome, a refusal or a caught exception ends in the call's ReplyChannel, where claim() lets one
 * answer through. Faults in the set-up, such as a repeated command name or an unregistered state,
 * abort the process instead.
 */
#include "commands/command_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/fatal_report.hpp"

namespace tovrane::commands {

WindowRef ReplyChannel::claim() {
  if (answered_) {
    std::fprintf(stderr, "[Dispatch] a call was answered twice; the second answer is dropped\n");
    return nullptr;
  }
  // Set before the window is looked at, so an answer lost to a closed window still counts as
  // given.
  answered_ = true;
  // A window that is gone drops the answer without notice.
  WindowRef window = std::move(window_);
  if (window && !window->is_open()) return nullptr;
  return window;
}

void ReplyChannel::deliver(std::uint32_t id, std::string json) {
  if (auto window = claim()) window->deliver_answer(id, std::move(json));
}

void ReplyChannel::resolve_stream(std::shared_ptr<records::TextStream> stream) {
  if (auto window = claim()) window->deliver_answer_stream(success_id_, error_id_, std::move(stream));
}

void ReplyChannel::resolve(const records::Value& value) { deliver(success_id_, records::to_json(value)); }

void ReplyChannel::resolve_json(std::string json) { deliver(success_id_, std::move(json)); }

void ReplyChannel::reject(std::string_view message) {
  std::string json;
  records::write_string(message, json);
  deliver(error_id_, std::move(json));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// Never returns, which keeps a null slot from reaching take(), where it would be dereferenced.
void missing_state(std::string_view command, const char* type_name) {
  std::fprintf(stderr, "[Dispatch] command %.*s takes state %s, which start-up never registered\n",
               static_cast<int>(command.size()), command.data(), type_name);
  std::abort();
}

namespace detail {

// A panic the call survives is still written down like any other: a line in
// the crash log, and on the main thread (where sync commands run) the
// record that makes the next start report it.
void report_sync_panic(CommandCall& call, std::exception_ptr error) {
  std::string text = "command " + call.name + describe_exception(error);
  std::fprintf(stderr, "[Dispatch] %s\n", text.c_str());
  platform::record_fatal_failure(panic_message(error), "command " + call.name);
  // The exception may come after the channel was claimed, while write_answer() was delivering;
  // another reject would only set off claim()'s warning.
  if (!call.reply.answered()) call.reply.reject(text);
}

// run_task() calls this once its catch block has ended. The page gets the text built with the job
// number; the command's name is added for stderr and the failure record.
void report_task_panic(CommandCall& call, Runtime& runtime, std::exception_ptr error) {
  std::string text = describe_panic(runtime.next_job_number(), error);
  std::fprintf(stderr, "[Dispatch] command %s: %s\n", call.name.c_str(), text.c_str());
  platform::record_fatal_failure(panic_message(error), "command " + call.name);
  if (!call.reply.answered()) call.reply.reject(text);
}

}  // namespace detail

void CommandTable::add(Command command) {
  // The length needs its own test: find() returns null for an overlong name too, and by_length_
  // has no bucket past 64.
  if (command.name.size() > max_name_length || find(command.name) != nullptr) {
    std::fprintf(stderr, "[Dispatch] bad or repeated command name %.*s\n", static_cast<int>(command.name.size()),
                 command.name.data());
    std::abort();
  }
  // Before the push, size() is the index the command is about to get. Indexes stay right when
  // commands_ grows and moves its elements, where pointers would not.
  by_length_[command.name.size()].push_back(static_cast<std::uint16_t>(commands_.size()));
  commands_.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() > max_name_length) return nullptr;
  // A bucket holds names of one length, so comparing that many bytes is an exact match: count is
  // compared only with other five-letter names.
  for (std::uint16_t index : by_length_[name.size()]) {
    const Command& command = commands_[index];
    if (std::memcmp(command.name.data(), name.data(), name.size()) == 0) return &command;
  }
  return nullptr;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> names;
  for (const auto& command : commands_) names.push_back(command.name);
  return names;
}

void dispatch_command(const CommandTable& table, CommandCall call) {
  const Command* command = table.find(call.name);
  if (command == nullptr) {
    call.reply.reject("command " + call.name + " not found");
    return;
  }
  // The call moves into the command along with its reply channel, so nothing here may touch it
  // afterwards.
  command->run(std::move(call));
}

}  // namespace tovrane::commands
