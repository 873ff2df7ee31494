#include "install_commands.hpp"

#include <mutex>
#include <shared_mutex>

#include "api.hpp"
#include "install.hpp"

namespace corvane {

Result<nlohmann::json> installed_command(Launcher& launcher, const SessionCheck& require_session) {
  {
    std::shared_lock api_guard(launcher.api_lock);
    CORVANE_TRY_STATUS(require_session());
  }
  const std::vector<Installed> games = CORVANE_TRY(list(launcher.installs_root));
  nlohmann::json answer = nlohmann::json::array();
  for (const Installed& game : games) {
    answer.push_back({{"slug", game.slug}, {"playable", game.playable}});
  }
  return answer;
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
