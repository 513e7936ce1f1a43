#pragma once
// The game status shared by `play`, the watcher thread and the busy guard.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace play {

struct ReportFile {
  std::string name;
  bool fresh = false;
};

// Where the game stands: nothing started since the launcher started, started
// (from the moment `play` accepts until the process has ended), or ended.
enum class GameState { idle, running, exited };

NLOHMANN_JSON_SERIALIZE_ENUM(GameState, {
                                            {GameState::idle, "idle"},
                                            {GameState::running, "running"},
                                            {GameState::exited, "exited"},
                                        })

// The payload of "game-status" and the answer of `game_status`.
struct GameStatus {
  GameState state = GameState::idle;
  std::vector<ReportFile> files;
  std::string message;
  std::optional<std::int32_t> code;
  bool crashed = false;
};

inline constexpr std::string_view STATUS_EVENT = "game-status";

GameStatus default_game_status();

void to_json(nlohmann::ordered_json& j, const ReportFile& f);
void to_json(nlohmann::ordered_json& j, const GameStatus& s);

class PlayState {
 public:
  GameStatus get() const {
    std::lock_guard lock(m_mutex);
    return m_status;
  }
  void set(GameStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = std::move(status);
  }
  bool game_running() const { return get().state == GameState::running; }

 private:
  mutable std::mutex m_mutex;
  GameStatus m_status = default_game_status();
};

}  // namespace play
