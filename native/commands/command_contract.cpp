#include "commands/command_contract.hpp"

#include <algorithm>
#include <vector>

#include "commands/command_table.hpp"

namespace tovrane::commands {

namespace {

template <class Entry>
std::vector<const Entry*> by_name(const std::vector<Entry>& entries) {
  std::vector<const Entry*> sorted;
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return sorted;
}

}  // namespace

Result<std::string> write_contract(const CommandTable& table) {
  records::SchemaCatalog catalog;
  std::string out = R"({"commands":[)";
  bool first = true;
  for (const Command* command : by_name(table.commands())) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":)";
    records::write_string(command->name, out);
    out += command->async ? R"(,"async":true,)" : R"(,"async":false,)";
    command->describe(catalog, out);
    out += '}';
  }
  out += R"(],"events":[)";
  first = true;
  std::string_view previous_name;
  std::string previous_entry;
  for (const EventEntry* event : by_name(table.events())) {
    std::string entry = R"({"name":)";
    records::write_string(event->name, entry);
    entry += ',';
    event->describe(catalog, entry);
    entry += '}';
    // Two subsystems may emit one event; it is listed once, with one payload.
    if (!first && event->name == previous_name) {
      if (entry != previous_entry) return make_error("event " + std::string(event->name) + " has two payload types");
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += entry;
    previous_name = event->name;
    previous_entry = std::move(entry);
  }
  out += R"(],"records":)";
  catalog.write_records(out);
  out += "}\n";
  if (catalog.conflict()) return make_error("two different records are named " + *catalog.conflict());
  return out;
}

}  // namespace tovrane::commands
