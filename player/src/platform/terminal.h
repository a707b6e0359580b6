// A supervised game's output goes to its session log; the few lines a user must see as the game starts go
// to the terminal the game was started from as well. The supervisor hands its standard error on to the
// child for that.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

inline constexpr const char* kTerminalFdVariable = "QUARN_TERMINAL_FD";

// The supervisor, before it starts its child: makes the child's way to the terminal, a pipe whose writing end
// no program it starts inherits, except the supervised child, which is given it named in kTerminalFdVariable.
// The supervisor's output relay takes what comes out of it to this process's standard error (the terminal)
// on a thread of its own: the child never waits on the terminal's file, which for a desktop session lies on
// the user's disk. A line that does not fit into the pipe (the terminal has not taken the ones before) is
// not shown there; it is in the session log all the same.
void hand_terminal_to_child();
// The pipe's writing end, -1 when none was made.
int terminal_for_child();
// The pipe's reading end, handed over once to the relay that copies it to the terminal (-1 after, or when
// none was made).
int take_terminal_reader();
// The supervisor's ends of the pipe while it holds them, the writing end first (-1: none).
std::array<int, 2> terminal_ends();
// The supervisor's writing end, once the child has it and nothing more is echoed into it (the copy to the
// terminal ends when every writing end has gone); a process that made the pipe but runs the player itself
// closes both ends.
void close_terminal_copy();

// The player, before any thread starts: a supervised child takes the copy handed on, and the descriptor on
// which it reports to its supervisor, and keeps them, and every supervision variable (the descriptors'
// names, QUARN_SUPERVISED, QUARN_SESSION_LOG), from the programs the game starts.
void claim_terminal();

// Tells the supervisor, on a line of its own, how the run ends (kReportCartridgeNotLoaded); nothing when no
// supervisor asked.
void report_to_supervisor(std::string_view what);

// The environment with every QUARN_ name left out: for the programs the game starts.
std::vector<std::string> environment_without_own_names(const char* const* inherited);

// Writes `line` to standard error and, in a supervised child that claimed one, to the terminal too. Every
// line the player writes for the user before its window shows goes through here (the command line's
// warnings, a folder refused, a folder in use), so a supervised launch shows it where it was started as
// well as in the session log.
void say_on_terminal(std::string_view line);
// The same said from a thread of its own and waited for a second at most: for an end, or a refused launch,
// that must not wait on a terminal (or a session's error file) lying on a disk that does not answer.
void say_on_terminal_without_waiting(std::string_view line);

}  // namespace quarn::platform
