/*
 * Turns the game status and its report files into JSON objects for the launcher's front end, with
 * the keys in the order they are written here.
 */
#include "play/state.h"

namespace play {

GameStatus default_game_status() { return GameStatus{}; }

void to_json(nlohmann::ordered_json& j, const ReportFile& f) {
  j = nlohmann::ordered_json{{"name", f.name}, {"fresh", f.fresh}};
}

void to_json(nlohmann::ordered_json& j, const GameStatus& s) {
  j = nlohmann::ordered_json::object();
  j["state"] = s.state;
  // The key is present even without an exit code, as null.
  j["code"] = s.code ? nlohmann::ordered_json(*s.code) : nlohmann::ordered_json(nullptr);
  j["crashed"] = s.crashed;
  j["files"] = s.files;
  j["message"] = s.message;
}

}  // namespace play
