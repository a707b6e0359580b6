/*
 * Moves the GAME OVER lettering one tick at a time. Start places it far away, approaching and
 * turning. Each step first copies the current distance and angle into the drawn_ fields, then
 * advances. When it reaches the nearest distance it stops turning and recedes until gone. Draw
 * reads only the drawn_ fields and the stored colour, so a frame shows the state from before the
 * step that produced it.
 */
#include "game_over_banner.h"

namespace szorbix {
namespace {

constexpr int32_t kStartDistance = 2500;
constexpr int32_t kApproachSpeed = -20;
constexpr int32_t kStartAngle = 170;
constexpr int32_t kTurnSpeed = 16;
constexpr int32_t kFullTurn = 720;
constexpr int32_t kNearest = 2;
constexpr int32_t kLeaveSpeed = 16;
constexpr int32_t kGoneDistance = 2100;

}  // namespace

void game_over_banner_reset(GameOverBanner& banner) { banner = GameOverBanner{}; }

void game_over_banner_start(GameOverBanner& banner, uint32_t seed) {
  banner = GameOverBanner{};
  banner.distance = kStartDistance;
  banner.speed = kApproachSpeed;
  banner.angle = kStartAngle;
  banner.angle_speed = kTurnSpeed;
  banner.counter = seed;
  colour_drift_init(banner.drift, banner.counter, 0, 25000, false);
  banner.drawn_distance = kStartDistance;
  banner.drawn_angle = kStartAngle;
  banner.colour = colour_drift_rgb(banner.drift);
}

bool game_over_banner_step(GameOverBanner& banner) {
  if (banner.done) return false;
  banner.angle += banner.angle_speed;
  // The test is > rather than >=, so 720 itself is kept and 721 wraps to 1. From 170 at 16 per
  // step, the angle reaches 730 after 35 steps and becomes 10.
  if (banner.angle > kFullTurn) banner.angle -= kFullTurn;
  banner.drawn_distance = banner.distance;
  banner.drawn_angle = banner.angle;
  banner.colour = colour_drift_rgb(banner.drift);
  colour_drift_step(banner.drift);
  banner.distance += banner.speed;
  // From 2500 at -20 per step, this first holds on step 125, when the distance reaches 0 and is
  // raised to 2.
  if (banner.distance <= kNearest) {
    // At the viewer: it stops turning and leaves, its colours falling.
    banner.distance = kNearest;
    banner.speed = kLeaveSpeed;
    banner.angle = 0;
    banner.angle_speed = 0;
    colour_drift_init(banner.drift, banner.counter, 0xF0000, 0x6000, true);
  }
  // Done only while receding: during the approach the speed is negative, so the far start distance
  // does not end it. Leaving from 2 at 16 per step passes 2100 after 132 steps.
  banner.done = banner.speed >= 0 && banner.distance >= kGoneDistance ? 1 : 0;
  return !banner.done;
}

uint32_t game_over_banner_colour(const GameOverBanner& banner) { return banner.colour; }

void game_over_banner_draw(const GameOverBanner& banner, uint8_t pen) {
  ProjectedShape points;
  project_rotated(points, kGameOverShape, banner.drawn_distance, banner.drawn_angle);
  draw_filled(points, pen);
}

}  // namespace szorbix
