// The runtime spins on serve_host_mailboxes while it waits for a request: with nothing waiting the service
// must not allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/mailbox_service.h"
#include "host_slots.h"
#include "quarn/console_memory_block.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// These replace the global pair, so the memory they free did come from malloc; GCC sees only that it
// came from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quarn {
namespace {

TEST(MailboxIdle, ServingNothingAllocatesNothing) {
  ConsoleMemoryBlock memory = allocate_console_memory();
  host_slots().memory = memory.get();
  host_slots().cart_files = std::make_shared<CartFiles>();
  host_slots().music_gain = std::make_shared<std::atomic<float>>(1.0f);
  long before = g_allocations.load();
  for (int i = 0; i < 10000; ++i) serve_host_mailboxes();
  EXPECT_EQ(g_allocations.load(), before);
  host_slots() = HostSlots{};
}

}  // namespace
}  // namespace quarn
