// The error dialog the supervisor shows after a crash, through the desktop's dialog programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

// Escapes the characters that zenity's markup would otherwise interpret (& < > " ').
std::string escape_markup(std::string_view text);

std::string error_dialog_title(std::string_view title);
std::string error_dialog_message(std::string_view category, std::string_view path);

// The argument vectors, program name first.
std::vector<std::string> zenity_error_arguments(std::string_view title, std::string_view message);
std::vector<std::string> kdialog_error_arguments(std::string_view title, std::string_view message);

// Runs `arguments[0]` found on PATH (a ProgramSearch, which passes by a folder that does not answer) with the
// rest as its arguments, never through a shell, and waits for it; an ending signal to this process meanwhile
// goes on to it. false only when it could not be started; its exit status is not looked at.
bool run_and_wait(const std::vector<std::string>& arguments);
// The same for the program at `program` (nothing: it was not found), named `arguments[0]` in its arguments.
bool run_and_wait(const std::optional<std::string>& program, const std::vector<std::string>& arguments);

// Begins looking for the dialog programs along PATH now, beside what comes before the dialog (the crash
// report's steps, the user folder's checks), so that the dialog comes without waiting on a PATH folder that
// does not answer. The next dialog takes this search; a later call begins afresh.
void look_for_dialog_programs();

// Shows an error dialog with this title and message through zenity, or kdialog when zenity cannot be started,
// and waits until the user closes it. Never fails.
void show_message_dialog(std::string_view title, std::string_view message);

// The crash's dialog: "<title> stopped unexpectedly", naming the category and the report's path.
void show_error_dialog(std::string_view title, std::string_view category, std::string_view path);

}  // namespace quarn::platform
