// The process entry. Unless this is already the supervised child, the process becomes the supervisor of one
// (which starts this executable again); otherwise, or when supervision cannot be set up, it loads the player
// module that lies beside the executable and runs the player in this process.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/supervisor.h"

namespace {

constexpr const char* kPlayerModule = "quarn_player.so";
constexpr const char* kPlayerEntry = "quarn_player_entry";

// The module is found through the executable's own path, never through the search path or the working
// directory. Its functions are bound when first called, as an executable's are: binding all of them, and
// those of every library it brings, at load would cost the start about a millisecond. Its libraries join the
// global scope, as an executable's would: a preloaded tool that wraps an SDL or GL function finds the real
// one with RTLD_NEXT.
int run_player_module(int argc, char** argv) {
  std::string module;
  if (std::optional<std::string> executable = quarn::platform::own_executable_path()) {
    module = std::string(*executable, 0, executable->rfind('/') + 1) + kPlayerModule;
  }
  const char* error = "the executable's own path is unknown";
  if (!module.empty()) {
    if (void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL)) {
      if (void* entry = ::dlsym(handle, kPlayerEntry)) {
        return reinterpret_cast<int (*)(int, char**)>(entry)(argc, argv);
      }
    }
    error = ::dlerror();
  }
  std::fprintf(stderr, "Quarn: the player cannot be loaded from %s: %s\n",
               module.empty() ? kPlayerModule : module.c_str(), error != nullptr ? error : "unknown error");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUARN_SUPERVISED") == nullptr && !quarn::platform::run_supervisor(argc, argv)) return 0;
  return run_player_module(argc, argv);
}
