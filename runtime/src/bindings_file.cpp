// The bindings file "qvn_binds.dat" in the sandbox root: the registered actions with every player's
// keyboard and mouse bindings, the pad-to-player map and the controller-model profiles. All integers
// little-endian. A missing, foreign or truncated file is passed over without a word; the defaults stay.
#include <cstdio>
#include <cstring>

#include "actions_state.h"
#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

constexpr char kFileName[] = "qvn_binds.dat";
constexpr char kMagic[4] = {'Q', 'B', 'N', 'D'};
constexpr uint32_t kVersion = 2;

constexpr size_t kHeaderSize = 28;
constexpr size_t kMapSize = kActionPads;
constexpr size_t kBindingSize = 12;
constexpr size_t kActionSize = 32 + kActionPlayers * kBindingSlots * kBindingSize;  // 128
constexpr size_t kProfileNameSize = 17;
constexpr size_t kProfileHeadSize = 4 + kProfileNameSize;
constexpr size_t kProfileSlotsSize = kBindingSlots * kBindingSize;  // per action

constexpr size_t body_size(size_t actions, size_t profiles) {
  return kMapSize + actions * kActionSize + profiles * (kProfileHeadSize + actions * kProfileSlotsSize);
}
constexpr size_t kMaxFileSize = kHeaderSize + body_size(kMaxActions, kMaxFileProfiles);

static_assert(sizeof(InputAction) == kActionSize, "an action record is stored as it lies in memory");

// Room for the largest file; the runtime allocates nothing.
uint8_t g_image[kMaxFileSize];

uint8_t* put_binding(uint8_t* p, InputBinding b) {
  quarn_store_u32le(p, b.kind);
  quarn_store_u32le(p + 4, b.code);
  quarn_store_u32le(p + 8, static_cast<uint32_t>(b.value));
  return p + kBindingSize;
}

const uint8_t* get_binding(const uint8_t* p, InputBinding& b) {
  b = normalise_file_binding({quarn_load_u32le(p), quarn_load_u32le(p + 4), static_cast<int32_t>(quarn_load_u32le(p + 8))});
  return p + kBindingSize;
}

// Serialises the live tables; returns the byte count.
size_t encode(const ActionTables& t) {
  const uint32_t actions = static_cast<uint32_t>(t.action_count);
  const uint32_t profiles = static_cast<uint32_t>(t.profile_count - 1);  // the built-in one is not saved
  uint8_t* p = g_image;
  memcpy(p, kMagic, sizeof kMagic);
  quarn_store_u32le(p + 4, kVersion);
  quarn_store_u32le(p + 8, kActionPlayers);
  quarn_store_u32le(p + 12, kBindingSlots);
  quarn_store_u32le(p + 16, kActionPads);
  quarn_store_u32le(p + 20, actions);
  quarn_store_u32le(p + 24, profiles);
  p += kHeaderSize;
  memcpy(p, t.pad_player, kMapSize);
  p += kMapSize;
  for (uint32_t a = 0; a < actions; ++a) {
    memcpy(p, t.actions[a].name, sizeof t.actions[a].name);
    p += sizeof t.actions[a].name;
    for (const auto& player : t.actions[a].players) {
      for (InputBinding b : player) p = put_binding(p, b);
    }
  }
  for (uint32_t i = 1; i <= profiles; ++i) {
    const PadProfile& profile = t.profiles[i];
    quarn_store_u32le(p, profile.identity);
    memcpy(p + 4, profile.name, kProfileNameSize);
    p += kProfileHeadSize;
    for (uint32_t a = 0; a < actions; ++a) {
      for (InputBinding b : profile.slots[a]) p = put_binding(p, b);
    }
  }
  return static_cast<size_t>(p - g_image);
}

// Takes the body after a valid header into the file tables. Names are cut at their last byte so they
// always end inside their record.
void decode_body(const uint8_t* p, uint32_t actions, uint32_t profiles, ActionTables& t) {
  const uint8_t* map = p;
  p += kMapSize;
  for (uint32_t a = 0; a < actions; ++a) {
    InputAction& action = t.file_actions[a];
    memcpy(action.name, p, sizeof action.name);
    action.name[sizeof action.name - 1] = '\0';
    p += sizeof action.name;
    for (auto& player : action.players) {
      for (InputBinding& b : player) p = get_binding(p, b);
    }
  }
  for (uint32_t i = 0; i < profiles; ++i) {
    PadProfile& profile = t.file_profiles[i];
    profile = PadProfile{};
    profile.identity = quarn_load_u32le(p);
    memcpy(profile.name, p + 4, kProfileNameSize);
    profile.name[kProfileNameSize - 1] = '\0';
    p += kProfileHeadSize;
    for (uint32_t a = 0; a < actions; ++a) {
      for (InputBinding& b : profile.slots[a]) p = get_binding(p, b);
    }
  }
  for (uint32_t k = 0; k < kActionPads; ++k) {
    if (map[k] <= 3) {
      t.pad_player[k] = map[k];
      cover_player(map[k]);
    }
  }
  t.file_action_count = static_cast<int32_t>(actions);
  t.file_profile_count = static_cast<int32_t>(profiles);
}

bool header_valid(const uint8_t* h) {
  return memcmp(h, kMagic, sizeof kMagic) == 0 && quarn_load_u32le(h + 4) == kVersion &&
         quarn_load_u32le(h + 8) == kActionPlayers && quarn_load_u32le(h + 12) == kBindingSlots &&
         quarn_load_u32le(h + 16) == kActionPads && quarn_load_u32le(h + 20) <= static_cast<uint32_t>(kMaxActions) &&
         quarn_load_u32le(h + 24) <= static_cast<uint32_t>(kMaxFileProfiles);
}

}  // namespace
}  // namespace qvn

extern "C" {

void qvn_binds_load(void) {
  FILE* file = qvn_file_open(qvn::kFileName, "rb");
  if (file == nullptr) return;
  qvn::ActionTables& t = qvn::action_tables();
  uint8_t* image = qvn::g_image;
  bool short_read = qvn_file_read(image, 1, qvn::kHeaderSize, file) != qvn::kHeaderSize;
  if (!short_read && !qvn::header_valid(image)) {
    qvn_file_close(file);  // a foreign file or another version: nothing of it is taken
    return;
  }
  if (!short_read) {
    const uint32_t actions = quarn_load_u32le(image + 20);
    const uint32_t profiles = quarn_load_u32le(image + 24);
    const size_t body = qvn::body_size(actions, profiles);
    uint8_t* p = image + qvn::kHeaderSize;
    short_read = qvn_file_read(p, 1, body, file) != body;
    if (!short_read) qvn::decode_body(p, actions, profiles, t);
  }
  qvn_file_close(file);
  if (short_read) {
    // A cut-off file is not used at all, not even its pad-to-player map.
    t.file_action_count = 0;
    t.file_profile_count = 0;
  }
}

bool qvn_binds_save(void) {
  qvn::merge_file_profiles();
  // The file is written whole beside the old one and replaces it only once all of it is on disk.
  FILE* file = qvn_file_open(qvn::kFileName, "wb");
  if (file == nullptr) return false;
  const size_t size = qvn::encode(qvn::action_tables());
  qvn_file_write(qvn::g_image, 1, size, file);  // a short write marks the stream, and its close drops it
  if (!qvn_file_close_checked(file)) return false;
  ++qvn::action_tables().saved_generation;
  return true;
}

}  // extern "C"
