// Reading and writing speed of our JSON layer beside nlohmann-json, measured
// on the same ~10 MB document in the same run. Each figure is the best of
// several rounds, in megabytes of document text per second.
#include <boost/describe/class.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "records/json.hpp"
#include "records/record.hpp"

namespace bench {

using tovrane::records::u64;

struct Child {
  u64 depth = 0;
  std::string label;
  static constexpr std::string_view record_name = "Child";
  static constexpr tovrane::records::KeyStyle key_style = tovrane::records::KeyStyle::snake;
};
// nlohmann takes the member names as keys just as they stand and throws in its typed read when one
// is absent, so the keys our writer puts in the document must match them. A new member belongs in
// both macro lists, or one side does less work than the other.
BOOST_DESCRIBE_STRUCT(Child, (), (depth, label))
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Child, depth, label)

struct Entry {
  std::string path;
  std::string name;
  u64 size = 0;
  u64 modified = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::string note;
  std::vector<std::uint8_t> bytes;
  Child child;
  static constexpr std::string_view record_name = "Entry";
  static constexpr tovrane::records::KeyStyle key_style = tovrane::records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (path, name, size, modified, ratio, tags, note, bytes, child))
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Entry, path, name, size, modified, ratio, tags, note, bytes, child)

std::vector<Entry> make_entries(std::size_t target_bytes) {
  std::vector<Entry> entries;
  std::size_t approximate = 0;
  for (u64 index = 0; approximate < target_bytes; ++index) {
    Entry entry;
    entry.name = "file_" + std::to_string(index) + (index % 3 == 0 ? ".cpp" : ".ts");
    entry.path = "/home/user/projects/tovrane/src/module_" + std::to_string(index % 97) + "/" + entry.name;
    entry.size = index * 7919 % 1000003;
    // These values lie above 2^53 and mostly are no multiple of 256, the spacing of doubles at
    // this size, so a reader that went through a double would lose digits and fail the text
    // comparison in main.
    entry.modified = 1733990400000000000ULL + index * 1000003;
    // Most sevenths have no short decimal form, so number printing and parsing do full work: index
    // 1 gives 0.142857..., while index 7 gives exactly 1.
    entry.ratio = static_cast<double>(index % 1000) / 7.0;
    entry.tags = {"source", index % 2 == 0 ? "tracked" : "ignored", "ünïcödé"};
    // Mixes characters that JSON must escape with two- and four-byte UTF-8, so string code cannot
    // stay on a plain ASCII path. A hex escape takes in any hex digits that follow it; here the
    // spaces end them.
    entry.note =
        "line one\nline \"two\"\twith tab and back\\slash, caf\xc3\xa9 \xf0\x9f\x98\x80 #" + std::to_string(index);
    // Gives values of one to three digits: for index 0 they run 0, 31, 62 and so on, and i = 9
    // wraps from 279 to 23.
    for (int i = 0; i < 32; ++i)
      entry.bytes.push_back(static_cast<std::uint8_t>((index + static_cast<u64>(i) * 31) & 0xFF));
    entry.child = Child{index % 16, "child of " + entry.name};
    // An estimate of one record's text, not a measurement: a target of 10,000,000 stops after
    // 23,810 records. The speeds use the real text size instead.
    approximate += 420;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Best time of the rounds, in seconds.
double best_of(int rounds, const std::function<void()>& work) {
  // Larger than any real time, so the first round replaces it; with no rounds it is what comes
  // back.
  double best = 1e100;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

// Results feed this volatile so that the compiler cannot drop the timed work as unused.
volatile std::size_t sink = 0;

// Resident and peak resident memory in KiB; writing "5" to clear_refs
// starts the peak again from what is resident now.
std::pair<long, long> resident_kib() {
  std::ifstream status("/proc/self/status");
  long resident = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of the label; atol then passes over the blanks and stops before the
    // unit. If the file cannot be read, both figures stay 0.
    if (line.starts_with("VmRSS:")) resident = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
  }
  return {resident, peak};
}

// A document of `bytes` text repeating one element in an array, as a page
// could send it in a frame.
std::string hostile_document(const std::string& element, std::size_t bytes) {
  // The result has at least one element and ends within an element's length of the requested size:
  // "0" with 10 bytes gives [0,0,0,0], 9 characters.
  std::string text = "[";
  while (text.size() + element.size() + 2 < bytes) text += element + ",";
  text += element + "]";
  return text;
}

// In a fresh process (the caller's freed memory would hide the cost): what
// reading the document into a value holds at its peak and once read, as
// multiples of the text size.
int measure_hostile(const std::string& element, std::size_t bytes) {
  const std::string text = hostile_document(element, bytes);
  // The temporary stream closes at the end of this statement, which flushes the "5" before the
  // baseline is taken. The text already exists by then, so its own memory is not counted.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = resident_kib().first;
  auto parsed = tovrane::records::parse(text);
  // Must run while parsed is still alive, or the held figure would miss the value.
  const auto [after, peak] = resident_kib();
  const double size_kib = static_cast<double>(text.size()) / 1024;
  std::printf("  %-12s %6.1f MB %10s %8.1fx %8.1fx\n", ("[" + element + ",...]").c_str(), text.size() / 1e6,
              parsed.ok() ? "read" : "refused", (peak - before) / size_kib, (after - before) / size_kib);
  return 0;
}

// Takes times in seconds and prints speeds: 10 MB in 0.05 s against 0.1 s gives 200, 100 and
// 2.00x.
void report(const char* what, double megabytes, double ours, double theirs) {
  std::printf("%-34s %10.1f %12.1f %9.2fx\n", what, megabytes / ours, megabytes / theirs, theirs / ours);
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  namespace records = tovrane::records;
  constexpr int rounds = 5;
  // Must come before the records are built, so the child process measures with a fresh heap.
  if (argc == 4 && std::string(argv[1]) == "--hostile") return measure_hostile(argv[2], std::stoul(argv[3]));

  const std::vector<Entry> entries = make_entries(10 * 1000 * 1000);
  const std::string text = records::to_document(entries);
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  // Both sides must agree on the document before their speed means anything.
  const auto ours_parsed = records::parse(text);
  if (!ours_parsed.ok()) {
    std::fprintf(stderr, "our reader refused the document: %s\n", ours_parsed.error().c_str());
    return 1;
  }
  // The ordered type keeps keys as they came; plain nlohmann::json sorts them, so its output could
  // not equal the text.
  const nlohmann::ordered_json theirs_ordered = nlohmann::ordered_json::parse(text);
  if (theirs_ordered.dump() != text || records::to_json(*ours_parsed) != text) {
    std::fprintf(stderr, "the two writers disagree on the document\n");
    return 1;
  }
  const auto ours_typed = records::read_document<std::vector<Entry>>(text);
  if (!ours_typed.ok() || records::to_document(*ours_typed) != text) {
    std::fprintf(stderr, "our record reader does not give back the records: %s\n",
                 ours_typed.ok() ? "they differ" : ours_typed.error().c_str());
    return 1;
  }

  std::printf("document: %.1f MB, %zu records\n", megabytes, entries.size());
  std::printf("%-34s %10s %12s %10s\n", "MB/s", "tovrane", "nlohmann", "ratio");

  // The parsed value is a temporary, so freeing it falls inside the timed round, for both sides
  // alike.
  const double read_ours = best_of(rounds, [&] { sink = sink + records::parse(text)->as_array().size(); });
  const double read_theirs = best_of(rounds, [&] { sink = sink + nlohmann::json::parse(text).size(); });
  const double read_theirs_ordered = best_of(rounds, [&] { sink = sink + nlohmann::ordered_json::parse(text).size(); });
  report("read into a value", megabytes, read_ours, read_theirs);
  report("read into a value (ordered peer)", megabytes, read_ours, read_theirs_ordered);

  const records::Value& ours_value = *ours_parsed;
  const nlohmann::json theirs_value = nlohmann::json::parse(text);
  const double write_ours = best_of(rounds, [&] { sink = sink + records::to_json(ours_value).size(); });
  const double write_theirs = best_of(rounds, [&] { sink = sink + theirs_value.dump().size(); });
  const double write_theirs_ordered = best_of(rounds, [&] { sink = sink + theirs_ordered.dump().size(); });
  report("write a value", megabytes, write_ours, write_theirs);
  report("write a value (ordered peer)", megabytes, write_ours, write_theirs_ordered);

  const double typed_read_ours =
      best_of(rounds, [&] { sink = sink + records::read_document<std::vector<Entry>>(text)->size(); });
  const double typed_read_theirs =
      best_of(rounds, [&] { sink = sink + nlohmann::json::parse(text).get<std::vector<Entry>>().size(); });
  const double typed_write_ours = best_of(rounds, [&] { sink = sink + records::to_document(entries).size(); });
  // Builds a nlohmann value from the records and then prints it, so both steps are in this time.
  const double typed_write_theirs = best_of(rounds, [&] { sink = sink + nlohmann::json(entries).dump().size(); });
  report("read records", megabytes, typed_read_ours, typed_read_theirs);
  report("write records", megabytes, typed_write_ours, typed_write_theirs);
  std::printf("(ratio above 1: ours is faster)\n");

  // One object of 80,000 keys with and without one key repeated, and a map of
  // strings the same: a repeat must not make reading quadratic.
  std::string keys = "{", repeated = "{", headers = "{";
  for (int i = 0; i < 80000; ++i) {
    const std::string member = (i ? "," : "") + std::string("\"key") + std::to_string(i) + "\":0";
    keys += member;
    repeated += member;
    headers += (i ? "," : "") + std::string("\"h") + std::to_string(i) + "\":\"v\"";
  }
  keys += "}";
  // The repeat comes last, after 80,000 distinct keys. Comparing each key with those before it
  // would take about 3.2 billion comparisons.
  repeated += ",\"key0\":1}";
  headers += ",\"h0\":\"w\"}";
  const double distinct_keys = best_of(rounds, [&] { sink = sink + records::parse(keys)->as_object().size(); });
  const double one_repeat = best_of(rounds, [&] { sink = sink + records::parse(repeated)->as_object().size(); });
  const double map_repeat =
      best_of(rounds, [&] { sink = sink + records::read_document<records::StringMap>(headers)->entries.size(); });
  std::printf("80,000 keys: %.1f ms distinct, %.1f ms with one repeat, %.1f ms as a string map with one repeat\n",
              distinct_keys * 1e3, one_repeat * 1e3, map_repeat * 1e3);

  // Memory a document read into a value holds, for the shapes that cost the
  // most per byte of text.
  std::printf("memory of a read document, as multiples of its text:\n  %-12s %9s %10s %9s %9s\n", "document", "size",
              "", "peak", "held");
  // The children write to the same output, so text still buffered here would otherwise appear
  // after their rows.
  std::fflush(stdout);
  for (const char* element : {"0", "\"\"", "[]", "{}", "\"a\"", "[0]", "{\"a\":0}"})
    for (std::size_t bytes : {std::size_t{5'000'000}, std::size_t{20'000'000}}) {
      // The process id is spelled out because /proc/self/exe would name the shell that system
      // starts. The single quotes keep the element whole, so an element must not contain one.
      const std::string command =
          "/proc/" + std::to_string(::getpid()) + "/exe --hostile '" + element + "' " + std::to_string(bytes);
      // A refused document still exits with 0 and shows as a row; a child that fails to run or
      // crashes ends the benchmark.
      if (std::system(command.c_str()) != 0) return 1;
    }
  return 0;
}
