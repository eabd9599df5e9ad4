// The command table: every command declared once with its name, whether it
// runs on the event-loop thread (sync) or as a detached task (async), its
// parameters in binding order and its body. Binding follows one rule for
// all: JSON arguments by key with the reader's reasons, the first failure
// rejecting the call before the body runs; injected parameters never fail.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/application.hpp"
#include "commands/command_contract.hpp"
#include "commands/runtime.hpp"
#include "commands/window.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::commands {

// Where one call's answer goes: the calling window and the page's two
// one-shot callback ids. Used once.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  ReplyChannel(WindowRef window, std::uint32_t success_id, std::uint32_t error_id)
      : window_(std::move(window)), success_id_(success_id), error_id_(error_id) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;

  void resolve(const records::Value& value);
  void resolve_json(std::string json);
  void reject(std::string_view message);
  bool answered() const { return answered_; }

 private:
  void deliver(std::uint32_t id, std::string json);
  WindowRef window_;
  std::uint32_t success_id_ = 0;
  std::uint32_t error_id_ = 0;
  bool answered_ = false;
};

struct CommandCall {
  WindowRef window;
  Application* app = nullptr;
  std::string name;
  records::Object args;
  ReplyChannel reply;
};

// ---- Parameter kinds --------------------------------------------------------

template <class T>
struct Arg {
  std::string_view key;  // the camelCase key the page sends
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}
struct WindowParam {};
struct AppParam {};
template <class S>
struct StateParam {};

inline constexpr WindowParam calling_window{};
inline constexpr AppParam app_handle{};
template <class S>
inline constexpr StateParam<S> state{};

// "invalid args `key` for command `name`: reason"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// Binding a state that start-up never registered: a construction fault.
[[noreturn]] void missing_state(std::string_view command, const char* type_name);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class P>
struct Param;

template <class T>
struct Param<Arg<T>> {
  using Stored = std::optional<T>;
  static T take(Stored& slot) { return std::move(*slot); }
  static Result<void> bind(const Arg<T>& param, const CommandCall& call, Stored& slot) {
    const records::Value* value = call.args.find(param.key);
    if (value == nullptr) {
      if constexpr (IsOptional<T>::value) {
        slot.emplace(std::nullopt);
        return {};
      } else {
        return make_error(invalid_args(param.key, call.name,
                                       "command " + call.name + " missing required key " + std::string(param.key)));
      }
    }
    auto read = records::from_value<T>(*value);
    if (!read.ok()) return make_error(invalid_args(param.key, call.name, read.error()));
    slot.emplace(std::move(read).value());
    return {};
  }
};

template <>
struct Param<WindowParam> {
  using Stored = WindowRef;
  static WindowRef take(Stored& slot) { return std::move(slot); }
  static Result<void> bind(const WindowParam&, const CommandCall& call, Stored& slot) {
    slot = call.window;
    return {};
  }
};

template <>
struct Param<AppParam> {
  using Stored = Application*;
  static Application& take(Stored& slot) { return *slot; }
  static Result<void> bind(const AppParam&, const CommandCall& call, Stored& slot) {
    slot = call.app;
    return {};
  }
};

template <class S>
struct Param<StateParam<S>> {
  using Stored = S*;
  static S& take(Stored& slot) { return *slot; }
  static Result<void> bind(const StateParam<S>&, const CommandCall& call, Stored& slot) {
    slot = call.app->states().template find<S>();
    if (slot == nullptr) missing_state(call.name, typeid(S).name());
    return {};
  }
};

// Binds every parameter in order; stops at the first failure.
template <class... Params, std::size_t... I>
Result<void> bind_all(const CommandCall& call, const std::tuple<Params...>& params,
                      std::tuple<typename Param<Params>::Stored...>& slots, std::index_sequence<I...>) {
  Result<void> outcome;
  (void)((outcome = Param<Params>::bind(std::get<I>(params), call, std::get<I>(slots)), outcome.ok()) && ...);
  return outcome;
}

template <class Body, class... Params, std::size_t... I>
decltype(auto) call_body(Body& body, std::tuple<typename Param<Params>::Stored...>& slots, std::index_sequence<I...>) {
  return body(Param<Params>::take(std::get<I>(slots))...);
}

template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

