#include "platform/display_awake.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace quarn::platform {

namespace {

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInhibit = "org.freedesktop.portal.Inhibit";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
constexpr uint32_t kPortalInhibitIdle = 8;

struct Error {
  DBusError error;
  Error() { dbus_error_init(&error); }
  ~Error() { dbus_error_free(&error); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  std::string text() const {
    return dbus_error_is_set(&error) && error.message ? error.message : "unknown D-Bus error";
  }
};

struct MessageUnref {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Every exchange with the bus runs within a deadline. libdbus bounds each reply wait, but neither its
// connect, which waits when the bus's queue of connections is full (a daemon stopped for long), nor its
// authentication handshake, which waits on a bus that takes the connection and never answers. So an
// exchange runs on a thread of its own while its caller waits at most until the deadline. When that passes,
// the caller shuts the connection's socket down, so that whatever the exchange is blocked in, or calls
// next, fails at once; the exchange ends on its thread and lets go of what it holds there.
class BusExchange {
 public:
  explicit BusExchange(std::string late) : late_(std::move(late)) {}

  // While it lives, the deadline can cut the exchange's connection. It must go before the connection
  // closes, so that the caller never shuts down a descriptor that has been closed and reused.
  class Cuttable {
   public:
    explicit Cuttable(BusExchange& bus) : bus_(bus) {}
    ~Cuttable() {
      std::lock_guard lock(bus_.mutex_);
      bus_.fd_ = -1;
    }
    Cuttable(const Cuttable&) = delete;
    Cuttable& operator=(const Cuttable&) = delete;

   private:
    BusExchange& bus_;
  };

  // The exchange's connection, once open.
  [[nodiscard]] Cuttable opened(DBusConnection* connection) {
    int fd = -1;
    if (dbus_connection_get_socket(connection, &fd) && fd >= 0) {
      std::lock_guard lock(mutex_);
      fd_ = fd;
      if (abandoned_) ::shutdown(fd_, SHUT_RDWR);
    }
    return Cuttable(*this);
  }
  // Whether the caller has stopped waiting: a call that failed then failed for the deadline.
  bool expired() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  // What the caller reports when the deadline passes from now on.
  void if_late(std::string error) {
    std::lock_guard lock(mutex_);
    late_ = std::move(error);
  }

