// The script services' table: every operation declared once with its module,
// its name, where it runs, its parameters in binding order and its body,
// bound and answered by the command table's rules (commands/binding.hpp).
// The table is also the allowlist: an operation of a known module that is
// not declared is refused with the not-allowed error.
//
//   table.add_now("path", "sep", [] { return Result<std::string>("/"); });
//   table.add_blocking("fs", "exists", exists, file_path("path"));
//   table.add_later<bool>("dialog", "ask", ask, calling_window, shell_handle, arg<std::string>("message"));
//
// add_now runs the body on the event-loop thread and answers its Result<T>;
// add_blocking binds and runs on the runtime's blocking pool; add_later
// passes the body an Answer<T> to call once, from any thread, when the
// result is known (after a dialog closes, or before work the answer must
// precede).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/binding.hpp"
#include "commands/command_contract.hpp"
#include "records/json.hpp"
#include "records/result.hpp"
#include "shell/configuration.hpp"
#include "shell/shell_window.hpp"

namespace tovrane::shell {

class ShellCore;

// One request for a script service (a message with the module field).
struct ServiceCall {
  ShellWindowRef window;
  ShellCore* shell = nullptr;
  std::string module;
  std::string command;
  records::Object args;
  commands::ReplyChannel reply;

  // "fs.read_text_file": the name used in argument errors.
  std::string invoked_name() const { return module + "." + command; }
};

// The shell's not-allowed error for a refused service operation.
std::string not_allowed(std::string_view module, std::string_view command);

// ---- Parameter kinds beyond commands::arg ----------------------------------

struct CallingWindowParam {};
struct ShellParam {};
inline constexpr CallingWindowParam calling_window{};  // ShellWindowRef
inline constexpr ShellParam shell_handle{};            // ShellCore&

// A text argument passed through a check of the configuration while binding,
// so a refusal stands in the argument's place.
template <class U>
struct CheckedArg {
  std::string_view key;
  Result<U> (*check)(const ShellConfiguration&, const std::string&);
};
template <class U>
constexpr CheckedArg<U> checked_arg(std::string_view key,
                                    Result<U> (*check)(const ShellConfiguration&, const std::string&)) {
  return {key, check};
}
// A path argument within the file-system scope, normalised and absolute.
CheckedArg<std::filesystem::path> file_path(std::string_view key);

// The configuration a call runs under; its shell is alive while it binds.
const ShellConfiguration& configuration_of(const ServiceCall& call);

}  // namespace tovrane::shell

namespace tovrane::commands {

template <>
struct Binding<shell::CallingWindowParam> {
  using Stored = shell::ShellWindowRef;
  static shell::ShellWindowRef take(Stored& slot) { return std::move(slot); }
  static Result<void> bind(const shell::CallingWindowParam&, const shell::ServiceCall& call, Stored& slot) {
    slot = call.window;
    return {};
  }
};

template <>
struct Binding<shell::ShellParam> {
  using Stored = shell::ShellCore*;
  static shell::ShellCore& take(Stored& slot) { return *slot; }
  static Result<void> bind(const shell::ShellParam&, const shell::ServiceCall& call, Stored& slot) {
    slot = call.shell;
    return {};
  }
};

template <class U>
struct Binding<shell::CheckedArg<U>> {
  using Stored = std::optional<U>;
  static U take(Stored& slot) { return std::move(*slot); }
  static Result<void> bind(const shell::CheckedArg<U>& param, shell::ServiceCall& call, Stored& slot) {
    if constexpr (std::is_same_v<U, std::filesystem::path>) {
      // A path is resolved against the scope, so control characters no file
      // name can hold are refused along with NUL.
      std::optional<records::PathText> text;
      TRY_VOID(Binding<Arg<records::PathText>>::bind(Arg<records::PathText>{param.key}, call, text));
      if (std::string problem = records::path_text_problem(*text, true); !problem.empty())
        return make_error(invalid_args(param.key, call.invoked_name(), problem));
      slot.emplace(TRY(param.check(shell::configuration_of(call), *text)));
    } else {
      std::optional<std::string> text;
      TRY_VOID(Binding<Arg<std::string>>::bind(Arg<std::string>{param.key}, call, text));
      slot.emplace(TRY(param.check(shell::configuration_of(call), *text)));
    }
    return {};
  }
};

namespace detail {

// The page contract lists what the page sends: the window and the shell are
// the call's own, and a checked argument is sent as its text.
template <>
struct ParamShape<shell::CallingWindowParam> {
  static void write(const shell::CallingWindowParam&, records::SchemaCatalog&, std::string&, bool&) {}
};
template <>
struct ParamShape<shell::ShellParam> {
  static void write(const shell::ShellParam&, records::SchemaCatalog&, std::string&, bool&) {}
};
template <class U>
struct ParamShape<shell::CheckedArg<U>> {
  static void write(const shell::CheckedArg<U>& param, records::SchemaCatalog& catalog, std::string& out, bool& first) {
    ParamShape<Arg<std::string>>::write(Arg<std::string>{param.key}, catalog, out, first);
  }
};

}  // namespace detail

}  // namespace tovrane::commands

