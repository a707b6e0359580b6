// The real player, supervised, with what it waits on slow, stuck or gone: a sound device that answers its
// open late or never (ALSA's file plugin writing into a pipe that gets its reader late or never), a display connection whose write raises
// SIGPIPE, and a disk whose syncs and renames are slow or never return under the game's end, for each way a
// run ends (an ending signal, the close button, a lost display). QUARN_TEST_HOLD stops the game at a count of
// its updates where the test acts; the slow and broken calls come from a preloaded library, switched on then.
#include <gtest/gtest.h>

#include "platform/end_watch.h"
#include "platform/supervisor.h"
#include "player_task.h"
// Xlib's macros (None, Status, Bool, ...) collide with gtest's and the player's names: it comes after.
#include <X11/Xlib.h>
#include <elf.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_test_support.h"
#include "supervised_run.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::testing::supervised;
using quarn::testing::eventually;
using quarn::testing::read_file;
using quarn::testing::ScratchDir;

const std::string kSilent = "[QVN] The sound device did not answer within " +
                            std::to_string(quarn::kAudioOpenBound.count()) + " seconds; the game runs without sound.\n";
const std::string kAnswered = "[QVN] The sound device answered; the game has sound now.\n";
constexpr const char* kNoMusic = "[szorbix] There is no audio device; the game plays without music.\n";
constexpr const char* kLostLine = "[QVN] The connection to the display was lost; the game saves and ends.\n";
constexpr const char* kHold = "poll@120";
const std::string kPreload = "LD_PRELOAD=" QUARN_SLOW_CALLS;
constexpr const char* kAsanWithPreload = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A hex mask line of /proc/PID/status ("SigCgt:", ...).
unsigned long long status_mask(pid_t pid, const std::string& name) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name)) return std::stoull(line.substr(name.size()), nullptr, 16);
  }
  return 0;
}

unsigned long long bit_of(int signal) { return 1ULL << (signal - 1); }

// Whether `signal` waits to be delivered to the (stopped) process.
bool signal_pending(pid_t pid, int signal) {
  return ((status_mask(pid, "ShdPnd:") | status_mask(pid, "SigPnd:")) & bit_of(signal)) != 0;
}

