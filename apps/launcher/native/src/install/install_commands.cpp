#include "install/install_commands.hpp"

#include <mutex>
#include <shared_mutex>

#include "account/api.hpp"
#include "install/game_id.hpp"
#include "install/install.hpp"

namespace corvane {

Result<nlohmann::ordered_json> installed_command(Launcher& launcher, const SessionCheck& require_session) {
  {
    std::shared_lock api_guard(launcher.api_lock);
    CORVANE_TRY_STATUS(require_session());
  }
  const std::vector<Installed> games = CORVANE_TRY(list(launcher.installs_root));
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const Installed& game : games) {
    answer.push_back({{"slug", game.slug}, {"playable", game.playable}});
  }
  return answer;
}

Status install_game_command(Launcher& launcher, const std::string& id, const ProgressSink& progress,
                            const DownloadLimits& limits) {
  std::shared_lock api_guard(launcher.api_lock);
  std::unique_lock install_guard(launcher.install_lock);
  auto game_folder = CORVANE_TRY(folder(launcher.installs_root, id));
  // A failing check (no permission, a dangling link) lets the install go on.
  std::error_code ignored;
  if (std::filesystem::exists(game_folder, ignored)) return fail("Already installed");
  CORVANE_TRY(launcher.api.require_session());
  auto download = CORVANE_TRY(launcher.api.get_download("/api/games/" + id + "/download?platform=macos"));
  auto local = launcher.api.allow_local_download() ? LocalAccess::allowed : LocalAccess::refused;
  auto staging = CORVANE_TRY(download_archive(download, local, launcher.installs_root, progress, limits));
  // Unpacking runs on this task's own thread; an escaping exception is its join error.
  try {
    return publish(launcher.installs_root, id, staging, download.sha256);
  } catch (const std::exception& error) {
    std::filesystem::remove_all(staging, ignored);
    return fail(std::string("the unpacking task failed: ") + error.what());
  }
}

Result<pid_t> start_game(Launcher& launcher, std::string_view id, const SessionCheck& require_session,
                         const ProcessStarter& start) {
  CORVANE_TRY_STATUS(check_game_id(id));
  CORVANE_TRY_STATUS(require_session());
  return launch(launcher.installs_root, id, start);
}

Status launch_game_command(Launcher& launcher, std::string_view id, const SessionCheck& require_session,
                           const ProcessStarter& start) {
  std::shared_lock api_guard(launcher.api_lock);
  const pid_t game = CORVANE_TRY(start_game(launcher, id, require_session, start));
  // The game runs already: failing the command now would invite a second
  // start. Without a waiter it stays a zombie until the launcher exits.
  (void)start_waiter(game);
  return {};
}

}  // namespace corvane
