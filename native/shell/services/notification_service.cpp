// The notification service ("notification"): desktop notifications through
// the freedesktop notification server on the session bus. Permission is
// granted when such a server answers; without one, request_permission
// answers "denied" and notify says plainly that none is running. Bus calls
// run on the blocking pool.
#include <gio/gio.h>

#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";

// Holds one reference to the shared session connection. Dropping it on scope exit covers the early
// returns too, and does not close the connection for other holders.
struct Bus {
  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
};

// Leaves the connection in the caller's Bus, so notify can send over it after the check.
Result<void> server_present(Bus& bus) {
  GError* error = nullptr;
  bus.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus.connection) {
    if (error) g_error_free(error);
    return make_error("No notification service is running on this desktop.");
  }
  // Having a session bus does not prove a server is there, so this asks for a reply, waiting at
  // most 2000 ms. The reply's contents are not used.
  GVariant* reply = g_dbus_connection_call_sync(bus.connection, bus_name, object_path, bus_name, "GetServerInformation",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return make_error("No notification service is running on this desktop.");
  }
  g_variant_unref(reply);
  return {};
}

Result<void> notify(ShellCore& shell, std::string title, std::optional<std::string> body_given,
                    std::optional<std::string> icon_given) {
  std::string body = body_given.value_or("");
  std::string icon = icon_given.value_or("");
  Bus bus;
  TRY_VOID(server_present(bus));
  GError* error = nullptr;
  GVariantBuilder actions;
  // Even an empty array needs its element type. g_variant_new consumes both builders, so they are
  // not cleared afterwards.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The 0 asks for a new notification rather than replacing an earlier one, and -1 leaves the
  // display time to the server. The call takes over the floating parameter tuple, so only the
  // reply is released here.
  GVariant* reply =
      g_dbus_connection_call_sync(bus.connection, bus_name, object_path, bus_name, "Notify",
                                  g_variant_new("(susssasa{sv}i)", shell.configuration().product_name.c_str(), 0u,
                                                icon.c_str(), title.c_str(), body.c_str(), &actions, &hints, -1),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    // Copies the message before the error that owns it is freed.
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error("Failed to show the notification: " + text);
  }
  g_variant_unref(reply);
  return {};
}

Result<bool> is_permission_granted() {
  Bus bus;
  return server_present(bus).ok();
}

// Runs the same check as is_permission_granted; the user is not prompted.
Result<std::string> request_permission() {
  Bus bus;
  return std::string(server_present(bus).ok() ? "granted" : "denied");
}

}  // namespace

// A notify can wait 2 s for the check and 5 s for the call, which is too long for an immediate
// command.
void add_notification_service(ServiceTable& table) {
  using commands::arg;
  table.add_blocking("notification", "is_permission_granted", is_permission_granted);
  table.add_blocking("notification", "request_permission", request_permission);
  table.add_blocking("notification", "notify", notify, shell_handle, arg<std::string>("title"),
                     arg<std::optional<std::string>>("body"), arg<std::optional<std::string>>("icon"));
}

}  // namespace tovrane::shell::services
