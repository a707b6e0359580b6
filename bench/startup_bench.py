#!/usr/bin/env python3
"""Start-up benchmark: the player's launch to its first presented frame against a bare window's whole run.

Builds `quarn` and its peer `bare_window` (an SDL2 window with a GLES 2.0 context that presents one frame and
exits) in a release build configured with -DQUARN_BENCH=ON, starts one private Xvfb, and runs the two
alternately. The player runs as a user starts it (supervisor and child) with QUARN_EXIT_AFTER_FIRST_FRAME=1,
so its run ends right after its first picture reaches the window, and with an ALSA configuration whose
default output writes into a pipe, so its audio engine really starts. The benchmark holds the pipe open and
empties it before each run: like a sound card, it takes the first buffers at once and then makes the engine
wait. (ALSA's null device takes sound as fast as it is made, which leaves the audio thread busy on a core of
its own through the whole start-up, as no sound card does.) The bare window's time runs from the
spawn to its exit; the player's from the spawn to the moment its first picture reached the window, which the
player writes into its session log as "[quarn:first-frame] N" (N from the same monotonic clock), and its time
to the exit is printed beside it. Peak memory is the largest resident set of the process and its children
(wait4's ru_maxrss). Prints both medians, their ratio and both peaks; then, from runs of the supervised child
alone, the median time of each of the player's stage lines and of its first frame. Last, the player's peak a
few seconds into the title (runs without the exit flag that a SIGTERM ends, as a desktop ends a program, with
the sound pipe emptied all along), which is what the memory goal holds.

    bench/startup_bench.py [--build build/release] [--runs 31] [--no-build] [--title-seconds 3] [--title-runs 5]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TIME_GOAL = 1.25        # player launch to first frame / bare window's whole run
MEMORY_GOAL_MIB = 40.0  # player peak - bare window peak


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            xvfb.kill()
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


FIRST_FRAME = "[quarn:first-frame] "


def first_frame_in(text, start_ns):
    """Seconds from start_ns to the first-frame line in text, or None."""
    for line in text.splitlines():
        if line.startswith(FIRST_FRAME):
            return (int(line[len(FIRST_FRAME):]) - start_ns) / 1e9
    return None


def session_log(home):
    """The text of the newest session log under home."""
    logs = []
    for root, _, files in os.walk(home):
        logs += [os.path.join(root, f) for f in files if f == "host-latest.log"]
    if not logs:
        sys.exit("the player left no session log")
    with open(max(logs, key=os.path.getmtime), errors="replace") as f:
        return f.read()


class SoundPipe:
    """A pipe that stands in for the sound card: ALSA's file output writes into it, and nobody reads what
    a run wrote until the next run starts."""

    def __init__(self, work):
        self.path = os.path.join(work, "sound.pipe")
        os.mkfifo(self.path)
        # Open for reading first, so that the player's open for writing does not wait for a reader.
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)

    def alsa_configuration(self):
        return f'pcm.!default {{ type file slave {{ pcm {{ type null }} }} file "{self.path}" format "raw" }}\n'

    def empty(self):
        """Reads what is in the pipe; returns how many bytes that was."""
        total = 0
        try:
            while chunk := os.read(self.fd, 1 << 16):
                total += len(chunk)
        except BlockingIOError:
            pass
        return total


def run_once(argv, env, stages=None, sound=None):
    """Runs argv to its exit; returns (seconds, peak MiB, seconds to the first frame its standard error
    reports or None, the spawn's monotonic time in ns) and fills stages with each stage line's time."""
    time.sleep(0.2)  # the X server has finished with the previous run's window
    if sound is not None:
        sound.empty()
    start_ns = time.monotonic_ns()
    start = start_ns / 1e9
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    err = []

    def read_stderr():
        for line in proc.stderr:
            text = line.decode(errors="replace").strip()
            err.append(text)
            if stages is not None and text.startswith("[quarn:stage] "):
                stages.setdefault(text[len("[quarn:stage] "):], time.monotonic() - start)

    reader = threading.Thread(target=read_stderr)
    reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} exited with status {proc.returncode}")
    return elapsed, usage.ru_maxrss / 1024.0, first_frame_in("\n".join(err), start_ns), start_ns


def title_peak(argv, env, seconds, sound):
    """Peak MiB of a run that shows the title for `seconds` and is then ended by SIGTERM."""
    time.sleep(0.2)
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            sound.empty()
            time.sleep(0.01)

    drainer = threading.Thread(target=drain)
    drainer.start()
    try:
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        proc.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        stop.set()
        drainer.join()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} ended by SIGTERM exited with status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="release build directory (QUARN_BENCH=ON)")
    parser.add_argument("--runs", type=int, default=31,
                        help="measured runs of each program (on a busy machine single runs stray far)")
    parser.add_argument("--no-build", action="store_true", help="use the programs as they are built")
    parser.add_argument("--title-seconds", type=float, default=3.0, help="seconds of the title before the peak")
    parser.add_argument("--title-runs", type=int, default=5, help="runs that measure the peak on the title")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--build", args.build, "--target", "quarn", "bare_window"], check=True,
                       stdout=subprocess.DEVNULL)
    player = os.path.abspath(os.path.join(args.build, "player", "quarn"))
    bare = os.path.abspath(os.path.join(args.build, "bench", "bare_window"))
    for program in (player, bare):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built (configure the release build with -DQUARN_BENCH=ON)")

    work = tempfile.mkdtemp(prefix="quarn-startup-bench-")
    xvfb, display = start_xvfb()
    try:
        sound = SoundPipe(work)
        alsa_conf = os.path.join(work, "alsa.conf")
        with open(alsa_conf, "w") as f:
            f.write(sound.alsa_configuration())
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "HOME": work,
               "TMPDIR": work, "ALSA_CONFIG_PATH": alsa_conf}
        player_env = dict(env, QUARN_EXIT_AFTER_FIRST_FRAME="1")

        # One unmeasured run of each fills the caches and the player's user directory.
        run_once([bare], env)
        run_once([player], player_env, sound=sound)
        if sound.empty() == 0:
            sys.exit("the player's audio engine wrote nothing into the sound pipe")

        # The supervised child alone (its stage lines would go to the session log) shows where the time goes.
        child_env = dict(player_env, QUARN_SUPERVISED="1")
        bare_times, bare_peaks, player_times, player_exits, player_peaks, child_times, stage_runs = ([] for _ in range(7))
        for _ in range(args.runs):
            t, peak, _, _ = run_once([bare], env)
            bare_times.append(t)
            bare_peaks.append(peak)
            t, peak, _, start_ns = run_once([player], player_env, sound=sound)
            first = first_frame_in(session_log(work), start_ns)
            if first is None:
                sys.exit("the player's session log has no first-frame line")
            player_times.append(first)
            player_exits.append(t)
            player_peaks.append(peak)
            stages = {}
            _, _, first, _ = run_once([player], child_env, stages, sound)
            if first is None:
                sys.exit("the player wrote no first-frame line")
            child_times.append(first)
            stage_runs.append(stages)
        title_peaks = [title_peak([player], env, args.title_seconds, sound) for _ in range(args.title_runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    bare_ms = statistics.median(bare_times) * 1000
    player_ms = statistics.median(player_times) * 1000
    bare_peak = max(bare_peaks)
    player_peak = max(player_peaks)
    ratio = player_ms / bare_ms
    print(f"start-up, median of {args.runs} alternating runs under Xvfb")
    print(f"  bare window, whole run:             {bare_ms:7.1f} ms  (fastest {min(bare_times) * 1000:.1f})")
    print(f"  quarn, launch to first frame:       {player_ms:7.1f} ms  (fastest {min(player_times) * 1000:.1f})")
    print(f"  quarn, launch to its exit:          {statistics.median(player_exits) * 1000:7.1f} ms")
    print(f"  ratio:                              {ratio:7.2f}x  (goal <= {TIME_GOAL:.2f}x)")
    print(f"  peak memory, bare window:           {bare_peak:7.1f} MiB")
    print(f"  peak memory, quarn:                 {player_peak:7.1f} MiB")
    print(f"  difference:                         {player_peak - bare_peak:+7.1f} MiB")
    title = max(title_peaks)
    print(f"  peak memory, quarn {args.title_seconds:g} s into the title: {title:7.1f} MiB  "
          f"({title - bare_peak:+.1f} MiB, goal <= +{MEMORY_GOAL_MIB:.0f} MiB)")
    print("quarn without its supervisor, stage lines and first frame, median ms after launch:")
    names = []
    for stages in stage_runs:
        names += [n for n in stages if n not in names]
    for name in names:
        times = [s[name] * 1000 for s in stage_runs if name in s]
        print(f"  {name:<22} {statistics.median(times):7.1f}")
    child_ms = statistics.median(child_times) * 1000
    print(f"  {'first frame':<22} {child_ms:7.1f}  ({child_ms / bare_ms:.2f}x the bare window)")
    met = ratio <= TIME_GOAL and title - bare_peak <= MEMORY_GOAL_MIB
    print("goals met" if met else "goals not met")


if __name__ == "__main__":
    main()
