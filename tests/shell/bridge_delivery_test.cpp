// Drives the real web view with answers that come late, come large, and come
// after the page that asked has gone: every call must be settled with its own
// answer, and the launcher's process must live through all of it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/command_args.hpp"
#include "shell/real_window.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

constexpr std::string_view test_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/probe.js"></script></head>
<body>probe</body></html>)html";

// The pattern of a padded answer: quotes, backslashes and text beyond ASCII
// take the escaping paths, the line separator included.
constexpr std::string_view pad_pattern = "Spiel \"gratuit\" \\ café – 🎮\u2028 ";

// First visit: leaves a call and a channel unanswered and reloads. Second
// visit: the old call and channel are answered just before this page's own
// first call, then a long run of calls answered late and large, with idle
// spells between them and channel messages in between.
constexpr std::string_view probe_script = R"js(
const bridge = window.__CORVANE__;
const pattern = __PATTERN__;
const visit = await bridge.invoke("test_visit");
if (visit === 1) {
  const channel = new bridge.Channel(() => {});
  bridge.invoke("test_hold", { events: channel });
  await bridge.invoke("test_visit_seen");
  location.reload();
} else {
  const results = { firstCall: null, strayChannel: [], mismatches: [], settled: 0, channelInOrder: true };
  const stray = new bridge.Channel((message) => results.strayChannel.push(message));
  results.firstCall = await bridge.invoke("test_release", { events: stray }).catch((error) => ({ error: String(error) }));

  let seed = 0x2545f491;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  let sequence = 0;
  let received = -1;
  const channel = new bridge.Channel((message) => {
    if (message !== received + 1) results.channelInOrder = false;
    received = message;
  });
  async function call(delay, large) {
    const seq = sequence++;
    const repeat = large ? 3500 : 1;
    const sendEvents = seq % 5 === 0;
    try {
      const answer = await bridge.invoke("test_echo", { seq, delay, repeat, events: sendEvents ? channel : null });
      if (answer.seq !== seq || answer.pad !== pattern.repeat(repeat)) results.mismatches.push(seq);
      else results.settled += 1;
    } catch (error) {
      results.mismatches.push(`${seq}: ${error}`);
    }
  }
  async function run(inFlight, calls, pick) {
    let left = calls;
    await Promise.all(Array.from({ length: inFlight }, async () => {
      while (left-- > 0) await call(...pick());
    }));
  }
  const idle = () => new Promise((resume) => setTimeout(resume, 11000));

  // Large answers back to back, with no idle time at all.
  await run(4, 160, () => [0, true]);
  // A late answer after an idle spell, alone.
  await idle();
  await call(12000, false);
  // Many calls in flight, answered up to 15 s late, a fifth of them large.
  await run(8, 64, () => [Math.floor(random() * 15000), random() < 0.2]);
  await idle();
  await run(8, 24, () => [Math.floor(random() * 3000), random() < 0.2]);
  results.calls = sequence;
  await bridge.invoke("test_report", { results });
}
)js";

// What the page's calls left with the native side.
struct HeldCall {
  std::optional<Answer> answer;
  std::optional<Channel> channel;
};

HeldCall& held() {
  static HeldCall call;
  return call;
}

json& reported() {
  static json results;
  return results;
}

std::string padding(int repeat) {
  std::string pad;
  for (int index = 0; index < repeat; ++index) pad += pad_pattern;
  return pad;
}

// Answers on another thread after `delay`, as commands answer from their workers.
void echo_later(const json& args, std::optional<Channel> events, Answer answer) {
  int seq = args.at("seq").get<int>();
  int delay = args.at("delay").get<int>();
  int repeat = args.at("repeat").get<int>();
  std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (events) {
      static std::mutex numbering;  // the page checks that channel messages keep their order
      static int next = 0;
      std::scoped_lock lock(numbering);
      for (int index = 0; index < 3; ++index) events->send(next++);
    }
    answer(json{{"seq", seq}, {"pad", padding(repeat)}});
  }).detach();
}

bool handle(std::string_view name, const json& args, CallContext& call, Answer answer) {
  static int visits = 0;
  auto channel_arg = [&]() -> std::optional<Channel> {
    auto id = CommandArgs(name, args).channel("events");
    if (!id) return std::nullopt;
    return Channel(call.page, *id);
  };
  if (name == "test_visit") return answer(json(++visits)), true;
  if (name == "test_visit_seen") return answer(json(nullptr)), true;
  if (name == "test_hold") {
    held() = HeldCall{std::move(answer), channel_arg()};
    return true;
  }
  if (name == "test_release") {
    // The first visit's call and channel are answered before this call: an
    // answer that reached this page would settle the wrong call.
    if (held().answer) (*held().answer)(json("the first visit's answer"));
    if (held().channel) held().channel->send("the first visit's channel message");
    held() = HeldCall{};
    answer(json("the second visit's answer"));
    return true;
  }
  if (name == "test_echo") {
    std::optional<Channel> events;
    if (!args.at("events").is_null()) events = channel_arg();
    echo_later(args, std::move(events), std::move(answer));
    return true;
  }
  if (name == "test_report") return testing::take_report(reported(), args.at("results"), call, answer), true;
  return false;
}

class BridgeDelivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string script(probe_script);
    constexpr std::string_view placeholder = "__PATTERN__";
    script.replace(script.find(placeholder), placeholder.size(), json(pad_pattern).dump());
    testing::run_test_page({{"/index.html", std::string(test_page)}, {"/probe.js", script}}, "/index.html", handle,
                           std::chrono::seconds(240));
  }
};

TEST_F(BridgeDelivery, AnswersMeantForAReloadedPageReachNothing) {
  ASSERT_FALSE(reported().is_null()) << "the page never reported";
  EXPECT_EQ(reported().at("firstCall"), "the second visit's answer");
  EXPECT_EQ(reported().at("strayChannel"), json::array());
}

TEST_F(BridgeDelivery, LateAndLargeAnswersEachSettleTheirOwnCall) {
  ASSERT_FALSE(reported().is_null()) << "the page never reported";
  EXPECT_EQ(reported().at("mismatches"), json::array());
  EXPECT_EQ(reported().at("settled"), reported().at("calls"));
  EXPECT_EQ(reported().at("channelInOrder"), true);
}

}  // namespace
}  // namespace corvane::shell

int main(int argc, char** argv) { return corvane::shell::testing::run_tests_on_display(argc, argv); }
