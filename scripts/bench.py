"""The measurements of scripts/bench, which starts the private PulseAudio they play through.

    bench.py WAVEPLAYER MINIMAL WORK RUNS

MINIMAL is the minimal writer that scripts/bench built (tests/bench/minimal_writer.c). WORK is
the bench's temporary folder: PULSE_HOME there is the HOME whose ALSA default is the server's
plugin, for aplay and the minimal writer; the plain ALSA runs get a HOME of their own whose
default device is ALSA's file output into a FIFO, read here at the rate a sound card plays.
"""
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

waveplayer, minimal, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
RATE = 44100
FRAME = 4
LONG = 20.0
SHORT = 0.2


def tone(path, seconds):
    """A quiet square wave: 16-bit stereo PCM with a canonical 44-byte header."""
    frames = int(RATE * seconds)
    period = bytes(struct.pack("<hh", 3000, 3000) * 50 + struct.pack("<hh", -3000, -3000) * 50)
    data = (period * (frames // 100 + 1))[: frames * FRAME]
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * FRAME, FRAME, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " +
                struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
    return path


class PacedFifo:
    """Reads a FIFO at the rate of 44.1 kHz stereo 16-bit, as a sound card takes frames."""

    def __init__(self, path):
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        start = time.monotonic()
        taken = 0
        while self.running:
            due = int((time.monotonic() - start) * RATE * FRAME) - taken
            if due > 0:
                try:
                    taken += len(os.read(self.fd, min(due, 1 << 16)))
                except BlockingIOError:
                    pass
            time.sleep(0.01)

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


def smaps(pid):
    """Private_Dirty and Pss of a process, in KiB."""
    figures = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts[0] in ("Pss:", "Private_Dirty:"):
                    figures[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return figures


def run(command, environment, sample_at=None, fifo=None):
    """One run: CPU (ms), voluntary switches, wall time (ms), and memory in mid-play."""
    paced = PacedFifo(fifo) if fifo else None
    started = time.monotonic()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    memory = {}
    if sample_at is not None:
        time.sleep(sample_at)
        memory = smaps(process.pid)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.monotonic() - started) * 1000
    if paced:
        paced.close()
    if status != 0:
        print(f"warning: {command[0]} exited with {status}", file=sys.stderr)
    return {"cpu": (usage.ru_utime + usage.ru_stime) * 1000, "switches": usage.ru_nvcsw,
            "wall": wall, **memory}


def environment(home, runtime):
    keep = {k: v for k, v in os.environ.items()
            if k not in ("PULSE_SERVER", "PULSE_SINK", "ALSA_CONFIG_PATH", "XDG_CONFIG_HOME")}
    keep.update({"HOME": home, "XDG_RUNTIME_DIR": runtime})
    return keep


pulse_env = environment(os.path.join(work, "home"), os.path.join(work, "runtime"))
alsa_home = os.path.join(work, "alsa-home")
alsa_runtime = os.path.join(work, "alsa-runtime")
os.makedirs(alsa_home, exist_ok=True)
os.makedirs(alsa_runtime, mode=0o700, exist_ok=True)
fifo = os.path.join(work, "card.fifo")
with open(os.path.join(alsa_home, ".asoundrc"), "w") as f:
    f.write('pcm.!default { type file slave.pcm "null" format "raw" file "%s" }\n' % fifo)
alsa_env = environment(alsa_home, alsa_runtime)

long_file = tone(os.path.join(work, "twenty.wav"), LONG)
short_file = tone(os.path.join(work, "short.wav"), SHORT)
players = {
    "waveplayer": lambda path: [waveplayer, path],
    "paplay": lambda path: ["paplay", path],
    "aplay": lambda path: ["aplay", "-q", path],
    "minimal writer": lambda path: [minimal, path],
}
stacks = [("PulseAudio", pulse_env, None, ["waveplayer", "paplay", "aplay", "minimal writer"]),
          ("plain ALSA", alsa_env, fifo, ["waveplayer", "aplay", "minimal writer"])]

results = {}
for turn in range(runs):
    for stack, env, card, names in stacks:
        for name in names:
            results.setdefault((stack, name, "long"), []).append(
                run(players[name](long_file), env, LONG / 2, card))
    for stack, env, card, names in stacks:
        for name in names:
            results.setdefault((stack, name, "short"), []).append(
                run(players[name](short_file), env, None, card))
    print(f"run {turn + 1} of {runs} done", file=sys.stderr)


def median(stack, name, length, figure):
    values = [r[figure] for r in results[(stack, name, length)] if figure in r]
    return statistics.median(values) if values else float("nan")


print(f"Medians of {runs} interleaved runs; {LONG:.0f} s and {SHORT} s of 44.1 kHz stereo 16-bit"
      " PCM; memory in KiB, sampled in mid-play; no monitor stream records the sink.")
print()
print("| stack | program | CPU 20 s (ms) | Private_Dirty | Pss | voluntary switches |"
      " 0.2 s: run (ms) | 0.2 s: CPU (ms) |")
print("|---|---|---|---|---|---|---|---|")
for stack, _, _, names in stacks:
    for name in names:
        print(f"| {stack} | {name} | {median(stack, name, 'long', 'cpu'):.1f} | "
              f"{median(stack, name, 'long', 'Private_Dirty'):,.0f} | "
              f"{median(stack, name, 'long', 'Pss'):,.0f} | "
              f"{median(stack, name, 'long', 'switches'):.0f} | "
              f"{median(stack, name, 'short', 'wall'):,.0f} | "
              f"{median(stack, name, 'short', 'cpu'):.1f} |")
print()


def aim(text, ours, limit):
    print(f"- {text}: {ours:,.1f} against {limit:,.1f}: {'met' if ours <= limit else 'NOT met'}")


print("Aims:")
aim("PulseAudio, CPU for 20 s, at most paplay's", median("PulseAudio", "waveplayer", "long", "cpu"),
    median("PulseAudio", "paplay", "long", "cpu"))
aim("PulseAudio, CPU for 0.2 s, at most paplay's",
    median("PulseAudio", "waveplayer", "short", "cpu"), median("PulseAudio", "paplay", "short", "cpu"))
aim("PulseAudio, Private_Dirty (KiB), at most paplay's + 256",
    median("PulseAudio", "waveplayer", "long", "Private_Dirty"),
    median("PulseAudio", "paplay", "long", "Private_Dirty") + 256)
aim("plain ALSA, CPU for 20 s, at most the minimal writer's",
    median("plain ALSA", "waveplayer", "long", "cpu"),
    median("plain ALSA", "minimal writer", "long", "cpu"))
