#include "platform/run_end.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/detached.h"
#include "platform/folder_lock.h"
#include "platform/player_module_check.h"
#include "platform/save_file.h"
#include "platform/terminal.h"

namespace quarn::platform {
namespace {

// How long an end waits for the removal of its unfinished saves, counted in looks.
constexpr std::chrono::milliseconds kRemovalBound{1000};
constexpr std::chrono::milliseconds kLook{10};

void remove_unfinished_saves_within_bound() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  run_detached([done] {
    remove_unfinished_saves();
    done->store(true);
  });
  for (auto waited = std::chrono::milliseconds(0); !done->load() && waited < kRemovalBound; waited += kLook) {
    std::this_thread::sleep_for(kLook);
  }
}

}  // namespace

void let_go_of_the_run(int status) {
  release_user_folder();
  report_to_supervisor(std::string(kReportLetGo) + std::to_string(status) + "\n");
}

void end_process_now(int status) {
  remove_unfinished_saves_within_bound();
  let_go_of_the_run(status);
  std::_Exit(status);
}

}  // namespace quarn::platform
