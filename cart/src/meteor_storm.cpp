#include "meteor_storm.h"

// The storm and the missiles arrive with their own system.
namespace szorbix {

void missiles_reset(MissilePool& pool) { pool = MissilePool{}; }
void meteor_storm_reset(MeteorStorm& storm) { storm = MeteorStorm{}; }

}  // namespace szorbix