// The host's temporary copies of its player memory left in the user folder.
std::vector<std::string> player_memory_temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& file : quarn::testing::files_in(folder)) {
    const std::string name = file.filename().string();
    if (name.starts_with(".quarn_player.ron.") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// The run's end lets go of every call the slow-calls stand-in holds by the rule in `rule` (a "hang"), however
// the test ends: the rule's file goes.
void let_go_of_rule(SupervisedRun& run, const fs::path& rule) {
  run.let_go_at_end([rule] {
    std::error_code ignored;
    fs::remove(rule, ignored);
  });
}

void expect_no_crash(SupervisedRun& run) {
  EXPECT_FALSE(run.crash_reported());
  EXPECT_EQ(run.dialogs(), "");
}

// An ALSA configuration whose default output writes into a named pipe that nobody reads: the device's open
// waits for a reader, as a sound server that never answers keeps its client waiting.
struct DeafSoundDevice {
  ScratchDir dir;
  fs::path pipe = dir.path() / "sound.pipe";
  fs::path config = dir.path() / "alsa.conf";
  DeafSoundDevice() {
    ::mkfifo(pipe.c_str(), 0600);
    quarn::testing::write_file(config, "pcm.!default { type file; slave.pcm \"nullout\"; file \"" + pipe.string() +
                                           "\"; format \"raw\" }\npcm.nullout { type null }\n");
  }
};

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

#define NEEDS_A_DISPLAY() \
  if (display_name().empty()) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)"

// Reads what the device writes into its pipe until its writer has come and gone (which needs a writer
// first): the bytes, and whether any was not zero (silence is all zero bytes). Drains the pipe meanwhile,
// so a device that plays never waits on it.
struct PipeReader {
  int fd = -1;
  size_t bytes = 0;
  size_t sounding = 0;  // bytes that were not zero
  explicit PipeReader(const fs::path& pipe) : fd(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~PipeReader() {
    if (fd >= 0) ::close(fd);
  }
  // Reads what is there; true once the writer has closed the pipe.
  bool read_some() {
    pollfd end{fd, POLLIN, 0};
    if (::poll(&end, 1, 100) != 1) return false;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      bytes += static_cast<size_t>(n);
      sounding += static_cast<size_t>(std::count_if(chunk, chunk + n, [](char c) { return c != 0; }));
    }
    return (end.revents & POLLHUP) != 0;
  }
};

// The device answers only once the game has started without it (the pipe gets its reader at a count of the
// game's updates, past the bound): the engine is attached then, the host says so once, and the music the
// game asked for meanwhile plays. The game ends as asked, through its own end.
TEST(TheRunsEnd, ASoundDeviceThatAnswersLateIsAttachedWhenItAnswers) {
  NEEDS_A_DISPLAY();
  DeafSoundDevice device;
  SupervisedRun run(display_name(), {"ALSA_CONFIG_PATH=" + device.config.string(), std::string("QUARN_TEST_HOLD=") + kHold});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
  EXPECT_EQ(count_of(run.log(), kSilent), 1u) << run.log();

  PipeReader reader(device.pipe);
  ASSERT_GE(reader.fd, 0);
  run.go_on();
  constexpr size_t kSounding = 1 << 20;
  EXPECT_TRUE(eventually([&] { return reader.read_some() || reader.sounding >= kSounding; }));
  EXPECT_GE(reader.sounding, kSounding) << "the late device plays no sound, in " << reader.bytes << " bytes";
  EXPECT_TRUE(eventually([&] { return run.log().find(kAnswered) != std::string::npos; })) << run.log();

  ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return reader.read_some(); })) << "the device was not closed at the end";
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  EXPECT_EQ(count_of(log, kSilent), 1u) << log;
  EXPECT_EQ(count_of(log, kAnswered), 1u) << log;
  EXPECT_NE(log.find(kNoMusic), std::string::npos) << "the game was not told it had no sound:\n" << log;
  EXPECT_EQ(run.terminal(), kSilent + kAnswered);
  expect_no_crash(run);
}

// The device answers only once the game's end has begun (the pipe gets its reader while the end is held):
// it is closed without a sound (the reader sees its writer come and go, and no byte), never attached.
TEST(TheRunsEnd, ASoundDeviceThatAnswersAfterTheEndBeganIsClosedUnheard) {
  NEEDS_A_DISPLAY();
  DeafSoundDevice device;
  SupervisedRun run(display_name(), {"ALSA_CONFIG_PATH=" + device.config.string(), "QUARN_TEST_HOLD=shutdown"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n")) << run.log();
  ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
  ASSERT_TRUE(run.wait_for_hold("shutdown")) << run.log();

  PipeReader reader(device.pipe);
  ASSERT_GE(reader.fd, 0);
  run.go_on();
  EXPECT_TRUE(eventually([&] { return reader.read_some(); })) << "the open answered late was never let go of";
  EXPECT_EQ(reader.bytes, 0u) << "a device that answered after the end began played";
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_EQ(count_of(log, kSilent), 1u) << log;
  EXPECT_EQ(log.find(kAnswered), std::string::npos) << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  expect_no_crash(run);
}

// An ending signal while start-up waits for the device ends the wait at once: the game starts, silent and
// without the notice of a device that did not answer, and ends through its own end.
TEST(TheRunsEnd, AnEndingSignalWhileTheSoundDeviceIsAwaitedEndsTheRunThroughTheGamesEnd) {
  NEEDS_A_DISPLAY();
  DeafSoundDevice device;
  SupervisedRun run(display_name(),
                    {"ALSA_CONFIG_PATH=" + device.config.string(), "QUARN_TEST_HOLD=audio_initializing"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold("audio_initializing")) << run.log();
  ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return signal_pending(run.game(), SIGTERM); }));
  run.go_on();
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSilent), std::string::npos) << "the signal did not end the wait:\n" << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  expect_no_crash(run);
}

