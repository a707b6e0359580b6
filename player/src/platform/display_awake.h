// Keeping the display awake while the cartridge asks for it: an idle inhibition requested from the desktop
// over the user's D-Bus session bus, through org.freedesktop.ScreenSaver or else the desktop portal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/fallible.h"

struct DBusConnection;

namespace quarn::platform {

inline constexpr const char* kDisplayAwakeAppId = "io.quarn.Player";
inline constexpr const char* kDisplayAwakeReason = "A running cartridge requested an awake display";
inline constexpr int kDbusReplyTimeoutMs = 2000;
// The whole request, from connecting to the last reply: the set-up and two reply waits.
inline constexpr std::chrono::milliseconds kDbusRequestDeadline{3 * kDbusReplyTimeoutMs};
// How long start-up, and a later request, wait for the greeting of a bus that may be stuck.
inline constexpr std::chrono::milliseconds kSessionBusWait{kDbusReplyTimeoutMs};

// Closes and lets go of a private session-bus connection.
struct DbusConnectionClose {
  void operator()(DBusConnection* connection) const noexcept;
};
using DbusConnectionHandle = std::unique_ptr<DBusConnection, DbusConnectionClose>;

struct ScreenSaverGrant {
  uint32_t cookie = 0;  // as the screen saver returned it, 0 included
};
struct PortalGrant {
  std::string handle;  // the request's object path
};
using InhibitGrant = std::variant<ScreenSaverGrant, PortalGrant>;

// A granted request and the connection it was made on, which nothing else uses. Destroying the guard
// withdraws the request (UnInhibit, or Close on the portal's request), waiting at most 2 s in all and ignoring
// the outcome, then closes the connection. Moved, never copied.
class InhibitGuard {
 public:
  InhibitGuard(DbusConnectionHandle connection, InhibitGrant grant);
  InhibitGuard(InhibitGuard&& other) noexcept = default;
  InhibitGuard& operator=(InhibitGuard&& other) noexcept;
  InhibitGuard(const InhibitGuard&) = delete;
  InhibitGuard& operator=(const InhibitGuard&) = delete;
  ~InhibitGuard();

  const InhibitGrant& grant() const { return grant_; }
  // The player's end: withdraws the request without waiting for any answer and closes the connection,
  // which alone ends the request on the bus.
  void let_go_now() noexcept;

 private:
  void release() noexcept;

  DbusConnectionHandle connection_;
  InhibitGrant grant_;
};

// Opens a new session-bus connection (replies limited to 2 s, the whole exchange, the bus's handshake
// included, to 6 s) and asks the screen saver, then the portal.
// The error text is "D-Bus session: ...", "D-Bus connection: ..." or
// "desktop inhibition unavailable (ScreenSaver: ...; portal: ...)". Blocks until answered.
Fallible<InhibitGuard> inhibit_display_sleep();

// The display-awake slot. Called on the main thread, which it never holds: the request is served on a thread
// of its own. On with an empty slot requests and keeps the guard, printing
// "[QVN] Could not inhibit display idle sleep: <error>" on standard error when that fails; on while held
// does nothing; off releases what is held. A request posted while another is being served replaces any
// that waits. While a bus set aside at start-up has not answered, an on request first checks whether it
// answers now, and says so when it does not.
void keep_display_awake(bool on);
// Waits until every request posted has been served.
void wait_for_display_awake_requests();
// The player's end, which waits for nothing: drops a request not yet taken up, leaves one in flight to its
// thread (which lets go at once of what it gets, says nothing, and is waited for by nobody, not even the
// process's exit), and lets go of a held request at once (InhibitGuard::let_go_now). Later requests start
// afresh.
void release_display_awake();
// Whether the slot holds a request, and which; asked once the requests have been served.
const InhibitGuard* display_awake_guard();

// True when the session bus takes a connection but does not answer the greeting within `limit` (or its
// queue of connections stays full that long): a bus that is stuck. An absent bus, or one that refuses, is
// not; nor is one of a kind other than a local socket, which is not tried. Starts no thread, so start-up
// can ask before any other thread runs.
bool session_bus_stuck(std::chrono::milliseconds limit);

// The bus that start-up found stuck, set aside: its address, kept here while start-up replaces the
// environment's to keep the window system off it, and whether it has answered since.
struct SetAsideBus {
  std::optional<std::string> address;
  bool unanswered = false;
};
SetAsideBus& set_aside_bus();
// Start-up, before the environment's address is replaced: keeps it for display-awake requests, which try
// the bus again (within the start-up probe's limit) before they ask it for anything.
void set_session_bus_aside();

}  // namespace quarn::platform
