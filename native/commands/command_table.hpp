// The command table: every command declared once with its name, whether it
// runs on the event-loop thread (sync) or as a detached task (async), its
// parameters in binding order and its body. Binding and answering are
// binding.hpp's: JSON arguments by key with the reader's reasons, the first
// failure rejecting the call before the body runs, injected parameters never
// failing, and the result written straight to JSON text.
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
#include "commands/binding.hpp"
#include "commands/command_contract.hpp"
#include "commands/runtime.hpp"
#include "commands/window.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/result.hpp"

namespace tovrane::commands {

struct CommandCall {
  WindowRef window;
  Application* app = nullptr;
  std::string name;
  records::Object args;
  ReplyChannel reply;

  const std::string& invoked_name() const { return name; }
};

// ---- Parameter kinds --------------------------------------------------------

struct WindowParam {};
struct AppParam {};
template <class S>
struct StateParam {};

inline constexpr WindowParam calling_window{};
inline constexpr AppParam app_handle{};
template <class S>
inline constexpr StateParam<S> state{};

// Binding a state that start-up never registered: a construction fault.
[[noreturn]] void missing_state(std::string_view command, const char* type_name);

template <>
struct Binding<WindowParam> {
  using Stored = WindowRef;
  static WindowRef take(Stored& slot) { return std::move(slot); }
  static Result<void> bind(const WindowParam&, const CommandCall& call, Stored& slot) {
    slot = call.window;
    return {};
  }
};

template <>
struct Binding<AppParam> {
  using Stored = Application*;
  static Application& take(Stored& slot) { return *slot; }
  static Result<void> bind(const AppParam&, const CommandCall& call, Stored& slot) {
    slot = call.app;
    return {};
  }
};

template <class S>
struct Binding<StateParam<S>> {
  using Stored = S*;
  static S& take(Stored& slot) { return *slot; }
  static Result<void> bind(const StateParam<S>&, const CommandCall& call, Stored& slot) {
    slot = call.app->states().template find<S>();
    if (slot == nullptr) missing_state(call.name, typeid(S).name());
    return {};
  }
};

namespace detail {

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
    auto describe = detail::describe_command<BodyResult<Body, Params...>>(std::make_tuple(params...));
    add(Command{name, false,
                [body = std::move(body), params = parameter_list(params...)](CommandCall&& call) mutable {
                  using List = ParameterList<Params...>;
                  try {
                    typename List::Slots slots;
                    auto bound = params.bind(call, slots);
                    if (!bound.ok()) return call.reply.reject(bound.error());
                    write_answer(call.reply, List::call(body, slots));
                  } catch (...) {
                    detail::report_sync_panic(call, std::current_exception());
                  }
                },
                std::move(describe)});
  }

  // body(bound values...) -> Task<Result<T>>; runs as a detached task.
  template <class Body, class... Params>
  void add_async(std::string_view name, Body body, Params... params) {
    auto describe = detail::describe_command<BodyResult<Body, Params...>>(std::make_tuple(params...));
    add(Command{
        name, true,
        [body = std::make_shared<Body>(std::move(body)), params = parameter_list(params...)](CommandCall&& call) {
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
  static Task<void> run_task(CommandCall call, std::shared_ptr<Body> body, ParameterList<Params...> params) {
    using List = ParameterList<Params...>;
    std::exception_ptr failure;
    try {
      typename List::Slots slots;
      auto bound = params.bind(call, slots);
      if (!bound.ok()) {
        call.reply.reject(bound.error());
        co_return;
      }
      auto outcome = co_await List::call(*body, slots);
      slots = typename List::Slots{};
      write_answer(call.reply, std::move(outcome));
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
