// Binding and answering, shared by the command table and the shell's script
// services: a declaration lists its parameters in binding order, each
// parameter kind says how it takes its value from the call, and the body's
// result is written straight to JSON text as the answer.
//
// Every kind has a Binding<P> with
//   using Stored = ...;                                  // the slot, default-constructible
//   static Result<void> bind(const P&, Call&, Stored&);  // may fail with the reason
//   static X take(Stored&);                              // the value the body receives
// A call type carries `args` (records::Object) and `invoked_name()` (the
// name argument errors use). Arguments bind by key with the reader's
// reasons; the first failure rejects the call before the body runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/window.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "records/result.hpp"
#include "records/written.hpp"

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
  // The answer's text as its writer hands it on.
  void resolve_stream(std::shared_ptr<records::TextStream> stream);
  void reject(std::string_view message);
  bool answered() const { return answered_; }

 private:
  // The window to answer, once; none when answered before or closed.
  WindowRef claim();
  void deliver(std::uint32_t id, std::string json);
  WindowRef window_;
  std::uint32_t success_id_ = 0;
  std::uint32_t error_id_ = 0;
  bool answered_ = false;
};

// The answer for a body's outcome: an error is rejected with its text; a
// result is written straight to JSON text (void is null). Text the body
// already wrote is handed on as it is: a listing runs to megabytes.
template <class T>
void write_answer(ReplyChannel& reply, Result<T>&& outcome) {
  if (!outcome.ok()) return reply.reject(outcome.error());
  if constexpr (std::is_void_v<T>) {
    reply.resolve_json("null");
  } else if constexpr (records::IsWritten<T>::value) {
    reply.resolve_json(std::move(outcome.value().text));
  } else if constexpr (records::IsStreamed<T>::value) {
    reply.resolve_stream(std::move(outcome.value().stream));
  } else {
    reply.resolve_json(records::to_document(outcome.value()));
  }
}

// ---- Arguments --------------------------------------------------------------

template <class T>
struct Arg {
  std::string_view key;  // the camelCase key the page sends
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

// "invalid args `key` for command `name`: reason"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class P>
struct Binding;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// An absent optional is none (so is null); an absent required key fails. A
// JSON value argument is moved out of the call, never copied.
template <class T>
struct Binding<Arg<T>> {
  using Stored = std::optional<T>;
  static T take(Stored& slot) { return std::move(*slot); }
  template <class Call>
  static Result<void> bind(const Arg<T>& param, Call& call, Stored& slot) {
    records::Value* value = call.args.find(param.key);
    if (value == nullptr) {
      if constexpr (detail::IsOptional<T>::value) {
        slot.emplace(std::nullopt);
        return {};
      } else {
        std::string name(call.invoked_name());
        return make_error(
            invalid_args(param.key, name, "command " + name + " missing required key " + std::string(param.key)));
      }
    }
    if constexpr (std::is_same_v<T, records::Value>) {
      slot.emplace(std::move(*value));
    } else if constexpr (std::is_same_v<T, std::optional<records::Value>>) {
      if (value->is_null())
        slot.emplace(std::nullopt);
      else
        slot.emplace(std::move(*value));
    } else {
      auto read = records::from_value<T>(*value);
      if (!read.ok()) return make_error(invalid_args(param.key, call.invoked_name(), read.error()));
      slot.emplace(std::move(read).value());
    }
    return {};
  }
};

// ---- A declaration's parameters ---------------------------------------------

template <class... Params>
struct ParameterList {
  using Slots = std::tuple<typename Binding<Params>::Stored...>;
  std::tuple<Params...> params;

  // Binds every parameter in order; stops at the first failure.
  template <class Call>
  Result<void> bind(Call& call, Slots& slots) const {
    return bind_each(call, slots, std::index_sequence_for<Params...>{});
  }

  template <class Body>
  static decltype(auto) call(Body& body, Slots& slots) {
    return call_each(body, slots, std::index_sequence_for<Params...>{});
  }

 private:
  template <class Call, std::size_t... I>
  Result<void> bind_each(Call& call, Slots& slots, std::index_sequence<I...>) const {
    Result<void> outcome;
    (void)((outcome = Binding<Params>::bind(std::get<I>(params), call, std::get<I>(slots)), outcome.ok()) && ...);
    return outcome;
  }
  template <class Body, std::size_t... I>
  static decltype(auto) call_each(Body& body, Slots& slots, std::index_sequence<I...>) {
    return body(Binding<Params>::take(std::get<I>(slots))...);
  }
};

template <class... Params>
ParameterList<Params...> parameter_list(Params... params) {
  return ParameterList<Params...>{std::make_tuple(params...)};
}

// What a body returns when called with its bound parameters: Result<T>, or
// Task<Result<T>> for an async command.
template <class Body, class... Params>
using BodyResult =
    std::invoke_result_t<Body&, decltype(Binding<Params>::take(std::declval<typename Binding<Params>::Stored&>()))...>;

}  // namespace tovrane::commands
