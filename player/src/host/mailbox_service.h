// The host side of the cartridge's synchronous mailboxes: map and data files, palette requests, system
// requests and the volume registers. `serve_host_mailboxes` is the one host function cartridge code calls.
#pragma once

#include <cstdint>

#include "assets/cart_files.h"

extern "C" void serve_host_mailboxes(void);

namespace quarn {

// One round of service over the slots in host_slots(); what serve_host_mailboxes does.
void serve_mailboxes_once();

// Copies the cartridge file "name" into work RAM at `offset` when it fits; the bytes copied, or 0.
uint32_t copy_cart_file_to_wram(uint8_t* memory, const CartFiles& files, const std::string& key, uint32_t offset);

}  // namespace quarn
