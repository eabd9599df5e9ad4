// The event service ("event"): a page's listen, unlisten and emit requests.
// listen records (name, label) under a new listener id in the calling
// window's listener record, which decides the windows a window emission
// reaches; the page keeps its own registry and appends the listener when the
// id arrives. emit delivers with no source label: to every window, or to the
// window with the given label. Names and labels must pass the event name
// rule; a bad one registers and delivers nothing.
#include "shell/services/services.hpp"

#include "records/json.hpp"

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

Result<records::u64> listen(ShellWindowRef window, ShellCore& shell, std::string name, std::optional<std::string> label,
                            records::u64) {
  TRY_VOID(check_name(name));
  if (label) TRY_VOID(check_label(*label));
  records::u64 id = shell.next_listener_id();
  window->listeners().add(std::move(name), std::move(label), id);
  return id;
}

Result<void> unlisten(ShellWindowRef window, std::string name, records::u64 id) {
  TRY_VOID(check_name(name));
  window->listeners().remove(id);
  return {};
}

// The payload is moved from the request into the delivery: a large one is
// neither copied nor serialised twice.
Result<void> emit(ShellCore& shell, std::string name, std::optional<std::string> label,
                  std::optional<records::Value> payload) {
  TRY_VOID(check_name(name));
  if (label) TRY_VOID(check_label(*label));
  static const records::Value none{};
  const records::Value& sent = payload ? *payload : none;
  auto& app = shell.app();
  if (label) return app.emit_to(*label, name, sent);
  return app.emit_all(name, sent);
}

}  // namespace

void add_event_service(ServiceTable& table) {
  using commands::arg;
  table.add_now("event", "listen", listen, calling_window, shell_handle, arg<std::string>("event"),
                arg<std::optional<std::string>>("windowLabel"), arg<records::u64>("handler"));
  table.add_now("event", "unlisten", unlisten, calling_window, arg<std::string>("event"), arg<records::u64>("eventId"));
  table.add_now("event", "emit", emit, shell_handle, arg<std::string>("event"),
                arg<std::optional<std::string>>("windowLabel"), arg<std::optional<records::Value>>("payload"));
}

}  // namespace tovrane::shell::services
