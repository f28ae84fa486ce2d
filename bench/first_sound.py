#!/usr/bin/env python3
"""Times process start to the first sound at the default sink.

Records the default sink's monitor for the whole run and, for each start,
counts from the moment the process is spawned to the first 10 ms window
of the recording whose peak is above -60 dBFS. The recording's own sample
count is the clock: the time of a window is the time of the spawn plus the
frames recorded between the two, so the reader's scheduling does not move
it; what the sound server holds in flight is the same for every start.

Each round starts the floor (paplay of a WAV) and then every program on
every installation, interleaved, so load swings spread over all of them.

  first_sound.py --rounds 5 --wav tone.wav --case NAME=EXE:INSTALL ...

Each program is hard-linked into its installation as BrisvaneRadio before
it starts (the install root is the folder of the executable), started
against a closed server port, stopped with SIGTERM once heard.
"""

import argparse
import array
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

RATE = 44100
CHANNELS = 2
WINDOW = RATE // 100  # 10 ms
THRESHOLD = 0.001  # -60 dBFS


class Monitor:
    """The default sink's monitor, read on a thread of its own so the pipe
    never backs up; keeps the index of each loud window."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["parec", "--device=@DEFAULT_MONITOR@", "--raw", "--format=float32le",
             f"--rate={RATE}", f"--channels={CHANNELS}", "--latency-msec=5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()
        self.frames = 0  # frames read so far
        self.loud_from = None  # first loud window at or after `armed_at`
        self.armed_at = None
        self.rest = b""
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 1 << 16)
            if not data:
                return
            data = self.rest + data
            whole = len(data) // (WINDOW * CHANNELS * 4) * (WINDOW * CHANNELS * 4)
            self.rest = data[whole:]
            samples = array.array("f", data[:whole])
            with self.lock:
                for w in range(0, len(samples), WINDOW * CHANNELS):
                    start = self.frames
                    self.frames += WINDOW
                    if self.armed_at is None or self.loud_from is not None or start < self.armed_at:
                        continue
                    window = samples[w:w + WINDOW * CHANNELS]
                    if max(max(window), -min(window)) > THRESHOLD:
                        self.loud_from = start

    def arm(self):
        """Marks now; answers the frame count and the time it stands for."""
        with self.lock:
            self.loud_from = None
            self.armed_at = self.frames
            return self.frames, time.monotonic()

    def heard(self):
        with self.lock:
            return self.loud_from

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def wait_quiet(mon, seconds=0.3):
    """Waits until the sink has been silent for a while (the last start's
    sound has drained)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        mon.arm()
        time.sleep(seconds)
        if mon.heard() is None:
            return
    print("first_sound: the sink never fell silent", file=sys.stderr)


def time_start(mon, argv, env, bound=120.0, stop=True):
    wait_quiet(mon)
    n0, t0 = mon.arm()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    took = None
    deadline = t0 + bound
    while time.monotonic() < deadline:
        k = mon.heard()
        if k is not None:
            took = (k - n0) / RATE
            break
        if proc.poll() is not None:
            # paplay may end before the reader has seen its last windows; a
            # radio that ended unheard failed.
            time.sleep(0.5)
            k = mon.heard()
            took = None if k is None else (k - n0) / RATE
            break
        time.sleep(0.005)
    if stop and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return took


def radio_env(install):
    env = dict(os.environ)
    home = os.path.join(install, "home")
    runtime = os.path.join(install, "xdg-runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({
        "QVRADIO_INSTANCE_ID": f"bench-start-{os.getpid()}",
        "QVRADIO_NO_AUTOSTART": "1",
        # The session dials a closed loopback port: the stored programme plays.
        "QVRADIO_WS_URL": "ws://127.0.0.1:1/",
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(install, "xdg-config"),
        "XDG_DATA_HOME": os.path.join(install, "xdg-data"),
        "XDG_RUNTIME_DIR": runtime,
    })
    return env


def link_program(exe, install):
    target = os.path.join(install, "BrisvaneRadio")
    try:
        os.unlink(target)
    except FileNotFoundError:
        pass
    try:
        os.link(exe, target)
    except OSError:
        subprocess.run(["cp", exe, target], check=True)
    return target


def summary(name, values):
    ok = [v for v in values if v is not None]
    if not ok:
        return f"{name:24s} no sound heard"
    return (f"{name:24s} min {min(ok):.3f}  median {statistics.median(ok):.3f}  max {max(ok):.3f} s"
            f"  ({len(ok)}/{len(values)} heard)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--wav", required=True)
    ap.add_argument("--case", action="append", required=True, help="NAME=EXE:INSTALL")
    args = ap.parse_args()
    cases = []
    for c in args.case:
        name, rest = c.split("=", 1)
        exe, install = rest.split(":", 1)
        cases.append((name, os.path.abspath(exe), os.path.abspath(install)))

    mon = Monitor()
    # The recording's first second comes in bursts while the sound server
    # settles its latency; the frame clock is only trusted after it.
    time.sleep(2)
    results = {"floor (paplay)": []}
    for name, _, _ in cases:
        results[name] = []
    try:
        for r in range(args.rounds):
            floor = time_start(mon, ["paplay", args.wav], dict(os.environ), bound=30, stop=False)
            results["floor (paplay)"].append(floor)
            line = [f"round {r + 1}: floor {floor if floor is None else round(floor, 3)}"]
            for name, exe, install in cases:
                prog = link_program(exe, install)
                took = time_start(mon, [prog], radio_env(install))
                results[name].append(took)
                line.append(f"{name} {took if took is None else round(took, 3)}")
            print(", ".join(line), flush=True)
    finally:
        mon.close()
    print()
    for name, values in results.items():
        print(summary(name, values))
    floors = [v for v in results["floor (paplay)"] if v is not None]
    if floors:
        f = statistics.median(floors)
        for name, values in results.items():
            ok = [v for v in values if v is not None]
            if ok and name != "floor (paplay)":
                print(f"{name:24s} median / floor median = {statistics.median(ok) / f:.2f}")
    # A program's cases with several cache sizes, named PROGRAM/SIZE: the
    # largest against the smallest.
    groups = {}
    for name, values in results.items():
        if "/" in name:
            prog, size = name.rsplit("/", 1)
            ok = [v for v in values if v is not None]
            if ok and size.isdigit():
                groups.setdefault(prog, []).append((int(size), statistics.median(ok)))
    for prog, sizes in groups.items():
        if len(sizes) > 1:
            sizes.sort()
            (small, a), (large, b) = sizes[0], sizes[-1]
            print(f"{prog}: median with {large} media / with {small} media = {b / a:.2f}")


if __name__ == "__main__":
    main()
