/*
 * Runs the launcher's self-update commands. check_launcher_update reads the "updater" plugin
 * settings, checks each endpoint URL, asks look_up_release for a release given the current version
 * and keeps it as the pending update. install_launcher_update downloads that update with paced
 * progress events, verifies its signature and signed version, replaces the bundle and asks for a
 * restart. Each command holds pending_lock for its whole run, so the two never interleave and an
 * install works only from what a check stored. Failures reach the page as the error's outermost
 * message.
 */
#include "updater/updater.hpp"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/url_policy.hpp"
#include "shell/running_executable.hpp"
#include "updater/update_lookup.hpp"
#include "updater/update_settings.hpp"

namespace corvane {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// This is one deadline for the whole lookup, however many requests look_up_release makes under it.
constexpr auto check_time_limit = std::chrono::seconds(8);
// Used when a pending update carries no limit of its own; it bounds the whole download from its
// start.
constexpr auto download_time_limit = std::chrono::seconds(600);
constexpr auto progress_interval = std::chrono::milliseconds(75);
constexpr std::size_t notes_limit = 1000;

// Commands answer with the outermost message alone.
std::unexpected<std::string> refuse(const Error& error) { return std::unexpected(error.outermost()); }

OrderedJson status_answer(std::string_view status) {
  OrderedJson answer = OrderedJson::object();
  answer["status"] = status;
  return answer;
}

OrderedJson available_answer(const PendingUpdate& update) {
  OrderedJson answer = status_answer("available");
  answer["version"] = update.version;
  answer["currentVersion"] = update.current_version;
  // Absent notes become JSON null, so the key is always present; long notes are cut to notes_limit
  // characters.
  answer["notes"] = update.notes ? OrderedJson(shell::first_characters(*update.notes, notes_limit)) : OrderedJson();
  return answer;
}

PendingUpdate keep_update(shell::FoundRelease found, const shell::UpdaterSettings& settings,
                          const shell::SemanticVersion& current, shell::UpdateClientSettings client,
                          shell::LauncherBundle bundle, const UpdateHost& host) {
  // The key, the signed-version rule and the bundle are fixed here, so the install uses what this
  // check saw; download_time_limit stays unset until the install.
  return PendingUpdate{
      .version = std::move(found.version),
      .current_version = current.to_string(),
      .notes = std::move(found.notes),
      .download_url = std::move(found.entry.url),
      .signature = std::move(found.entry.signature),
      .pubkey = settings.pubkey,
      .signed_version_rule =
          settings.require_signed_version ? shell::SignedVersionRule::required : shell::SignedVersionRule::optional,
      .client = std::move(client),
      .download_time_limit = std::nullopt,
      .bundle = std::move(bundle),
      .place = host.place,
  };
}

// Sends "downloading" for the first chunk and then at most every 75 ms.
class ProgressPacer {
 public:
  // Backdating by one interval is what lets the first chunk pass the check; the steady clock keeps
  // wall-clock jumps out of the pacing.
  explicit ProgressPacer(const shell::Channel& events)
      : events_(events), last_sent_(Clock::now() - progress_interval) {}

  void on_chunk(std::size_t size, std::optional<std::uint64_t> total) {
    // Counted before the pacing check, so a skipped chunk still shows in the next event's total.
    received_ += size;
    const auto now = Clock::now();
    if (now - last_sent_ < progress_interval) return;
    // Sorted keys happen to be the order the page expects: phase, received, total.
    events_.send(Json{{"phase", "downloading"}, {"received", received_}, {"total", total ? Json(*total) : Json()}});
    last_sent_ = now;
  }

