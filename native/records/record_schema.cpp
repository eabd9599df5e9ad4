/*
 * Gathers each record's field JSON under its name and writes them all as one object. begin_record
 * stores the name with empty fields before they are described, so a record that contains itself
 * does not recurse forever.
 */
#include "records/record_schema.hpp"

namespace tovrane::records {

bool SchemaCatalog::begin_record(std::string_view name, std::type_index type) {
  auto found = records_.find(name);
  if (found == records_.end()) {
    records_.emplace(std::string(name), Entry{type, {}});
    return true;
  }
  // The type that came first keeps its entry; the later one is turned away undescribed.
  if (found->second.type != type && !conflict_) conflict_ = std::string(name);
  return false;
}

void SchemaCatalog::finish_record(std::string_view name, std::string fields) {
  auto found = records_.find(name);
  if (found != records_.end()) found->second.fields = std::move(fields);
}

void SchemaCatalog::write_records(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [name, entry] : records_) {
    if (!first) out += ',';
    first = false;
    write_string(name, out);
    out += ':';
    out += entry.fields;
  }
  out += '}';
}

}  // namespace tovrane::records