// Writes a body's outcome as the answer.
template <class T>
void answer(ReplyChannel& reply, Result<T>&& outcome) {
  if (!outcome.ok()) {
    reply.reject(outcome.error());
    return;
  }
  if constexpr (std::is_void_v<T>) {
    reply.resolve(records::Value());
  } else {
    auto value = records::to_value(outcome.value());
    if (!value.ok())
      reply.reject(value.error());
    else
      reply.resolve(value.value());
  }
}

void report_sync_panic(CommandCall& call, std::exception_ptr error);
void report_task_panic(CommandCall& call, Runtime& runtime, std::exception_ptr error);

}  // namespace detail

struct Command {
  std::string_view name;
  bool async = false;
  std::function<void(CommandCall&&)> run;
  DescribeEntry describe;  // its arguments and answer, for the page contract
};

struct EventEntry {
  std::string_view name;
  DescribeEntry describe;
};

class CommandTable {
 public:
  // body(bound values...) -> Result<T>; answered before dispatch returns.
  template <class Body, class... Params>
  void add_sync(std::string_view name, Body body, Params... params) {
    using Outcome = std::invoke_result_t<Body&, decltype(detail::Param<Params>::take(
                                                    std::declval<typename detail::Param<Params>::Stored&>()))...>;
    auto describe = detail::describe_command<Outcome>(std::make_tuple(params...));
    add(Command{name, false,
                [body = std::move(body), params = std::make_tuple(params...)](CommandCall&& call) mutable {
                  using Slots = std::tuple<typename detail::Param<Params>::Stored...>;
                  auto indices = std::index_sequence_for<Params...>{};
                  try {
                    Slots slots;
                    auto bound = detail::bind_all(call, params, slots, indices);
                    if (!bound.ok()) return call.reply.reject(bound.error());
                    detail::answer(call.reply, detail::call_body<Body, Params...>(body, slots, indices));
                  } catch (...) {
                    detail::report_sync_panic(call, std::current_exception());
                  }
                },
                std::move(describe)});
  }

  // body(bound values...) -> Task<Result<T>>; runs as a detached task.
  template <class Body, class... Params>
  void add_async(std::string_view name, Body body, Params... params) {
    using Outcome = std::invoke_result_t<Body&, decltype(detail::Param<Params>::take(
                                                    std::declval<typename detail::Param<Params>::Stored&>()))...>;
    auto describe = detail::describe_command<Outcome>(std::make_tuple(params...));
    add(Command{
        name, true,
        [body = std::make_shared<Body>(std::move(body)), params = std::make_tuple(params...)](CommandCall&& call) {
          Runtime& runtime = call.app->runtime();
          runtime.spawn(run_task<Body, Params...>(std::move(call), body, params));
        },
        std::move(describe)});
  }

  // An event the back end emits, listed in the page contract.
  template <class P>
  void declare_event(const Event<P>& event) {
    events_.push_back(EventEntry{event.name, detail::describe_payload<P>()});
  }

  // Allocation-free exact match: by length, then bytes.
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }
  std::vector<std::string_view> names() const;
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<EventEntry>& events() const { return events_; }

 private:
  template <class Body, class... Params>
  static Task<void> run_task(CommandCall call, std::shared_ptr<Body> body, std::tuple<Params...> params) {
    using Slots = std::tuple<typename detail::Param<Params>::Stored...>;
    auto indices = std::index_sequence_for<Params...>{};
    std::exception_ptr failure;
    try {
      Slots slots;
      auto bound = detail::bind_all(call, params, slots, indices);
      if (!bound.ok()) {
        call.reply.reject(bound.error());
        co_return;
      }
      auto outcome = co_await detail::call_body<Body, Params...>(*body, slots, indices);
      slots = Slots{};
      detail::answer(call.reply, std::move(outcome));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) detail::report_task_panic(call, call.app->runtime(), failure);
  }

  void add(Command command);

  static constexpr std::size_t max_name_length = 64;
  std::vector<Command> commands_;
  std::vector<EventEntry> events_;
  // Indexes into commands_ grouped by name length.
  std::array<std::vector<std::uint16_t>, max_name_length + 1> by_length_;
};

// Matches the name and runs the command: answers sync commands and
// refusals at once, hands async ones to a task.
void dispatch_command(const CommandTable& table, CommandCall call);

}  // namespace tovrane::commands
