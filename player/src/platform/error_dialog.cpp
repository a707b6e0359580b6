#include "platform/error_dialog.h"

#include <spawn.h>

#include "platform/program_search.h"
#include "platform/program_signals.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"

extern char** environ;

namespace quarn::platform {

std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // zenity also expands C-style backslash escapes in its text; a doubled one shows as itself.
      case '\\': escaped += "\\\\"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string error_dialog_title(std::string_view title) { return std::string(title) + " stopped unexpectedly"; }

std::string error_dialog_message(std::string_view category, std::string_view path) {
  return "The player ended unexpectedly (" + std::string(category) +
         ").\n\nA diagnostic report was saved to:\n" + std::string(path);
}

std::vector<std::string> zenity_error_arguments(std::string_view title, std::string_view message) {
  return {"zenity", "--error", "--title", std::string(title), "--text", escape_markup(message)};
}

std::vector<std::string> kdialog_error_arguments(std::string_view title, std::string_view message) {
  return {"kdialog", "--error", std::string(message), "--title", std::string(title)};
}

bool run_and_wait(const std::vector<std::string>& arguments) {
  return run_and_wait(ProgramSearch(arguments.at(0)).path(), arguments);
}

bool run_and_wait(const std::optional<std::string>& program, const std::vector<std::string>& arguments) {
  if (!program) return false;
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv = c_string_vector(texts);
  std::vector<std::string> environment = environment_without_own_names(environ);
  std::vector<char*> envp = c_string_vector(environment);
  // An ending signal while the dialog shows closes it, and the supervisor goes on to its end.
  EndSignalsPassedOn signals;
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return false;
  pid_t pid;
  // Found already: the start walks no folder (a name with no "/" would be searched for along PATH again).
  const bool started = give_signals_at_start(attributes) == 0 &&
                       ::posix_spawn(&pid, program->c_str(), nullptr, &attributes, argv.data(), envp.data()) == 0;
  ::posix_spawnattr_destroy(&attributes);
  if (!started) return false;
  signals.child_started(pid);
  signals.reap(pid);
  return true;
}

namespace {

// The searches for the dialog programs, zenity and kdialog, begun together.
struct DialogPrograms {
  ProgramSearch zenity{"zenity"};
  ProgramSearch kdialog{"kdialog"};
};

std::optional<DialogPrograms>& dialog_programs() {
  static std::optional<DialogPrograms> programs;
  return programs;
}

}  // namespace

void look_for_dialog_programs() { dialog_programs().emplace(); }

void show_message_dialog(std::string_view title, std::string_view message) {
  if (!dialog_programs()) look_for_dialog_programs();
  const DialogPrograms programs = std::move(*dialog_programs());
  dialog_programs().reset();
  if (!run_and_wait(programs.zenity.path(), zenity_error_arguments(title, message))) {
    run_and_wait(programs.kdialog.path(), kdialog_error_arguments(title, message));
  }
}

void show_error_dialog(std::string_view title, std::string_view category, std::string_view path) {
  show_message_dialog(error_dialog_title(title), error_dialog_message(category, path));
}

}  // namespace quarn::platform