// The player and its supervisor catch (or ignore) SIGPIPE. A write that raises it on the display's connection
// (its sending side shut, as a connection the server closed) takes the lost display's path: the game saves
// and ends cleanly, with no crash report.
TEST(TheRunsEnd, ASigpipeOnTheDisplaysConnectionTakesTheLostDisplaysPath) {
  NEEDS_A_DISPLAY();
  ScratchDir scratch;
  const fs::path broken = scratch.path() / "display-broken";
  SupervisedRun run(display_name(), {kPreload, kAsanWithPreload, "QUARN_BREAK_DISPLAY=" + broken.string(),
                                     std::string("QUARN_TEST_HOLD=") + kHold});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
  for (const pid_t pid : {run.game(), run.supervisor()}) {
    EXPECT_NE((status_mask(pid, "SigCgt:") | status_mask(pid, "SigIgn:")) & bit_of(SIGPIPE), 0u)
        << read_file("/proc/" + std::to_string(pid) + "/status");
  }
  quarn::testing::write_file(broken, "");
  run.go_on();
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_NE(log.find("[break-display] SIGPIPE on the display's connection\n"), std::string::npos) << log;
  EXPECT_NE(log.find(kLostLine), std::string::npos) << log;
  EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  expect_no_crash(run);
}

// The state letter of a thread of a process ("R", "S", "D", ...), from the kernel's record of it.
std::string thread_state(pid_t pid, pid_t tid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? "" : stat.substr(name_end + 2, 1);
}

// The names of the threads of a process that do not block any of the ending signals.
std::vector<std::string> threads_taking_end_signals(pid_t pid) {
  std::vector<std::string> names;
  for (const fs::path& task : quarn::testing::files_in("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.filename().string()));
    unsigned long long blocked = 0;
    std::istringstream status(read_file(task / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    const bool takes = std::any_of(quarn::kEndSignals.begin(), quarn::kEndSignals.end(),
                                   [&](int signal) { return (blocked & bit_of(signal)) == 0; });
    if (takes) {
      std::string name = read_file(task / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name.empty() ? std::to_string(tid) : name);
    }
  }
  return names;
}

// A named pipe that holds the game's main thread in the kernel (see QUARN_KERNEL_HOLD); let_go(), which its
// destruction does too, lets the thread go, whatever became of the process.
struct KernelHold {
  ScratchDir dir;
  fs::path pipe = dir.path() / "hold";
  ~KernelHold() { let_go(); }
  void let_go() {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    std::error_code ignored;
    fs::remove(pipe, ignored);
    if (fd >= 0) ::close(fd);
  }
};

// The main thread waits in the kernel, where a signal's handler never runs (as in a call on a file system
// that does not answer; here the kernel holds it, as after a vfork, until a child sharing its memory ends). An ending
// signal, either of those a user or a logout sends, still reaches the end: the watch begins, finds no
// progress, and cuts the end within its bound, saying what is lost; the supervisor ends with it.
TEST(TheRunsEnd, AnEndingSignalReachesTheEndWhileTheMainThreadWaitsInTheKernel) {
  NEEDS_A_DISPLAY();
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    KernelHold hold;
    SupervisedRun run(display_name(), {kPreload, kAsanWithPreload, "QUARN_KERNEL_HOLD=" + hold.pipe.string(),
                                       std::string("QUARN_TEST_HOLD=") + kHold});
    // The process that holds the thread outlives the game, until the hold is let go.
    run.let_go_at_end([&hold] { hold.let_go(); });
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
    ASSERT_EQ(::mkfifo(hold.pipe.c_str(), 0600), 0);
    run.go_on();
    ASSERT_TRUE(run.wait_for_log("[kernel-hold] swap\n")) << run.log();
    ASSERT_TRUE(eventually([&] { return thread_state(run.game(), run.game()) == "D"; }))
        << "the main thread is not held in the kernel: " << thread_state(run.game(), run.game());
    // The kernel hands a signal sent to the process to a thread that does not block it: only the one that
    // takes them does not, so no held thread can be handed one and keep it from acting.
    EXPECT_EQ(threads_taking_end_signals(run.game()), std::vector<std::string>{"quarn-signals"});
    ASSERT_EQ(::kill(run.supervisor(), signal), 0);
    EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus) << run.terminal();
    EXPECT_EQ(run.terminal(), "Quarn: the game's end made no progress for " +
                                  std::to_string(quarn::platform::kEndStall.count()) +
                                  " seconds and was cut short; what it had not saved is lost.\n");
    EXPECT_EQ(run.house(), old_house_settings()) << "the game's end ran, though its thread was held";
    expect_no_crash(run);
  }
}

// The address ranges, as offsets into the file, of the functions of an ELF file whose names hold any of
// `parts`, from its symbol table; none when it has no symbol table.
std::vector<std::pair<uint64_t, uint64_t>> function_ranges(const fs::path& file, const std::vector<std::string>& parts) {
  const std::string bytes = read_file(file);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const auto fits = [&](uint64_t at, uint64_t length) { return at <= bytes.size() && length <= bytes.size() - at; };
  if (!fits(0, sizeof(Elf64_Ehdr))) return ranges;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (!fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) return ranges;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size() || !fits(table.sh_offset, table.sh_size)) continue;
    const Elf64_Shdr& names = sections[table.sh_link];
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_name >= names.sh_size) continue;
      const std::string name(bytes.c_str() + names.sh_offset + symbol.st_name);
      if (std::any_of(parts.begin(), parts.end(), [&](const std::string& part) { return name.find(part) != std::string::npos; })) {
        ranges.emplace_back(symbol.st_value, symbol.st_value + symbol.st_size);
      }
    }
  }
  return ranges;
}

