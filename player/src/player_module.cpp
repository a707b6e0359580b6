// The player module's one entry, which the executable looks up by name once it has loaded the module.
#include "player_main.h"

extern "C" __attribute__((visibility("default"))) int quarn_player_entry(int argc, char** argv) {
  return quarn::player_main(argc, argv);
}
