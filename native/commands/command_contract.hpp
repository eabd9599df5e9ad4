// What the page contract is written from: each command's JSON arguments and
// answer, and each event's name with its payload, taken from the same
// declarations that bind and answer them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/runtime.hpp"
#include "records/record_schema.hpp"
#include "records/result.hpp"

namespace tovrane::commands {

template <class T>
struct Arg;

// An event the back end emits, declared once where it is emitted:
//   inline constexpr commands::Event<FileChangeBatch> file_changes_event{"file-changes"};
// Emitting through it checks the payload type; registering it with the
// command table puts it in the page contract.
template <class P>
struct Event {
  std::string_view name;
};

// Appends one entry's JSON to out, naming the records it reaches in the
// catalog.
using DescribeEntry = std::function<void(records::SchemaCatalog&, std::string&)>;

namespace detail {

// Injected parameters are not part of what the page sends.
template <class P>
struct ParamShape {
  static void write(const P&, records::SchemaCatalog&, std::string&, bool&) {}
};

template <class T>
struct ParamShape<Arg<T>> {
  static void write(const Arg<T>& param, records::SchemaCatalog& catalog, std::string& out, bool& first) {
    if (!first) out += ',';
    first = false;
    out += R"({"key":)";
    records::write_string(param.key, out);
    out += R"(,"type":)";
    catalog.write_type<T>(out);
    out += '}';
  }
};

template <class R>
struct AnsweredType;
template <class T>
struct AnsweredType<Result<T>> {
  using type = T;
};
template <class T>
struct AnsweredType<Task<Result<T>>> {
  using type = T;
};

// {"args":[{"key":"path","type":S},...],"result":S}
template <class Outcome, class... Params>
DescribeEntry describe_command(const std::tuple<Params...>& params) {
  return [params](records::SchemaCatalog& catalog, std::string& out) {
    out += R"("args":[)";
    bool first = true;
    std::apply([&](const auto&... param) { (ParamShape<Params>::write(param, catalog, out, first), ...); }, params);
    out += R"(],"result":)";
    catalog.write_type<typename AnsweredType<Outcome>::type>(out);
  };
}

template <class P>
DescribeEntry describe_payload() {
  return [](records::SchemaCatalog& catalog, std::string& out) {
    out += R"("payload":)";
    catalog.write_type<P>(out);
  };
}

}  // namespace detail

class CommandTable;

// One operation of the shell's script services, as the page contract lists
// it: its module, its name, and its arguments and answer.
struct ServiceContractEntry {
  std::string_view module;
  std::string_view name;
  DescribeEntry describe;
};

// The manifest of every command and event the table holds, and of the
// shell's script services:
// {"commands":[{"name":..,"async":..,"args":[..],"result":S},..],
//  "events":[{"name":..,"payload":S},..],
//  "services":[{"module":..,"name":..,"args":[..],"result":S},..],"records":{..}},
// commands and events by name, services by module and name (no "services"
// without any). Fails when two different records share a name.
Result<std::string> write_contract(const CommandTable& table, const std::vector<ServiceContractEntry>& services = {});

}  // namespace tovrane::commands