// Where the file `file` is loaded in the process `pid` (its mapping at file offset 0); 0 when it is not.
uint64_t load_address(pid_t pid, const fs::path& file) {
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  const std::string name = file.string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() <= name.size() || !line.ends_with(name) || line[line.size() - name.size() - 1] != ' ') continue;
    std::istringstream fields(line);
    std::string range, permissions, offset;
    fields >> range >> permissions >> offset;
    if (std::stoull(offset, nullptr, 16) == 0) return std::stoull(range.substr(0, range.find('-')), nullptr, 16);
  }
  return 0;
}

// The thread of `pid` named `name`; 0 when there is none.
pid_t thread_named(pid_t pid, const std::string& name) {
  for (const fs::path& task : quarn::testing::files_in("/proc/" + std::to_string(pid) + "/task")) {
    if (read_file(task / "comm") == name + "\n") return static_cast<pid_t>(std::stol(task.filename().string()));
  }
  return 0;
}

// The sound's worker, stopped by the test (it traces it) in the middle of a period it renders from the
// console memory, as a worker is held there by a page of its code that a disk serves slowly: the end's
// release of the sound waits for it only so long, and gives up on it. The console memory must outlive it:
// once the end has let go of everything (held there) the worker goes on, and the run ends cleanly, with no
// crash and no error in the log.
TEST(TheRunsEnd, ASoundWorkerLeftBehindMidPeriodNeverOutlivesTheConsoleMemory) {
  NEEDS_A_DISPLAY();
  ScratchDir scratch;
  const fs::path device = scratch.path() / "alsa.conf";
  quarn::testing::write_file(device, "pcm.!default { type file; slave.pcm \"nullout\"; file \"/dev/null\"; format \"raw\" }\n"
                                     "pcm.nullout { type null }\n");
  const fs::path module = fs::path(std::getenv("QUARN_BINARY")).parent_path() / "quarn_player.so";
  const std::vector<std::pair<uint64_t, uint64_t>> render =
      function_ranges(module, {"render_mix", "render_step", "audio_callback_f32", "audio_callback_i16"});
  if (render.empty()) {
    GTEST_SKIP() << "the player module has no symbol table to find its render in";
  }
  SupervisedRun run(display_name(), {"ALSA_CONFIG_PATH=" + device.string(), "QUARN_TEST_HOLD=released"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n")) << run.log();
  pid_t worker = 0;
  ASSERT_TRUE(eventually([&] { return (worker = thread_named(run.game(), "quarn-audio")) != 0; }));
  const uint64_t base = load_address(run.game(), module);
  ASSERT_NE(base, 0u);
  if (::ptrace(PTRACE_SEIZE, worker, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "the kernel refuses to trace the player";
  }
  bool in_render = false;
  for (int tries = 0; tries < 100000 && !in_render; ++tries) {
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, worker, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(worker, &status, __WALL), worker);
    user_regs_struct registers{};
    ASSERT_EQ(::ptrace(PTRACE_GETREGS, worker, nullptr, &registers), 0);
    in_render = std::any_of(render.begin(), render.end(), [&](const std::pair<uint64_t, uint64_t>& r) {
      return registers.rip >= base + r.first && registers.rip < base + r.second;
    });
    if (!in_render) {
      ASSERT_EQ(::ptrace(PTRACE_CONT, worker, nullptr, nullptr), 0);
    }
  }
  ASSERT_TRUE(in_render) << "the worker was never caught rendering";
  ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
  const bool released = run.wait_for_hold("released");
  ::ptrace(PTRACE_DETACH, worker, nullptr, nullptr);  // it goes on once the run does
  ASSERT_TRUE(released) << run.log();
  run.go_on();
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
  EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
  expect_no_crash(run);
}

// How a row's run is asked to end while it is held.
enum class End { EndingSignal, CloseButton, LostDisplay };

struct EndRow {
  const char* name;
  End end;
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

// Asks the held game to end in the row's way, then lets it go on.
void end_the_held_game(SupervisedRun& run, End end) {
  switch (end) {
    case End::EndingSignal:
      ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
      ASSERT_TRUE(eventually([&] { return signal_pending(run.game(), SIGTERM); }));
      break;
    case End::CloseButton:
      ASSERT_TRUE(on_display(display_name(), [&](Display* d) {
        const Window window = window_of(d, run.game());
        return window != None && send_close_request(d, window);
      }));
      break;
    case End::LostDisplay:
      ASSERT_TRUE(kill_client_of(display_name(), run.game()));
      break;
  }
  run.go_on();
}

class TheRunsEndOnASlowDisk : public ::testing::TestWithParam<EndRow> {
 protected:
  static constexpr std::string_view kInTheUserFolder = "in the user folder";

  // A run held at kHold, whose syncs and renames (and with `writes_too` its writes) then go as `rule` says
  // (the user folder's own files, for a rule ending with "in the user folder").
  void run_with_slow_saves(std::string rule, bool writes_too = false) {
    const fs::path slow = scratch_.path() / "slow-saves";
    const fs::path slow_writes = scratch_.path() / "slow-writes";
    run_.emplace(display_name(), std::vector<std::string>{kPreload, kAsanWithPreload, "QUARN_SLOW_SAVES=" + slow.string(),
                                                          "QUARN_SLOW_WRITES=" + slow_writes.string(),
                                                          std::string("QUARN_TEST_HOLD=") + kHold});
    let_go_of_rule(*run_, slow);
    let_go_of_rule(*run_, slow_writes);
    ASSERT_TRUE(run_->started());
    ASSERT_TRUE(run_->wait_for_hold(kHold)) << run_->log();
    if (rule.ends_with(kInTheUserFolder)) rule.replace(rule.size() - kInTheUserFolder.size(), kInTheUserFolder.size(), run_->folder().string() + "/");
    quarn::testing::write_file(slow, rule);
    if (writes_too) quarn::testing::write_file(slow_writes, rule);
    ASSERT_NO_FATAL_FAILURE(end_the_held_game(*run_, GetParam().end));
  }

  // The end went through: it shut down uncut, said nothing on the terminal, saved the game's settings and the
  // window's place, and left no temporary copy and no crash.
  static void expect_a_whole_end(SupervisedRun& run) {
    const std::string log = run.log();
    EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("made no progress"), std::string::npos) << log;
    EXPECT_EQ(run.terminal(), "");
    EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
    EXPECT_NE(read_file(run.folder() / "quarn_player.ron").find("window_centre: ("), std::string::npos)
        << "the window's place was not remembered";
    EXPECT_EQ(player_memory_temporaries(run.folder()), std::vector<std::string>{});
    expect_no_crash(run);
  }

  ScratchDir scratch_;
  std::optional<SupervisedRun> run_;
};

// Every write, sync and rename of the game's end takes three fifths of the end watch's bound, so that the
// steps a save marks (its start, its sync, its rename) lie further apart than the bound: each call still
// finishes within it, with room for a loaded machine's work between two calls, so the end moves, completes
// with the status of a clean run, and saves everything.
TEST_P(TheRunsEndOnASlowDisk, ASlowButMovingEndCompletes) {
  NEEDS_A_DISPLAY();
  const auto each_call = std::chrono::milliseconds(quarn::platform::kEndStall) * 3 / 5;
  ASSERT_NO_FATAL_FAILURE(run_with_slow_saves(std::to_string(each_call.count()) + " in the user folder", true));
  SupervisedRun& run = *run_;
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_GE(count_of(log, "[slow-saves] "), 3u) << log;
  EXPECT_GE(count_of(log, "[slow-writes] "), 2u) << log;
  expect_a_whole_end(run);
}

// The rename of the player memory computes for longer than the end watch's bound before it goes on, as an end
// does that works through much data or waits for the CPU on a loaded machine: its main thread neither waits
// nor marks a step meanwhile, but it runs, so the end moves, completes with the status of a clean run, and
// saves everything (the next test is its other side: a rename held in its call is cut).
TEST_P(TheRunsEndOnASlowDisk, AnEndThatComputesCompletes) {
  NEEDS_A_DISPLAY();
  const auto computing = std::chrono::milliseconds(quarn::platform::kEndStall) * 6 / 5;
  ASSERT_NO_FATAL_FAILURE(run_with_slow_saves("spin" + std::to_string(computing.count()) + " /.quarn_player.ron."));
  SupervisedRun& run = *run_;
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_NE(log.find("[slow-saves] rename "), std::string::npos) << log;
  expect_a_whole_end(run);
}

// The rename of the player memory never returns: the end is cut once it has made no progress for the
// watch's bound, with one line on the terminal and the failed-run status. The game's own saves, made before,
// are kept, and the line says that only the window's settings were lost; the player memory's temporary copy
// does not stay behind.
TEST_P(TheRunsEndOnASlowDisk, AStuckEndIsCutWithOneLine) {
  NEEDS_A_DISPLAY();
  ASSERT_NO_FATAL_FAILURE(run_with_slow_saves("hang /.quarn_player.ron."));
  SupervisedRun& run = *run_;
  EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus) << run.terminal();
  const std::string seconds = std::to_string(quarn::platform::kEndStall.count());
  const std::string window_lost = "; the window's size, place and scale were not remembered.\n";
  const std::string cut =
      GetParam().end == End::LostDisplay
          ? "Quarn: the connection to the display was lost and the game's end did not finish by itself after the "
            "game had saved" + window_lost
          : "Quarn: the game's end made no progress for " + seconds +
                " seconds and was cut short after the game had saved" + window_lost;
  EXPECT_EQ(run.terminal(), cut);
  const std::string log = run.log();
  EXPECT_NE(log.find("[slow-saves] rename "), std::string::npos) << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's own saves were lost";
  EXPECT_EQ(player_memory_temporaries(run.folder()), std::vector<std::string>{});
  expect_no_crash(run);
}

INSTANTIATE_TEST_SUITE_P(Ends, TheRunsEndOnASlowDisk,
                         ::testing::Values(EndRow{"ending_signal", End::EndingSignal},
                                           EndRow{"close_button", End::CloseButton},
                                           EndRow{"lost_display", End::LostDisplay}),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

// A run killed between a copy's naming and its rename leaves the copy of the player memory under its
// temporary name: the next run removes it as it starts. One whose writer still holds it (a save under way in
// another process, stood in for by the test's lock on it) stays.
TEST(TheRunsEnd, AStartRemovesTheCopiesAKilledRunLeft) {
  NEEDS_A_DISPLAY();
  SupervisedRun first(display_name(), {"QUARN_EXIT_AFTER_FIRST_FRAME=1"});
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.wait_exit(), 0) << first.terminal();
  const fs::path abandoned = first.folder() / ".quarn_player.ron.4242.0.tmp";
  const fs::path held = first.folder() / ".quarn_player.ron.4243.0.tmp";
  quarn::testing::write_file(abandoned, "(scale_mode: None)");
  quarn::testing::write_file(held, "(scale_mode: None)");
  const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  SupervisedRun second(display_name(), {"QUARN_EXIT_AFTER_FIRST_FRAME=1"}, &first);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.terminal();
  ::close(lock);
  EXPECT_EQ(player_memory_temporaries(first.folder()), std::vector<std::string>{".quarn_player.ron.4243.0.tmp"});
}

// The terminal the game was started from never takes a line (a pipe nobody reads, as a terminal or a
// desktop session's error file on a disk that does not answer): the cut of a stuck end says its line in the
// session log, does not wait for the terminal, and the run ends within its bound.
TEST(TheRunsEnd, TheCutDoesNotWaitOnTheTerminal) {
  NEEDS_A_DISPLAY();
  int terminal[2];
  ASSERT_EQ(::pipe2(terminal, O_CLOEXEC), 0);
  // Full: every further write waits for a reader that never comes.
  ASSERT_EQ(::fcntl(terminal[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(terminal[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(terminal[1], F_SETFL, 0), 0);
  ScratchDir scratch;
  const fs::path slow = scratch.path() / "slow-saves";
  SupervisedRun run(display_name(), {kPreload, kAsanWithPreload, "QUARN_SLOW_SAVES=" + slow.string(),
                                     std::string("QUARN_TEST_HOLD=") + kHold},
                    nullptr, terminal[1]);
  ::close(terminal[1]);
  let_go_of_rule(run, slow);
  // The terminal's reader goes: a write still waiting on it fails.
  run.let_go_at_end([&terminal] {
    if (terminal[0] >= 0) ::close(std::exchange(terminal[0], -1));
  });
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
  quarn::testing::write_file(slow, "hang /.quarn_player.ron.");
  ASSERT_NO_FATAL_FAILURE(end_the_held_game(run, End::EndingSignal));
  EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus);
  EXPECT_NE(run.log().find("Quarn: the game's end made no progress for "), std::string::npos) << run.log();
  expect_no_crash(run);
}

// The process other than those of `except` that has the file `path` open; 0 when none has.
pid_t holder_of(const fs::path& path, const std::vector<pid_t>& except) {
  pid_t holder = 0;
  quarn::testing::for_each_entry("/proc", [&](const fs::directory_entry& process) {
    const std::string name = process.path().filename().string();
    if (holder != 0 || name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) return;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (std::find(except.begin(), except.end(), pid) != except.end()) return;
    // A process that ends meanwhile takes its folder of descriptors with it.
    quarn::testing::for_each_entry(process.path() / "fd", [&](const fs::directory_entry& fd) {
      std::error_code reading;
      if (fs::read_symlink(fd.path(), reading) == path) holder = pid;
    });
  });
  return holder;
}

// The supervisor's keeper, the process that writes the session log, is killed while the game runs: another
// takes its place and goes on taking the game's output into the log, saying first where output may have been
// lost. The game, which then writes four times what its pipe holds at once, never waits on it, and its run
// ends as asked, cleanly.
TEST(TheRunsEnd, AKeeperThatEndsEarlyIsFollowedByAnotherAndTheGameNeverWaits) {
  NEEDS_A_DISPLAY();
  ScratchDir scratch;
  const fs::path chatter = scratch.path() / "chatter";
  SupervisedRun run(display_name(), {kPreload, kAsanWithPreload, "QUARN_CHATTER=" + chatter.string(),
                                     std::string("QUARN_TEST_HOLD=") + kHold});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
  const fs::path log = run.logs() / "host-latest.log.tmp";
  pid_t keeper = 0;
  ASSERT_TRUE(eventually([&] { return (keeper = holder_of(log, {run.supervisor(), run.game()})) != 0; }));
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return holder_of(log, {run.supervisor(), run.game(), keeper}) != 0; }))
      << "no keeper took the killed one's place";
  quarn::testing::write_file(chatter, std::to_string(4 << 20));
  run.go_on();
  EXPECT_TRUE(run.wait_for_log("[chatter] done\n")) << "the game's output was never all taken";
  ASSERT_EQ(::kill(run.supervisor(), SIGTERM), 0);
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string text = run.log();
  const size_t gone = text.find("[quarn] The session log's keeper ended early; what the game wrote just before "
                                "this line may be lost.\n");
  ASSERT_NE(gone, std::string::npos) << text.substr(0, 4096);
  EXPECT_TRUE(gone == 0 || text[gone - 1] == '\n');
  EXPECT_LT(gone, text.find("[chatter] 000000000 "));
  EXPECT_EQ(count_of(text, "[chatter] "), size_t{(4 << 20) / 85 + 1} + 1) << "lines of the game's output were lost";
  EXPECT_NE(text.find("[quarn:stage] shutdown\n"), std::string::npos);
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  expect_no_crash(run);
}

// The supervisor's last step, the session log's rename, never returns: the game has gone and let go of the
// user folder, so a second launch starts meanwhile and is not refused; the supervisor ends on its own within
// its bound, leaving its log under the temporary name, which the second launch's own log then replaces.
TEST(TheRunsEnd, AStuckRenameOfTheLogRefusesNoRelaunch) {
  NEEDS_A_DISPLAY();
  ScratchDir scratch;
  const fs::path slow = scratch.path() / "slow-saves";
  SupervisedRun run(display_name(), {kPreload, kAsanWithPreload, "QUARN_SLOW_SAVES=" + slow.string(),
                                     std::string("QUARN_TEST_HOLD=") + kHold});
  // The keeper's rename goes on once the test has ended, and the keeper with it.
  let_go_of_rule(run, slow);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold(kHold)) << run.log();
  quarn::testing::write_file(slow, "hang /logs/host-latest.log.tmp");
  ASSERT_NO_FATAL_FAILURE(end_the_held_game(run, End::EndingSignal));
  ASSERT_TRUE(eventually([&] { return run.terminal().find("[slow-saves] rename ") != std::string::npos; }))
      << run.terminal();

  SupervisedRun second(display_name(), {"QUARN_EXIT_AFTER_FIRST_FRAME=1"}, &run);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.terminal();
  EXPECT_EQ(second.terminal().find("already running"), std::string::npos) << second.terminal();
  EXPECT_NE(read_file(run.logs() / "host-latest.log").find("[quarn:first-frame] "), std::string::npos);

  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  expect_no_crash(run);
}

}  // namespace
