/*
 * Hands out the one process-wide HostSlots, created on the first call.
 */
#include "host_slots.h"

namespace quarn {

HostSlots& host_slots() {
  static HostSlots slots;
  return slots;
}

}  // namespace quarn