namespace tovrane::shell {

// The deferred answer of an add_later operation; copies share one reply, and
// only the first call answers.
template <class T>
class Answer {
 public:
  explicit Answer(std::shared_ptr<commands::ReplyChannel> reply) : reply_(std::move(reply)) {}
  void operator()(Result<T> outcome) const { commands::write_answer(*reply_, std::move(outcome)); }

 private:
  std::shared_ptr<commands::ReplyChannel> reply_;
};

struct ServiceOperation {
  std::string_view module;
  std::string_view name;
  std::function<void(ServiceCall&&)> run;
  commands::DescribeEntry describe;  // its arguments and answer, for the page contract
};

class ServiceTable {
 public:
  template <class Body, class... Params>
  void add_now(std::string_view module, std::string_view name, Body body, Params... params) {
    add({module, name,
         [body = std::move(body), params = commands::parameter_list(params...)](ServiceCall&& call) mutable {
           run_now(call, [&] { answer(call, body, params); });
         },
         describe<commands::BodyResult<Body, Params...>>(params...)});
  }

  template <class Body, class... Params>
  void add_blocking(std::string_view module, std::string_view name, Body body, Params... params) {
    add({module, name,
         [body = std::make_shared<Body>(std::move(body)),
          params = commands::parameter_list(params...)](ServiceCall&& call) {
           run_in_background(std::move(call), [body, params](ServiceCall& request) { answer(request, *body, params); });
         },
         describe<commands::BodyResult<Body, Params...>>(params...)});
  }

  template <class T, class Body, class... Params>
  void add_later(std::string_view module, std::string_view name, Body body, Params... params) {
    add({module, name,
         [body = std::move(body), params = commands::parameter_list(params...)](ServiceCall&& call) mutable {
           run_now(call, [&] {
             using List = commands::ParameterList<Params...>;
             typename List::Slots slots;
             auto bound = params.bind(call, slots);
             if (!bound.ok()) return call.reply.reject(bound.error());
             Answer<T> reply(std::make_shared<commands::ReplyChannel>(std::move(call.reply)));
             auto with_answer = [&](auto&&... values) { body(reply, std::forward<decltype(values)>(values)...); };
             List::call(with_answer, slots);
           });
         },
         describe<Result<T>>(params...)});
  }

  // The operation, or null when the module or the operation is not declared.
  const ServiceOperation* find(std::string_view module, std::string_view name) const;
  const std::vector<ServiceOperation>& operations() const { return operations_; }
  bool has_module(std::string_view module) const;
  std::size_t size() const { return operations_.size(); }

 private:
  template <class Body, class List>
  static void answer(ServiceCall& call, Body& body, const List& params) {
    typename List::Slots slots;
    auto bound = params.bind(call, slots);
    if (!bound.ok()) return call.reply.reject(bound.error());
    commands::write_answer(call.reply, List::call(body, slots));
  }

  template <class Outcome, class... Params>
  static commands::DescribeEntry describe(const Params&... params) {
    return commands::detail::describe_command<Outcome>(std::make_tuple(params...));
  }

  // On the event-loop thread; an escaping exception is answered as a panic.
  static void run_now(ServiceCall& call, const std::function<void()>& job);
  // On the blocking pool, the shell kept alive meanwhile; an escaping
  // exception is answered with the runtime's description.
  static void run_in_background(ServiceCall&& call, std::function<void(ServiceCall&)> job);

  void add(ServiceOperation operation);

  std::vector<ServiceOperation> operations_;
};

}  // namespace tovrane::shell
