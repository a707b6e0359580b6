// The executable runs the player from the module beside it ("quarn_player.so"). Before anything loads it, the
// module is checked to be there, a regular file and of this very build: the module's GNU build id, which
// the executable carries as text from the build that linked both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

inline constexpr const char* kPlayerModule = "quarn_player.so";
inline constexpr const char* kPlayerEntry = "quarn_player_entry";
// The supervised child reports on this descriptor whether the module loaded: "ok", or the loader's error.
// A module that loaded keeps it to the end of the run, and reports on it, each on a line of its own, what
// the supervisor must know of how the run ended (kRunReports).
inline constexpr const char* kModuleReportVariable = "QUARN_MODULE_REPORT_FD";
inline constexpr const char* kModuleLoaded = "ok";
// The run failed because its cartridge could not be loaded, which the player has told the user: no crash.
inline constexpr const char* kReportCartridgeNotLoaded = "cartridge-not-loaded";
// The run ended early because its display was lost, which the player has told the user: no crash.
inline constexpr const char* kReportDisplayLost = "display-lost";
// The run's end made no progress and was cut short, which the player has told the user: no crash.
inline constexpr const char* kReportEndCut = "end-cut";
// The run is over and has let go of the user folder: "let-go <status>", the status it ends with. Said as the
// process's last step, which a thread held by a disk may keep from ending: the supervisor then waits no longer.
inline constexpr const char* kReportLetGo = "let-go ";
// Every way a run may fail without a crash; a run that ends with kFailedRunStatus says one of these first.
inline constexpr const char* kRunReports[] = {kReportCartridgeNotLoaded, kReportDisplayLost, kReportEndCut};

// The build id of an ELF file, as lower-case hex; nothing when it has none or is no ELF file.
std::optional<std::string> elf_build_id(int fd);

// Nothing when the module at `path` is a regular file with the build id `expected`; else why not.
std::optional<std::string> check_player_module(const std::string& path, std::string_view expected);

// The one line the executable says when it cannot run the player from the module.
std::string module_failure_line(const std::string& path, std::string_view reason);

// The module beside the executable at `executable`.
std::string player_module_beside(const std::string& executable);

}  // namespace quarn::platform
