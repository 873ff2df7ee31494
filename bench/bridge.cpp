// The time a page call takes, from `invoke` in the page to its settled promise,
// in the real web view: a small answer and a catalogue-sized one (~100 KB),
// one call at a time. Run it on a display:
//   tests/shell/with-display bench-bridge [small calls, 400] [large calls, 100]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/real_window.hpp"
#include "unit/asset_test_table.hpp"

namespace {

using nlohmann::json;
using namespace corvane;
using namespace corvane::shell;

constexpr std::string_view page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/probe.js"></script></head><body></body></html>)html";

constexpr std::string_view probe = R"js(
const bridge = window.__CORVANE__;
async function timings(command, count) {
  const times = [];
  const first = performance.now();
  for (let index = 0; index < count; index += 1) {
    const start = performance.now();
    await bridge.invoke(command);
    times.push(performance.now() - start);
  }
  const mean = (performance.now() - first) / count;
  times.sort((a, b) => a - b);
  return { mean, median: times[Math.floor(count / 2)], p90: times[Math.floor(count * 0.9)] };
}
const counts = await bridge.invoke("bench_counts");
await timings("bench_small", 50);  // warm-up
const small = await timings("bench_small", counts.small);
const large = await timings("bench_large", counts.large);
await bridge.invoke("bench_report", { small, large });
)js";

// A catalogue page's shape: a hundred games with their texts.
json catalogue_answer() {
  json games = json::array();
  for (int index = 0; index < 100; ++index)
    games.push_back({{"id", "game-" + std::to_string(index)},
                     {"title", "A game with a title – Nº " + std::to_string(index)},
                     {"summary", std::string(900, 'x')},
                     {"price", {{"amount", 0}, {"currency", "EUR"}}}});
  return {{"games", games}, {"next", nullptr}};
}

json report;
json counts = {{"small", 400}, {"large", 100}};

bool handle(std::string_view name, const json& args, CallContext& call, Answer answer) {
  static const json large = catalogue_answer();
  if (name == "bench_counts") return answer(counts), true;
  if (name == "bench_small") return answer(json("macos")), true;
  if (name == "bench_large") return answer(large), true;
  if (name == "bench_report") return shell::testing::take_report(report, args, call, answer), true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  if (argc > 1) counts["small"] = std::atoi(argv[1]);
  if (argc > 2) counts["large"] = std::atoi(argv[2]);
  static corvane::shell::testing::TestAssetTable assets;
  assets.add("/index.html", page);
  assets.add("/probe.js", probe);
  assets.add_page("/index.html");
  auto context = build_app_context(compiled_app_config_text(), assets.table(), shell::testing::test_icon_pixels());
  if (!context) return 1;
  auto app = Application::create(std::move(*context), handle, [](Application&) -> Status { return {}; });
  if (!app || !(*app)->run() || report.is_null()) {
    std::fprintf(stderr, "the page did not report\n");
    return 1;
  }
  // The page's clock counts whole milliseconds: the mean of a run of calls is the finer figure.
  std::printf("answer size  mean ms  median ms  p90 ms\n");
  for (const auto& [label, key] : {std::pair{"small  ", "small"}, std::pair{"~100 KB", "large"}})
    std::printf("%s      %7.2f  %9.0f  %6.0f\n", label, report[key]["mean"].get<double>(),
                report[key]["median"].get<double>(), report[key]["p90"].get<double>());
  std::printf("(%zu bytes of JSON in the large answer)\n", catalogue_answer().dump().size());
  return 0;
}
