// Hiscore tables, their files and the name entry.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct HiscoreTables {
  uint8_t loaded;
};

void read_hiscore_tables(HiscoreTables& tables, int edition);
void save_hiscore_tables(HiscoreTables& tables);
uint32_t best_score(const HiscoreTables& tables, int32_t difficulty);
bool hiscore_has_name(const HiscoreTables& tables, const char* name);
bool name_entry_active(const GameState& game);
// True when the entry has just completed.
bool name_entry_step(GameState& game, const InputFrame& input);

}  // namespace szorbix
