// The shape of a field type as JSON, for the page's generated types. Every
// record met on the way is recorded once by name with its keys in
// declaration order, so a shape names records instead of repeating them.
//
// Shapes: {"type":"string"}, {"type":"boolean"}, {"type":"integer","name":"u32"},
// {"type":"number","name":"f64"}, {"type":"optional","of":S},
// {"type":"array","of":S}, {"type":"map","of":S}, {"type":"tuple","of":[S,S]},
// {"type":"any"}, {"type":"null"}, {"type":"record","name":"Name"} and
// {"type":"union","of":[S,...]} (a variant, written as the alternative held).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "records/record.hpp"

namespace tovrane::records {

class SchemaCatalog;

namespace detail {

template <class T>
struct Schema;

template <>
struct Schema<void> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"null"})"; }
};
template <>
struct Schema<std::string> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"string"})"; }
};
template <>
struct Schema<PathText> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"string"})"; }
};
template <>
struct Schema<bool> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"boolean"})"; }
};
template <SupportedInteger T>
struct Schema<T> {
  static void write(SchemaCatalog&, std::string& out) {
    out += R"({"type":"integer","name":")";
    out += IntegerName<T>::text;
    out += "\"}";
  }
};
template <>
struct Schema<u128> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"integer","name":"u128"})"; }
};
template <>
struct Schema<double> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"number","name":"f64"})"; }
};
template <>
struct Schema<Value> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"any"})"; }
};
template <>
struct Schema<StringMap> {
  static void write(SchemaCatalog&, std::string& out) { out += R"({"type":"map","of":{"type":"string"}})"; }
};
template <class T>
struct Schema<std::optional<T>> {
  static void write(SchemaCatalog& catalog, std::string& out) {
    out += R"({"type":"optional","of":)";
    Schema<T>::write(catalog, out);
    out += '}';
  }
};
template <class T>
struct Schema<std::vector<T>> {
  static void write(SchemaCatalog& catalog, std::string& out) {
    out += R"({"type":"array","of":)";
    Schema<T>::write(catalog, out);
    out += '}';
  }
};
template <class A, class B>
struct Schema<std::pair<A, B>> {
  static void write(SchemaCatalog& catalog, std::string& out) {
    out += R"({"type":"tuple","of":[)";
    Schema<A>::write(catalog, out);
    out += ',';
    Schema<B>::write(catalog, out);
    out += "]}";
  }
};
template <class... A>
struct Schema<std::variant<A...>> {
  static void write(SchemaCatalog& catalog, std::string& out) {
    out += R"({"type":"union","of":[)";
    bool first = true;
    ((out += first ? "" : ",", first = false, Schema<A>::write(catalog, out)), ...);
    out += "]}";
  }
};
// Defined once SchemaCatalog is complete (a plain function: some
// compilers cannot match an out-of-line member of a constrained
// specialization).
template <class T>
void write_record_schema(SchemaCatalog& catalog, std::string& out);
template <Record T>
struct Schema<T> {
  static void write(SchemaCatalog& catalog, std::string& out) { write_record_schema<T>(catalog, out); }
};

}  // namespace detail

class SchemaCatalog {
 public:
  // Appends T's shape to out.
  template <class T>
  void write_type(std::string& out) {
    detail::Schema<std::remove_cvref_t<T>>::write(*this, out);
  }

  // {"Name":{"fieldsDefault":false,"fields":[{"key":"k","type":S},...]},...}
  // in name order.
  void write_records(std::string& out) const;

  // Two different records under one name cannot both be written; the first
  // such name is kept here.
  const std::optional<std::string>& conflict() const { return conflict_; }

  // Reserves the name for this record type; answers whether the caller
  // should describe its fields (false once the name is known).
  bool begin_record(std::string_view name, std::type_index type);
  void finish_record(std::string_view name, std::string fields);

 private:
  struct Entry {
    std::type_index type;
    std::string fields;
  };
  std::map<std::string, Entry, std::less<>> records_;
  std::optional<std::string> conflict_;
};

namespace detail {

template <class T>
void write_record_schema(SchemaCatalog& catalog, std::string& out) {
  const std::string_view name = T::record_name;
  out += R"({"type":"record","name":)";
  write_string(name, out);
  out += '}';
  if (!catalog.begin_record(name, typeid(T))) return;
  const KeyTable& table = key_table<T>();
  std::string fields = R"({"fieldsDefault":)";
  fields += fields_default<T>() ? "true" : "false";
  fields += R"(,"fields":[)";
  std::size_t index = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto member) {
    using D = decltype(member);
    if (index > 0) fields += ',';
    fields += R"({"key":)";
    write_string(table.keys[index], fields);
    fields += R"(,"type":)";
    Schema<FieldType<T, D>>::write(catalog, fields);
    fields += '}';
    ++index;
  });
  fields += "]}";
  catalog.finish_record(name, std::move(fields));
}

}  // namespace detail
}  // namespace tovrane::records
