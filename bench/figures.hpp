#pragma once

// What both API and install benchmarks share: medians, timing, and running a
// command line whose output they read.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nearest rank: the smallest value that at least `share` of the values do not exceed.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0; }

struct CommandRun {
  double milliseconds = 0;
  std::string output;
};

// Runs `command` through the shell and keeps its standard output; nothing
// when it cannot start or exits with an error.
inline std::optional<CommandRun> run_command(const std::string& command) {
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  CommandRun run;
  std::array<char, 4096> buffer;
  for (std::size_t count; (count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.output.append(buffer.data(), count);
  const int status = ::pclose(pipe);
  run.milliseconds = milliseconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "command failed (status %d): %s\n", status, command.c_str());
    return std::nullopt;
  }
  return run;
}

}  // namespace corvane::bench