  // Runs `exchange(*this)` on its own thread and waits for its result until `limit` has passed; then the
  // result is the failure last given by `if_late`.
  template <typename T, typename Exchange>
  static Fallible<T> run(std::chrono::milliseconds limit, std::string late, Exchange exchange) {
    struct Shared {
      explicit Shared(std::string late) : bus(std::move(late)) {}
      BusExchange bus;
      std::condition_variable done_signal;
      std::optional<Fallible<T>> result;
    };
    auto shared = std::make_shared<Shared>(std::move(late));
    std::thread([shared, exchange = std::move(exchange)]() mutable {
      Fallible<T> result = exchange(shared->bus);
      std::unique_lock lock(shared->bus.mutex_);
      if (shared->bus.abandoned_) {
        lock.unlock();  // nobody waits for it: what it holds is let go of here
        return;
      }
      shared->result = std::move(result);
      shared->done_signal.notify_one();
    }).detach();
    std::unique_lock lock(shared->bus.mutex_);
    if (shared->done_signal.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
      return std::move(*shared->result);
    }
    shared->bus.abandoned_ = true;
    if (shared->bus.fd_ >= 0) ::shutdown(shared->bus.fd_, SHUT_RDWR);
    return Fallible<T>::fail(shared->bus.late_);
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool abandoned_ = false;
  std::string late_;
};

std::string deadline_text(std::chrono::milliseconds limit) {
  return "no answer from the session bus within " + std::to_string(limit.count()) + " ms";
}

// The session bus's address: the one set aside at start-up, else the environment's, else the per-user bus
// socket of the runtime directory.
std::optional<std::string> session_bus_address(std::string& why) {
  if (const std::optional<std::string>& aside = set_aside_bus().address) return aside;
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info;
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      char* escaped = dbus_address_escape_value(socket.c_str());
      if (escaped) {
        std::string address = std::string("unix:path=") + escaped;
        dbus_free(escaped);
        return address;
      }
    }
  }
  why = "DBUS_SESSION_BUS_ADDRESS is not set and there is no user bus socket";
  return std::nullopt;
}

// A method call; an error text when the message cannot be made for these names.
Fallible<Message> method_call(const char* destination, const char* path, const char* interface, const char* member) {
  if (!dbus_validate_path(path, nullptr)) {
    return Fallible<Message>::fail(std::string("invalid object path \"") + path + "\"");
  }
  DBusMessage* message = dbus_message_new_method_call(destination, path, interface, member);
  if (!message) return Fallible<Message>::fail("out of memory");
  return Fallible<Message>::ok(Message(message));
}

// Sends and waits for the reply; an error reply, a time-out or a body of another signature is an error.
Fallible<Message> call(DBusConnection* connection, DBusMessage* message, const char* reply_signature,
                       BusExchange& bus) {
  Error error;
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection, message, kDbusReplyTimeoutMs, &error.error);
  if (bus.expired()) {
    if (reply) dbus_message_unref(reply);
    return Fallible<Message>::fail(deadline_text(kDbusRequestDeadline));
  }
  if (!reply) return Fallible<Message>::fail(error.text());
  Message owned(reply);
  if (!dbus_message_has_signature(reply, reply_signature)) {
    return Fallible<Message>::fail(std::string("unexpected reply signature \"") + dbus_message_get_signature(reply) +
                                   "\" (expected \"" + reply_signature + "\")");
  }
  return Fallible<Message>::ok(std::move(owned));
}

Fallible<ScreenSaverGrant> ask_screen_saver(DBusConnection* connection, BusExchange& bus) {
  using Result = Fallible<ScreenSaverGrant>;
  auto made = method_call(kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit");
  if (!made) return Result::fail(made.error);
  DBusMessage* message = made.value->get();
  const char* app = kDisplayAwakeAppId;
  const char* reason = kDisplayAwakeReason;
  if (!dbus_message_append_args(message, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID)) {
    return Result::fail("out of memory");
  }
  auto reply = call(connection, message, "u", bus);
  if (!reply) return Result::fail(reply.error);
  ScreenSaverGrant grant;
  dbus_message_get_args(reply.value->get(), nullptr, DBUS_TYPE_UINT32, &grant.cookie, DBUS_TYPE_INVALID);
  return Result::ok(grant);
}

Fallible<PortalGrant> ask_portal(DBusConnection* connection, BusExchange& bus) {
  using Result = Fallible<PortalGrant>;
  auto made = method_call(kPortalName, kPortalPath, kPortalInhibit, "Inhibit");
  if (!made) return Result::fail(made.error);
  DBusMessage* message = made.value->get();
  DBusMessageIter body;
  DBusMessageIter options;
  const char* parent_window = "";
  const uint32_t flags = kPortalInhibitIdle;
  dbus_message_iter_init_append(message, &body);
  if (!dbus_message_iter_append_basic(&body, DBUS_TYPE_STRING, &parent_window) ||
      !dbus_message_iter_append_basic(&body, DBUS_TYPE_UINT32, &flags) ||
      !dbus_message_iter_open_container(&body, DBUS_TYPE_ARRAY, "{sv}", &options) ||
      !dbus_message_iter_close_container(&body, &options)) {
    return Result::fail("out of memory");
  }
  auto reply = call(connection, message, "o", bus);
  if (!reply) return Result::fail(reply.error);
  const char* handle = nullptr;
  dbus_message_get_args(reply.value->get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
  return Result::ok(PortalGrant{handle ? handle : ""});
}

// The bus's greeting, under the same reply limit as every other call on the connection.
std::optional<std::string> register_on_bus(DBusConnection* connection, BusExchange& bus) {
  auto made = method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (!made) return made.error;
  auto reply = call(connection, made.value->get(), "s", bus);
  if (!reply) return reply.error;
  const char* name = nullptr;
  dbus_message_get_args(reply.value->get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  if (!name || !dbus_bus_set_unique_name(connection, name)) return std::string("out of memory");
  return std::nullopt;
}

// What a bus does with a new connection's greeting.
enum class Greeting { Answered, Refused, Silent };

struct Socket {
  sockaddr_un address{};
  socklen_t length = 0;
};

// The socket of a "unix:path=" or "unix:abstract=" entry; nothing for any other kind.
std::optional<Socket> local_socket(DBusAddressEntry* entry) {
  if (std::string_view(dbus_address_entry_get_method(entry)) != "unix") return std::nullopt;
  const char* path = dbus_address_entry_get_value(entry, "path");
  const char* abstract = dbus_address_entry_get_value(entry, "abstract");
  const char* name = path != nullptr ? path : abstract;
  Socket socket;
  const size_t start = path != nullptr ? 0 : 1;  // an abstract name follows a zero byte
  if (name == nullptr || start + std::strlen(name) >= sizeof socket.address.sun_path) return std::nullopt;
  socket.address.sun_family = AF_UNIX;
  std::memcpy(socket.address.sun_path + start, name, std::strlen(name));
  socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + std::strlen(name) +
                                         (path != nullptr ? 1 : 0));
  return socket;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Connects without blocking and sends the bus's authentication greeting, then waits until `deadline` for any
// answer. A full queue of connections is tried again until then: the client's own connect would wait.
Greeting greet(const Socket& socket, std::chrono::steady_clock::time_point deadline) {
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Greeting::Refused;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socket.address), socket.length) == 0) break;
    const int error = errno;
    ::close(fd);
    if (error != EAGAIN && error != EINTR) return Greeting::Refused;
    const int left = milliseconds_until(deadline);
    if (left == 0) return Greeting::Silent;
    ::poll(nullptr, 0, std::min(left, 10));
  }
  std::string greeting(1, '\0');
  greeting += "AUTH EXTERNAL ";
  for (char digit : std::to_string(::getuid())) {
    constexpr char kHex[] = "0123456789abcdef";
    greeting += kHex[static_cast<unsigned char>(digit) >> 4];
    greeting += kHex[static_cast<unsigned char>(digit) & 15];
  }
  greeting += "\r\n";
  Greeting outcome = Greeting::Refused;
  if (::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(greeting.size())) {
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, milliseconds_until(deadline));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) outcome = Greeting::Silent;
      char reply[64];
      if (polled > 0) outcome = ::recv(fd, reply, sizeof reply, 0) > 0 ? Greeting::Answered : Greeting::Refused;
      break;
    }
  }
  ::close(fd);
  return outcome;
}

