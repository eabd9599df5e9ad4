/*
 * Builds the manifest as one JSON text, section by section. The describe functions write types
 * into the text and register the records they reach in one shared catalog, which is why the
 * records section comes last. Commands and events are sorted so that registration order does not
 * show, and a clash of event payloads or record names gives an error in place of the text.
 */
#include "commands/command_contract.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "commands/command_table.hpp"

namespace tovrane::commands {

namespace {

// Sorts pointers and leaves the table's own order alone; they hold only while the entries vector
// is neither changed nor destroyed. Equal names end up side by side, which the event loop below
// needs to spot repeats.
template <class Entry>
std::vector<const Entry*> by_name(const std::vector<Entry>& entries) {
  std::vector<const Entry*> sorted;
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return sorted;
}

}  // namespace

Result<std::string> write_contract(const CommandTable& table, const std::vector<ServiceContractEntry>& services) {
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
      // Compares the written JSON, so two record types with the same record name look equal here
      // and are left to the catalog's check at the end.
      if (entry != previous_entry) return make_error("event " + std::string(event->name) + " has two payload types");
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += entry;
    previous_name = event->name;
    previous_entry = std::move(entry);
  }
  out += ']';
  // A table without services (a subsystem's own) writes no such section.
  if (!services.empty()) out += R"(,"services":[)";
  std::vector<const ServiceContractEntry*> sorted_services;
  for (const auto& service : services) sorted_services.push_back(&service);
  std::sort(sorted_services.begin(), sorted_services.end(),
            [](const auto* a, const auto* b) { return std::tie(a->module, a->name) < std::tie(b->module, b->name); });
  first = true;
  for (const ServiceContractEntry* service : sorted_services) {
    if (!first) out += ',';
    first = false;
    out += R"({"module":)";
    records::write_string(service->module, out);
    out += R"(,"name":)";
    records::write_string(service->name, out);
    out += ',';
    service->describe(catalog, out);
    out += '}';
  }
  if (!services.empty()) out += ']';
  out += R"(,"records":)";
  catalog.write_records(out);
  out += "}\n";
  // Checked after every describe has run, since any of them can bring in the clashing record.
  if (catalog.conflict()) return make_error("two different records are named " + *catalog.conflict());
  return out;
}

}  // namespace tovrane::commands