 private:
  const shell::Channel& events_;
  Clock::time_point last_sent_;
  std::uint64_t received_ = 0;
};

Result<std::vector<unsigned char>> download_package(const PendingUpdate& update, const shell::Channel& events) {
  ProgressPacer pacer(events);
  std::vector<unsigned char> package;
  // The request is bounded in bytes by update_package_limit and in time by now plus the limit, 600
  // s by default; each chunk is appended as it arrives.
  shell::UpdateRequest request{
      update.download_url, "application/octet-stream",
      Clock::now() + update.download_time_limit.value_or(download_time_limit),
      [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        pacer.on_chunk(chunk.size(), total);
        package.insert(package.end(), chunk.begin(), chunk.end());
      },
      update_package_limit};
  const auto reply = CORVANE_TRY(shell::fetch_update_resource(update.client, request));
  // A non-2xx reply fails even when it has a body: status 404 with reason "Not Found" gives
  // "`Download request failed with status: 404 Not Found`".
  if (reply.status < 200 || reply.status > 299) {
    return fail("`Download request failed with status: " + std::to_string(reply.status) +
                (reply.reason.empty() ? "" : " " + reply.reason) + "`");
  }
  return package;
}

Status install(const PendingUpdate& update, const shell::Channel& events) {
  const auto package = CORVANE_TRY(download_package(update, events));
  // Sent once the download has ended, before the signature check.
  events.send(Json{{"phase", "installing"}});
  // The package is trusted only after its signature and signed version hold.
  CORVANE_TRY_STATUS(shell::verify_update_signature(package, update.signature, update.pubkey, update.version,
                                                   update.signed_version_rule));
  return shell::replace_bundle(update.bundle, package, update.place);
}

}  // namespace

UpdateHost UpdateHost::current() { return UpdateHost{shell::executable_at_start(), shell::BundlePlace::system()}; }

UpdateAnswer check_launcher_update(LauncherUpdater& updater, const shell::AppConfig& config, const UpdateHost& host) {
  std::scoped_lock lock(updater.pending_lock);
  // Cleared first, so a failed check or a "current" answer leaves nothing to install.
  updater.pending_update.reset();

  const auto section = config.plugins.find("updater");
  if (section == config.plugins.end()) return status_answer("unconfigured");
  auto settings = shell::read_updater_settings(*section);
  if (!settings) return refuse(settings.error());
  if (shell::is_unconfigured(*settings)) return status_answer("unconfigured");
  // Every endpoint must pass the URL policy before any request goes out.
  for (const Url& endpoint : settings->endpoints) {
    if (auto checked = check_url(endpoint, settings->insecure_transport); !checked) return refuse(checked.error());
  }

  auto bundle = shell::bundle_for_executable(host.executable);
  if (!bundle) return refuse(bundle.error());
  shell::UpdateClientSettings client;
  client.insecure_transport = settings->insecure_transport;
  client.user_agent = "corvane-launcher/" + config.version;

  const auto current = shell::parse_semantic_version(config.version);
  if (!current) return refuse(Error::message("invalid launcher version " + config.version));
  const auto deadline = Clock::now() + check_time_limit;
  auto found = shell::look_up_release(*settings, client, *current, deadline);
  if (!found) {
    // The time limit shows up as whichever request it cut short.
    if (Clock::now() >= deadline) return std::unexpected(std::string("Update check timed out"));
    return refuse(found.error());
  }
  if (!*found) return status_answer("current");
  // The download URL comes from the release, so it must meet the same transport rule as the
  // endpoints.
  if (auto checked = check_url((*found)->entry.url, settings->insecure_transport); !checked)
    return refuse(checked.error());

  updater.pending_update = keep_update(std::move(**found), *settings, *current, std::move(client),
                                       std::move(*bundle), host);
  return available_answer(*updater.pending_update);
}

UpdateAnswer install_launcher_update(LauncherUpdater& updater, shell::Channel events,
                                     std::function<void()> request_restart) {
  std::scoped_lock lock(updater.pending_lock);
  if (!updater.pending_update) return std::unexpected(std::string("Check for an update first"));
  // A copy: the stored update keeps no time limit and survives a failed install, so a retry needs
  // no new check.
  PendingUpdate update = *updater.pending_update;
  update.download_time_limit = download_time_limit;

  if (auto installed = install(update, events); !installed) return refuse(installed.error());
  // Cleared only on success; the lock is still held while the restart is requested.
  updater.pending_update.reset();
  events.send(Json{{"phase", "restarting"}});
  request_restart();
  return OrderedJson(nullptr);
}

}  // namespace corvane
