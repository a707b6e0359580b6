// A session bus of the test's own (dbus-daemon) and fake desktop services on it, for the display-awake
// requests of the player and its tests.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarn::testing {

// A session bus of the test's own, from its own configuration; never the machine's bus.
class PrivateBus {
 public:
  PrivateBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn_dbus_test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::ofstream(dir_ / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its notices about resource limits are not the test's business.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string config = "--config-file=" + (dir_ / "session.conf").string();
    std::vector<std::string> args = {"dbus-daemon", config, "--nofork", "--print-address=" + std::to_string(out[1])};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[512];
    std::string line;
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      line.append(buffer, size_t(n));
    }
    ::close(out[0]);
    address_ = line.substr(0, line.find('\n'));
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& address() const { return address_; }
  // A wedged daemon: its socket still takes connections, but it answers nothing until continued.
  void stop() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// What only a hang outlasts, however busy the machine.
inline constexpr std::chrono::milliseconds kBusHangLimit = std::chrono::minutes(5);

// How a fake service answers its methods. Held: as Grant, once the test lets the answers go.
enum class Answer { Grant, WrongType, Error, Silent, Held };

struct Call {
  std::string destination, path, interface, member, signature, args;
};

// The screen saver and the portal on one connection; each is on the bus only when given an answer. As the
// desktop's own do, they keep each request they granted until it is withdrawn or its connection closes.
class FakeDesktop {
 public:
  FakeDesktop(const std::string& address, std::optional<Answer> screen_saver, std::optional<Answer> portal,
              uint32_t cookie = 77, Answer withdraw = Answer::Grant)
      : screen_saver_(screen_saver), portal_(portal), cookie_(cookie), withdraw_(withdraw) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      if (screen_saver_) dbus_bus_request_name(connection_, "org.freedesktop.ScreenSaver", 0, &error);
      if (portal_) dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop", 0, &error);
      dbus_bus_add_match(connection_,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged'",
                         &error);
    }
    dbus_error_free(&error);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDesktop() { stop(); }

  // Leaves the bus, taking its names with it.
  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
      connection_ = nullptr;
    }
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits (a minute at most) until `count` calls have come.
  bool wait_for_calls(size_t count) {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, kBusHangLimit, [&] { return calls_.size() >= count; });
  }

  // Held answers go out now, and later ones at once.
  void let_answers_go() { release_held_ = true; }

  // Waits (minutes at most) until no request it granted is held: each was withdrawn or its connection
  // closed. True at once when it granted none.
  bool wait_until_nothing_inhibited() {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, kBusHangLimit, [&] { return granted_.empty(); });
  }
  // How many requests it has granted in all.
  size_t grants() {
    std::lock_guard lock(mutex_);
    return grant_count_;
  }

  static constexpr const char* kHandle = "/org/freedesktop/portal/desktop/request/1_9/quarn";

 private:
  void serve() {
    while (!done_ && connection_) {
      dbus_connection_read_write(connection_, 20);
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) answer(message);
        if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) owner_changed(message);
        dbus_message_unref(message);
      }
      if (release_held_) {
        for (DBusMessage* message : held_) {
          reply(message, Call{"org.freedesktop.ScreenSaver", "", "", "Inhibit", "", ""}, Answer::Grant);
          dbus_message_unref(message);
        }
        held_.clear();
      }
    }
    for (DBusMessage* message : held_) dbus_message_unref(message);
    held_.clear();
  }

  static std::string args_of(DBusMessage* message) {
    std::string text;
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it)) return text;
    do {
      if (!text.empty()) text += ",";
      const int type = dbus_message_iter_get_arg_type(&it);
      if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&it, &s);
        text += std::string("'") + s + "'";
      } else if (type == DBUS_TYPE_UINT32) {
        uint32_t u = 0;
        dbus_message_iter_get_basic(&it, &u);
        text += std::to_string(u);
      } else if (type == DBUS_TYPE_ARRAY) {
        text.append("[").append(std::to_string(dbus_message_iter_get_element_count(&it))).append("]");
      }
    } while (dbus_message_iter_next(&it));
    return text;
  }

  // A connection that closed takes its requests with it.
  void owner_changed(DBusMessage* message) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                               DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) ||
        *after != '\0') {
      return;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(granted_, [&](const Grant& grant) { return grant.sender == name; });
    called_.notify_all();
  }

  void answer(DBusMessage* message) {
    const char* dest = dbus_message_get_destination(message);
    const Call call{dest ? dest : "", dbus_message_get_path(message), dbus_message_get_interface(message),
                    dbus_message_get_member(message), dbus_message_get_signature(message), args_of(message)};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      // A withdrawal ends the request whatever the answer.
      const std::string sender = dbus_message_get_sender(message);
      if (call.member == "UnInhibit" || call.member == "Close") {
        std::erase_if(granted_, [&](const Grant& grant) {
          return grant.sender == sender && grant.key == (call.member == "Close" ? call.path : call.args);
        });
      }
      called_.notify_all();
    }
    const bool inhibit = call.member == "Inhibit";
    Answer how = !inhibit ? withdraw_ : call.destination == "org.freedesktop.ScreenSaver" ? *screen_saver_
                                                                                            : *portal_;
    if (how == Answer::Held && !release_held_) {
      held_.push_back(dbus_message_ref(message));
      return;
    }
    if (how == Answer::Held) how = Answer::Grant;
    reply(message, call, how);
  }

  void reply(DBusMessage* message, const Call& call, Answer how) {
    const bool inhibit = call.member == "Inhibit";
    if (how == Answer::Silent) return;
    DBusMessage* reply = nullptr;
    if (how == Answer::Error) {
      reply = dbus_message_new_error(message, "org.freedesktop.DBus.Error.Failed",
                                     call.destination == "org.freedesktop.ScreenSaver" ? "saver says no" : "portal says no");
    } else {
      reply = dbus_message_new_method_return(message);
      if (inhibit && how == Answer::WrongType) {
        const char* text = "not a cookie";
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      } else if (inhibit && dbus_message_has_destination(message, "org.freedesktop.ScreenSaver")) {
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie_, DBUS_TYPE_INVALID);
        grant(message, std::to_string(cookie_));
      } else if (inhibit) {
        const char* handle = kHandle;
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
        grant(message, kHandle);
      }
    }
    dbus_connection_send(connection_, reply, nullptr);
    dbus_connection_flush(connection_);
    dbus_message_unref(reply);
  }

  void grant(DBusMessage* message, std::string key) {
    std::lock_guard lock(mutex_);
    granted_.push_back(Grant{dbus_message_get_sender(message), std::move(key)});
    ++grant_count_;
  }

  struct Grant {
    std::string sender;  // the requester's unique name
    std::string key;     // the cookie, or the portal request's path
  };

  std::optional<Answer> screen_saver_, portal_;
  uint32_t cookie_;
  Answer withdraw_;
  DBusConnection* connection_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::atomic<bool> release_held_{false};
  std::vector<DBusMessage*> held_;  // the serving thread's only
  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<Call> calls_;
  std::vector<Grant> granted_;
  size_t grant_count_ = 0;
};

}  // namespace quarn::testing
