// The event service ("event"): a page's listen, unlisten and emit requests.
// listen records (name, label) under a new listener id in the calling
// window's listener record, which decides the windows a window emission
// reaches; the page keeps its own registry and appends the listener when the
// id arrives. emit delivers with no source label: to every window, or to the
// window with the given label. Names and labels must pass the event name
// rule; a bad one registers and delivers nothing.
#include "shell/services/services.hpp"

#include "records/json.hpp"
#include "shell/services/service_support.hpp"

namespace tovrane::shell::services {

namespace {

Result<void> check_name(std::string_view name) {
  if (commands::is_valid_event_name(name)) return {};
  std::string quoted;
  records::write_string(name, quoted);
  return make_error("Event name " + quoted + " may hold only letters, digits, \"-\", \"/\", \":\" and \"_\".");
}

Result<void> check_label(std::string_view label) {
  if (commands::is_valid_event_name(label)) return {};
  std::string quoted;
  records::write_string(label, quoted);
  return make_error("Window label " + quoted + " may hold only letters, digits, \"-\", \"/\", \":\" and \"_\".");
}

Result<records::u64> listen(ServiceCall& call) {
  auto name = TRY(argument<std::string>(call, "event"));
  auto label = TRY(argument<std::optional<std::string>>(call, "windowLabel"));
  TRY(argument<records::u64>(call, "handler"));
  TRY_VOID(check_name(name));
  if (label) TRY_VOID(check_label(*label));
  records::u64 id = call.shell->next_listener_id();
  call.window->listeners().add(std::move(name), std::move(label), id);
  return id;
}

Result<void> unlisten(ServiceCall& call) {
  auto name = TRY(argument<std::string>(call, "event"));
  auto id = TRY(argument<records::u64>(call, "eventId"));
  TRY_VOID(check_name(name));
  call.window->listeners().remove(id);
  return {};
}

Result<void> emit(ServiceCall& call) {
  auto name = TRY(argument<std::string>(call, "event"));
  auto label = TRY(argument<std::optional<std::string>>(call, "windowLabel"));
  TRY_VOID(check_name(name));
  if (label) TRY_VOID(check_label(*label));
  // Written straight from the request into the delivery: a large payload is
  // neither copied nor serialised twice.
  const records::Value none;
  const records::Value* payload = call.args.find("payload");
  auto& app = call.shell->app();
  if (label) return app.emit_to(*label, name, payload ? *payload : none);
  return app.emit_all(name, payload ? *payload : none);
}

}  // namespace

void add_event_service(ShellCore& shell) {
  shell.add_service("event", [](ServiceCall&& call) {
    if (call.command == "listen") return answer_now(call, listen);
    if (call.command == "unlisten") return answer_now(call, unlisten);
    if (call.command == "emit") return answer_now(call, emit);
    call.reply.reject(not_allowed(call.module, call.command));
  });
}

}  // namespace tovrane::shell::services
