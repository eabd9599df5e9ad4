// The page bridge: every message a page posts, checked before dispatch in
// this order, each check ending the message when it fails:
//   1. The text must be a call message: a JSON object with `cmd` (string),
//      `callback` and `error` (unsigned 32-bit). Otherwise "JSON error: "
//      and the reader's message go to the page's console; no answer.
//   2. It must carry this run's invoke key. Otherwise one line goes to
//      standard error; no answer, ever.
//   3. "__initialized" (sent once per document by the initialisation script)
//      goes to the page-load hook.
//   4. Only the application's own pages are served; calls from any other
//      page are rejected.
//   5. A message with the module field goes to that script service's
//      operation; one the service table does not declare is not allowed.
//   6. Everything else becomes a CommandCall for dispatch_command.
// The arguments are the message less the five fields the bridge reads.
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "records/json.hpp"
#include "records/text_reader.hpp"
#include "shell/secrets.hpp"
#include "shell/shell_core.hpp"

namespace tovrane::shell {

namespace {

constexpr std::string_view command_field = "cmd";
constexpr std::string_view success_field = "callback";
constexpr std::string_view error_field = "error";
constexpr std::string_view key_field = "__invokeKey";
constexpr std::string_view module_field = "__module";

Result<std::uint32_t> callback_id(const records::Object& message, std::string_view field) {
  const records::Value* value = message.find(field);
  if (value == nullptr) return make_error("missing field `" + std::string(field) + "`");
  if (value->kind() == records::Value::Kind::unsigned_integer) {
    if (value->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
      return make_error("invalid value: " + records::describe_unexpected(*value) + ", expected u32");
    return static_cast<std::uint32_t>(value->as_unsigned());
  }
  if (value->kind() == records::Value::Kind::negative_integer)
    return make_error("invalid value: " + records::describe_unexpected(*value) + ", expected u32");
  return make_error("invalid type: " + records::describe_unexpected(*value) + ", expected u32");
}

struct CallHeader {
  std::string command;
  std::uint32_t success_id = 0;
  std::uint32_t error_id = 0;
};

// Step 1: the reader's message for anything that is not a call message.
Result<CallHeader> read_header(const records::Value& message) {
  if (!message.is_object())
    return make_error("invalid type: " + records::describe_unexpected(message) + ", expected a call message");
  const records::Object& object = message.as_object();
  const records::Value* command = object.find(command_field);
  if (command == nullptr) return make_error("missing field `cmd`");
  if (!command->is_string())
    return make_error("invalid type: " + records::describe_unexpected(*command) + ", expected a string");
  CallHeader header;
  header.command = command->as_string();
  header.success_id = TRY(callback_id(object, success_field));
  header.error_id = TRY(callback_id(object, error_field));
  return header;
}

// The header fields and the key of a well-formed JSON object, the rest of the
// text only checked: a message without this run's key is dropped before its
// body becomes values. None when the text is not such an object; the full
// read then words the error.
std::optional<records::Value> first_look(std::string_view text) {
  records::TextReader reader(text);
  if (reader.skip_whitespace() != '{') return std::nullopt;
  reader.eat();
  records::Object fields;
  bool first = true;
  std::string key;
  for (;;) {
    bool has_key = false;
    if (!reader.next_object_key(first, has_key, key)) return std::nullopt;
    if (!has_key) break;
    if (!reader.object_colon()) return std::nullopt;
    if (key != command_field && key != success_field && key != error_field && key != key_field) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    // Only the kind of a container matters to the checks below.
    records::Value value;
    const int ahead = reader.skip_whitespace();
    if (ahead == '[' || ahead == '{') {
      if (!reader.skip_value()) return std::nullopt;
      value = ahead == '[' ? records::Value(records::Array{}) : records::Value(records::Object{});
    } else if (!reader.read_value(value)) {
      return std::nullopt;
    }
    fields.set(key, std::move(value));
  }
  if (!reader.end_object() || !reader.end_document()) return std::nullopt;
  return records::Value(std::move(fields));
}

bool carries_key(const records::Object& message, const std::string& invoke_key) {
  const records::Value* key = message.find(key_field);
  return key != nullptr && key->is_string() && secrets_equal(key->as_string(), invoke_key);
}

}  // namespace

void ShellCore::receive(const ShellWindowRef& window, std::string_view text) {
  if (auto fields = first_look(text)) {
    if (auto header = read_header(*fields); !header.ok()) {
      window->console("error", "JSON error: " + header.error());
      return;
    }
    if (!carries_key(fields->as_object(), invoke_key_)) {
      std::fprintf(stderr, "[Shell] dropped a message from window %s without this run's invoke key\n",
                   window->label().c_str());
      return;
    }
  }
  auto parsed = records::parse(text);
  if (!parsed.ok()) {
    window->console("error", "JSON error: " + parsed.error());
    return;
  }
  auto header = read_header(*parsed);
  if (!header.ok()) {
    window->console("error", "JSON error: " + header.error());
    return;
  }
  records::Object& message = parsed->as_object();

  if (!carries_key(message, invoke_key_)) {
    std::fprintf(stderr, "[Shell] dropped a message from window %s without this run's invoke key\n",
                 window->label().c_str());
    return;
  }

  if (header->command == "__initialized") {
    page_loaded(window, message);
    return;
  }

  commands::ReplyChannel reply(window, header->success_id, header->error_id);
  if (!window->page_is_application()) {
    reply.reject("Calls from " + window->page_url() +
                 " are refused: only the application's own pages may call the shell.");
    return;
  }

  std::optional<std::string> module;
  if (const records::Value* named = message.find(module_field)) {
    if (!named->is_string()) {
      reply.reject("invalid type: " + records::describe_unexpected(*named) + ", expected a service module name");
      return;
    }
    module = named->as_string();
  }

  for (std::string_view field : {command_field, success_field, error_field, key_field, module_field})
    message.erase(field);

  if (module) {
    const ServiceOperation* operation = services_.find(*module, header->command);
    if (operation == nullptr) {
      if (!services_.has_module(*module))
        reply.reject("unknown shell service `" + *module + "`");
      else
        reply.reject(not_allowed(*module, header->command));
      return;
    }
    ServiceCall call;
    call.window = window;
    call.shell = this;
    call.module = std::move(*module);
    call.command = std::move(header->command);
    call.args = std::move(message);
    call.reply = std::move(reply);
    operation->run(std::move(call));
    return;
  }

  commands::CommandCall call;
  call.window = window;
  call.app = &app_;
  call.name = std::move(header->command);
  call.args = std::move(message);
  call.reply = std::move(reply);
  commands::dispatch_command(table_, std::move(call));
}

void ShellCore::page_loaded(const ShellWindowRef& window, const records::Object& message) {
  std::string url;
  if (const records::Value* given = message.find("url"); given && given->is_string()) url = given->as_string();
  // A new document starts with an empty listener registry.
  window->listeners().clear();
  if (hooks_.page_loaded) {
    hooks_.page_loaded(*window, url);
    return;
  }
  auto shown = window->show();
  if (!shown.ok()) std::fprintf(stderr, "Failed to reveal Tovrane window: %s\n", shown.error().c_str());
}

}  // namespace tovrane::shell
