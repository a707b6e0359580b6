// The shop between waves: which player visits next and the shop's ticks.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "input_screens.h"
#include "phase_steps.h"

namespace szorbix {
using namespace phase_steps;

namespace {

// The random state the shop's decoration draws from: the game counter with its second mix word.
HashRandomState shop_random(const GameState& game) { return HashRandomState{game.random.counter, game.random.mix_b}; }
void keep_shop_random(GameState& game, const HashRandomState& r) {
  game.random.counter = r.counter;
  game.random.mix_b = r.mix;
}

}  // namespace

namespace phase_steps {

// The next queued shop visit: a pending player in play who can afford something becomes current.
bool shop_visit_next(GameState& game) {
  ShopVisitQueue& q = game.shop_visits;
  while (q.active && q.pending != 0) {
    const int32_t p = (q.pending & 1) ? 0 : 1;
    q.pending = uint8_t(q.pending & ~(1u << p));
    const PlayerRecord& r = game.players[p];
    if (!r.in_play || !shop_affordable(r.purse)) continue;
    game.current_player = uint8_t(p);
    HashRandomState random = shop_random(game);
    shop_open(game.shop, random);
    keep_shop_random(game, random);
    game.phase = PHASE_SHOP;
    screen_on_show(Screen::kShop, uint32_t(p));
    fade(game, kFadeNone, kFadeIn);
    return true;
  }
  game.current_player = q.resume_player;
  q.active = 0;
  return false;
}

void handle_shop(GameState& game, const InputFrame& input) {
  PlayerRecord& r = game.players[game.current_player];
  HashRandomState random = shop_random(game);
  // With two players the buyer of an extra life chooses who gets it.
  ExtraLifeChoice& life = game.extra_life;
  life.two_at_once = two_at_once(game) ? 1 : 0;
  extra_life_step(life, input);
  if (life.made) {
    life.made = 0;
    give_extra_life(game, life.choice);
  }
  const bool was_choosing = life.active != 0;
  ExtraLifeChoice* choice = game.players_mode != kOnePlayer ? &life : nullptr;
  const bool open = shop_step(game.shop, shop_input_for(game, input), r, random, game.secrets, choice);
  if (!was_choosing && life.active) extra_life_open(life, game.current_player);
  keep_shop_random(game, random);
  if (game.shop.rank_done && game.promotion.queue_count < kPromotionQueueSize) {
    game.promotion.queue[game.promotion.queue_count++] = r.purse.rank;
  }
  if (open) {
    screen_on_show(Screen::kShop, game.current_player);
  } else {
    fade(game, kFadeShopClosed, kFadeToBlack);
  }
}

}  // namespace phase_steps

bool open_shop_sequence(GameState& game) {
  ShopVisitQueue& q = game.shop_visits;
  q.resume_player = game.current_player;
  q.active = 1;
  q.pending = two_at_once(game) ? 3 : uint8_t(1u << game.current_player);
  return shop_visit_next(game);
}

}  // namespace szorbix
