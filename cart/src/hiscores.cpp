#include "hiscores.h"

// The tables and their files arrive with the hiscore system; until then they are empty.
namespace szorbix {

void read_hiscore_tables(HiscoreTables& tables, int) { tables.loaded = 1; }
void save_hiscore_tables(HiscoreTables&) {}
uint32_t best_score(const HiscoreTables&, int32_t) { return 0; }
bool hiscore_has_name(const HiscoreTables&, const char*) { return false; }
bool name_entry_active(const GameState&) { return false; }
bool name_entry_step(GameState&, const InputFrame&) { return false; }

}  // namespace szorbix