std::string unavailable(const std::string& screen_saver, const std::string& portal) {
  return "desktop inhibition unavailable (ScreenSaver: " + screen_saver + "; portal: " + portal + ")";
}

// The display-awake requests the main thread posts, served in order on a thread of their own: connecting,
// and every wait for an answer, happen there, so no request holds the frame loop. A request posted while
// another is served replaces any that still waits: only the last one asked for matters.
struct DisplayAwakeSession {
  std::optional<bool> waiting;  // the request posted and not yet taken up
  bool serving = false;         // a thread serves the requests
  // Set by the player's end: what the serving thread still gets is let go of at once, and nothing is said.
  bool ended = false;
  // The slot: touched by the serving thread, and by the main thread only while none serves.
  std::optional<InhibitGuard> slot;
};

struct DisplayAwakeRequests {
  std::mutex mutex;
  std::condition_variable idle;
  // The end leaves its session to a thread that may still serve it, and starts a new one for any later
  // requests (a test's next run).
  std::shared_ptr<DisplayAwakeSession> session = std::make_shared<DisplayAwakeSession>();
};

// Never destroyed: a serving thread may still run while the process ends.
DisplayAwakeRequests& display_awake_requests() {
  static DisplayAwakeRequests& requests = *new DisplayAwakeRequests;
  return requests;
}

const char* const kInhibitFailure = "[QVN] Could not inhibit display idle sleep: ";

