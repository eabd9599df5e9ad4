// The manifest the page contract is generated from: arguments without the
// injected parameters, answers unwrapped from their tasks, records once by
// name with their keys, events once; a name two records share is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "records/record.hpp"

namespace tovrane::commands {
namespace {

// Reached twice, through Outcome's spots and as the event payload, yet expected only once under
// records.
struct Spot {
  records::u64 line = 0;
  static constexpr std::string_view record_name = "Spot";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(Spot, (), (line))

struct Outcome {
  // Between them the fields exercise optional, array, tuple and plain string types; the pair is
  // expected as a two-element tuple.
  std::optional<std::string> undo_id;
  std::vector<Spot> spots;
  std::pair<std::int32_t, double> span;
  std::string kind;
  static constexpr std::string_view record_name = "Outcome";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
  // The override wins over the camel style: kind is expected under the key type, while undo_id
  // becomes undoId.
  static constexpr std::pair<std::string_view, std::string_view> key_overrides[] = {{"kind", "type"}};
};
BOOST_DESCRIBE_STRUCT(Outcome, (), (undo_id, spots, span, kind))

struct Options {
  bool whole_word = false;
  static constexpr std::string_view record_name = "Options";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
  // Expected to surface as fieldsDefault true in the record's entry; the records without it show
  // false.
  static constexpr bool fields_default = true;
};
BOOST_DESCRIBE_STRUCT(Options, (), (whole_word))

// A record of another subsystem that happens to share a name.
struct OtherSpot {
  // Same record name and key as Spot but a string in place of a u64, so the two can't share one
  // entry.
  std::string line;
  static constexpr std::string_view record_name = "Spot";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(OtherSpot, (), (line))

constexpr Event<Spot> spot_event{"spot-found"};

// Compares the whole manifest text, so order and commas count as well as content. The bodies never
// run, because write_contract() only calls describe.
TEST(CommandContract, WritesArgumentsAnswersRecordsAndEventsByName) {
  CommandTable table;
  // Added before count but expected after it, which shows the sort. calling_window and app_handle
  // leave no trace in args because ParamShape writes nothing for kinds other than Arg.
  table.add_async(
      "replace", [](std::string, Options, WindowRef) -> Task<Result<Outcome>> { co_return Outcome{}; },
      arg<std::string>("query"), arg<Options>("options"), calling_window);
  // The void answer is expected as type null, and the optional argument as a wrapper around u32.
  table.add_sync(
      "count", [](Application&, std::optional<std::uint32_t>) -> Result<void> { return {}; }, app_handle,
      arg<std::optional<std::uint32_t>>("maxItems"));
  table.declare_event(spot_event);
  // The repeat has the same payload text, so it must be dropped without an error.
  table.declare_event(spot_event);

  auto contract = write_contract(table);
  ASSERT_TRUE(contract.ok()) << contract.error();
  EXPECT_EQ(
      contract.value(),
      R"({"commands":[)"
      R"({"name":"count","async":false,"args":[{"key":"maxItems","type":{"type":"optional","of":)"
      R"({"type":"integer","name":"u32"}}}],"result":{"type":"null"}},)"
      R"({"name":"replace","async":true,"args":[{"key":"query","type":{"type":"string"}},)"
      R"({"key":"options","type":{"type":"record","name":"Options"}}],)"
      R"("result":{"type":"record","name":"Outcome"}}],)"
      R"("events":[{"name":"spot-found","payload":{"type":"record","name":"Spot"}}],)"
      R"("records":{)"
      R"("Options":{"fieldsDefault":true,"fields":[{"key":"wholeWord","type":{"type":"boolean"}}]},)"
      R"("Outcome":{"fieldsDefault":false,"fields":[)"
      R"({"key":"undoId","type":{"type":"optional","of":{"type":"string"}}},)"
      R"({"key":"spots","type":{"type":"array","of":{"type":"record","name":"Spot"}}},)"
      R"({"key":"span","type":{"type":"tuple","of":[{"type":"integer","name":"i32"},{"type":"number","name":"f64"}]}},)"
      R"({"key":"type","type":{"type":"string"}}]},)"
      R"("Spot":{"fieldsDefault":false,"fields":[{"key":"line","type":{"type":"integer","name":"u64"}}]}}})"
      "\n");
}

// Both refusals come from write_contract(), not from registration: the table accepts each of these
// entries.
TEST(CommandContract, RefusesTwoRecordsOrTwoPayloadsUnderOneName) {
  CommandTable records_clash;
  records_clash.add_sync("first", []() -> Result<Spot> { return Spot{}; });
  records_clash.add_sync("second", []() -> Result<OtherSpot> { return OtherSpot{}; });
  auto clash = write_contract(records_clash);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), "two different records are named Spot");

  CommandTable events_clash;
  events_clash.declare_event(spot_event);
  // A string's payload text differs from that of the Spot record, so the comparison of neighbours
  // fails whichever of the two sorts first.
  events_clash.declare_event(Event<std::string>{"spot-found"});
  auto payloads = write_contract(events_clash);
  ASSERT_FALSE(payloads.ok());
  EXPECT_EQ(payloads.error(), "event spot-found has two payload types");
}

}  // namespace
}  // namespace tovrane::commands
