// The figures a benchmark hands to the one table `make bench` prints at its
// end (bench/table.mjs): one JSON line per figure, appended to the file
// TOVRANE_BENCH_TABLE names; without it nothing is written.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>

namespace tovrane::bench {

inline void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  out += '"';
}

// `ratio`: ours over the floor or peer measured in the same run; `low` and
// `high`: the rounds' spread of it (negative when there is none); `aim`:
// the ratio aimed at ("≤ 1.2", "≥ 0.8"), empty when none is set.
inline void record_figure(const std::string& figure, double ratio, double low, double high, const std::string& against,
                          const std::string& aim, const std::string& detail) {
  const char* file = std::getenv("TOVRANE_BENCH_TABLE");
  if (file == nullptr || *file == '\0') return;
  double load[3] = {};
  ::getloadavg(load, 3);
  std::string line = "{\"figure\":";
  append_json_string(line, figure);
  line += ",\"ratio\":" + std::to_string(ratio);
  if (low >= 0 && high >= 0) line += ",\"low\":" + std::to_string(low) + ",\"high\":" + std::to_string(high);
  line += ",\"against\":";
  append_json_string(line, against);
  if (!aim.empty()) {
    line += ",\"aim\":";
    append_json_string(line, aim);
  }
  line += ",\"detail\":";
  append_json_string(line, detail);
  line += ",\"load\":" + std::to_string(load[0]) + "}\n";
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fputs(line.c_str(), out);
    std::fclose(out);
  }
}

}  // namespace tovrane::bench