// Serves one request; the failure to say, if any.
std::optional<std::string> serve_display_awake(bool on, std::optional<InhibitGuard>& slot) {
  if (!on) {
    slot.reset();
    return std::nullopt;
  }
  if (slot) return std::nullopt;
  SetAsideBus& aside = set_aside_bus();
  if (aside.unanswered) {
    if (session_bus_stuck(kSessionBusWait)) {
      return "D-Bus session: the session bus did not answer when the game started, nor within " +
             std::to_string(kSessionBusWait.count()) + " ms now";
    }
    aside.unanswered = false;
  }
  auto result = inhibit_display_sleep();
  if (!result) return result.error;
  slot.emplace(std::move(*result.value));
  return std::nullopt;
}

void serve_display_awake_requests(const std::shared_ptr<DisplayAwakeSession>& session) {
  DisplayAwakeRequests& requests = display_awake_requests();
  std::unique_lock lock(requests.mutex);
  while (session->waiting && !session->ended) {
    const bool on = *session->waiting;
    session->waiting.reset();
    lock.unlock();
    const std::optional<std::string> failure = serve_display_awake(on, session->slot);
    lock.lock();
    if (failure && !session->ended) {
      lock.unlock();  // the main thread posts requests under the lock: it never waits on the output
      std::cerr << kInhibitFailure << *failure << std::endl;
      lock.lock();
    }
  }
  session->serving = false;
  std::optional<InhibitGuard> late;
  if (session->ended) late.swap(session->slot);
  requests.idle.notify_all();
  lock.unlock();
  if (late) late->let_go_now();
}

// The withdrawal of a grant: UnInhibit, or Close on the portal's request; none when it cannot be made.
std::optional<Message> withdrawal(const InhibitGrant& grant) {
  Fallible<Message> made;
  if (const auto* screen_saver = std::get_if<ScreenSaverGrant>(&grant)) {
    made = method_call(kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit");
    if (made) {
      const uint32_t cookie = screen_saver->cookie;
      dbus_message_append_args(made.value->get(), DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    }
  } else {
    made = method_call(kPortalName, std::get<PortalGrant>(grant).handle.c_str(), kPortalRequest, "Close");
  }
  if (!made) return std::nullopt;
  return std::move(*made.value);
}

}  // namespace

void DbusConnectionClose::operator()(DBusConnection* connection) const noexcept {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

InhibitGuard::InhibitGuard(DbusConnectionHandle connection, InhibitGrant grant)
    : connection_(std::move(connection)), grant_(std::move(grant)) {}

InhibitGuard& InhibitGuard::operator=(InhibitGuard&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    grant_ = std::move(other.grant_);
  }
  return *this;
}

InhibitGuard::~InhibitGuard() { release(); }

void InhibitGuard::release() noexcept {
  if (!connection_) return;
  std::optional<Message> message = withdrawal(grant_);
  if (!message) {
    connection_.reset();
    return;
  }
  // The answer does not matter: the request is gone from our side either way.
  BusExchange::run<bool>(
      std::chrono::milliseconds(kDbusReplyTimeoutMs), "",
      [connection = std::move(connection_), message = std::move(*message)](BusExchange& bus) {
        const auto cuttable = bus.opened(connection.get());
        Error error;
        if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection.get(), message.get(),
                                                                          kDbusReplyTimeoutMs, &error.error)) {
          dbus_message_unref(reply);
        }
        return Fallible<bool>::ok(true);
      });
}

void InhibitGuard::let_go_now() noexcept {
  if (!connection_) return;
  // Written as far as the socket takes it at once (libdbus writes a message as it is sent, on a socket
  // that never blocks); what it does not take goes with the connection, whose close alone ends the request
  // on the bus.
  if (std::optional<Message> message = withdrawal(grant_)) {
    dbus_message_set_no_reply(message->get(), TRUE);
    dbus_connection_send(connection_.get(), message->get(), nullptr);
  }
  connection_.reset();
}

