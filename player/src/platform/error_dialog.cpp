#include "platform/error_dialog.h"

#include "platform/process_start.h"
#include "platform/program_search.h"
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
  // An ending signal while the dialog shows closes it, and the supervisor goes on to its end.
  EndSignalsPassedOn signals;
  const Started started =
      start_program(*program, arguments, environment_without_own_names(environ), kStandardStreams);
  if (started.pid < 0) return false;
  signals.child_started(started.pid);
  signals.reap(started.pid);
  return true;
}

namespace {

// The dialog programs, zenity first: kdialog is wanted only when zenity cannot be started.
std::optional<ProgramSearch>& dialog_programs() {
  static std::optional<ProgramSearch> programs;
  return programs;
}

}  // namespace

void look_for_dialog_programs() { dialog_programs().emplace(std::vector<std::string>{"zenity", "kdialog"}); }

void show_message_dialog(std::string_view title, std::string_view message) {
  if (!dialog_programs()) look_for_dialog_programs();
  const ProgramSearch programs = std::move(*dialog_programs());
  dialog_programs().reset();
  const std::optional<std::string> zenity = programs.path(0);
  if (run_and_wait(zenity, zenity_error_arguments(title, message))) return;
  // A search that found zenity looked in no folder after it.
  const std::optional<std::string> kdialog = zenity ? ProgramSearch("kdialog").path() : programs.path(1);
  run_and_wait(kdialog, kdialog_error_arguments(title, message));
}

void show_error_dialog(std::string_view title, std::string_view category, std::string_view path) {
  show_message_dialog(error_dialog_title(title), error_dialog_message(category, path));
}

}  // namespace quarn::platform