Fallible<InhibitGuard> inhibit_display_sleep() {
  using Result = Fallible<InhibitGuard>;
  std::string why;
  const std::optional<std::string> address = session_bus_address(why);
  if (!address) return Result::fail("D-Bus session: " + why);

  const std::string late = deadline_text(kDbusRequestDeadline);
  return BusExchange::run<InhibitGuard>(
      kDbusRequestDeadline, "D-Bus connection: " + late, [address = *address, late](BusExchange& bus) {
        Error error;
        DBusConnection* opened = dbus_connection_open_private(address.c_str(), &error.error);
        if (!opened) return Result::fail("D-Bus connection: " + error.text());
        DbusConnectionHandle connection(opened);
        dbus_connection_set_exit_on_disconnect(opened, FALSE);
        const auto cuttable = bus.opened(opened);
        if (auto hello = register_on_bus(opened, bus)) return Result::fail("D-Bus connection: " + *hello);

        bus.if_late(unavailable(late, late));
        auto screen_saver = ask_screen_saver(opened, bus);
        if (screen_saver) return Result::ok(InhibitGuard(std::move(connection), *screen_saver.value));
        bus.if_late(unavailable(screen_saver.error, late));
        auto portal = ask_portal(opened, bus);
        if (portal) return Result::ok(InhibitGuard(std::move(connection), std::move(*portal.value)));
        return Result::fail(unavailable(screen_saver.error, portal.error));
      });
}

bool session_bus_stuck(std::chrono::milliseconds limit) {
  std::string why;
  const std::optional<std::string> address = session_bus_address(why);
  if (!address) return false;
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address->c_str(), &entries, &count, nullptr)) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The client takes the first entry that takes the connection: the bus is stuck when that one is silent.
  Greeting greeting = Greeting::Refused;
  for (int i = 0; i < count && greeting == Greeting::Refused; ++i) {
    const std::optional<Socket> socket = local_socket(entries[i]);
    greeting = socket ? greet(*socket, deadline) : Greeting::Answered;
  }
  dbus_address_entries_free(entries);
  return greeting == Greeting::Silent;
}

SetAsideBus& set_aside_bus() {
  static SetAsideBus& bus = *new SetAsideBus;  // never destroyed: a request may still read it at the exit
  return bus;
}

void set_session_bus_aside() {
  std::string why;
  SetAsideBus& bus = set_aside_bus();
  bus.address = session_bus_address(why);
  bus.unanswered = true;
}

void keep_display_awake(bool on) {
  DisplayAwakeRequests& requests = display_awake_requests();
  std::lock_guard lock(requests.mutex);
  const std::shared_ptr<DisplayAwakeSession>& session = requests.session;
  session->waiting = on;
  if (session->serving) return;
  try {
    std::thread([session] { serve_display_awake_requests(session); }).detach();
    session->serving = true;
  } catch (const std::system_error& error) {
    session->waiting.reset();
    std::cerr << kInhibitFailure << "no thread to ask the desktop on: " << error.what() << std::endl;
  }
}

void wait_for_display_awake_requests() {
  DisplayAwakeRequests& requests = display_awake_requests();
  std::unique_lock lock(requests.mutex);
  const std::shared_ptr<DisplayAwakeSession> session = requests.session;
  requests.idle.wait(lock, [&] { return !session->serving; });
}

void release_display_awake() {
  DisplayAwakeRequests& requests = display_awake_requests();
  std::optional<InhibitGuard> held;
  {
    std::lock_guard lock(requests.mutex);
    const std::shared_ptr<DisplayAwakeSession> session = std::move(requests.session);
    requests.session = std::make_shared<DisplayAwakeSession>();
    session->ended = true;
    session->waiting.reset();  // a request not yet taken up is moot now
    // A request in flight is left to its thread, which lets go of whatever it gets.
    if (!session->serving) held.swap(session->slot);
  }
  if (held) held->let_go_now();
}

const InhibitGuard* display_awake_guard() {
  const std::optional<InhibitGuard>& slot = display_awake_requests().session->slot;
  return slot ? &*slot : nullptr;
}

}  // namespace quarn::platform
