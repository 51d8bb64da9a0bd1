"""The measurements of scripts/bench, which starts the private PulseAudio they play through.

    bench.py WAVEPLAYER WORK RUNS

WORK is the bench's temporary folder, which holds the pipe sink's fifo; the files played are
written there too.
"""
import math
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

waveplayer, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
SECONDS = 10
PIPE_RATE = 44100


def write_wave(path, rate, channels, width, data, mask=None):
    """A PCM wave file; WAVE_FORMAT_EXTENSIBLE with `mask` as its speakers when given."""
    align = channels * width
    fmt = struct.pack("<HHIIHH", 0xFFFE if mask else 1, channels, rate, rate * align, align,
                      8 * width)
    if mask:
        pcm_guid = struct.pack("<IHH", 1, 0x0000, 0x0010) + bytes.fromhex("800000aa00389b71")
        fmt += struct.pack("<HHI", 22, 8 * width, mask) + pcm_guid
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks) + len(data)) + b"WAVE" + chunks)
        f.write(data)


def tone(path, rate, channels, width, mask=None):
    """A 440 Hz tone at half scale in every channel: loud to its last frame, so its end shows
    on the monitor. A second holds a whole number of cycles, so one second is repeated."""
    second = bytearray()
    for i in range(rate):
        value = int(0.5 * math.sin(2 * math.pi * 440 * i / rate) * (1 << (8 * width - 1)))
        second += value.to_bytes(width, "little", signed=True) * channels
    write_wave(path, rate, channels, width, bytes(second) * SECONDS, mask)
    return path


def g722(path, seconds):
    """G.722 at 16 kHz mono, a byte a frame, with its fact count: a file of the long tail,
    which only the codecs module plays. Any bytes decode, so they need no encoder."""
    frames = int(16000 * seconds)
    data = bytes((i * 37 + 11) & 0xFF for i in range(frames))
    fmt = struct.pack("<HHIIHHH", 0x028F, 1, 16000, 8000, 1, 4, 0)
    chunks = (b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, len(data))
              + b"data" + struct.pack("<I", len(data)))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks) + len(data)) + b"WAVE" + chunks + data)
    return path


def millisecond_levels(path, milliseconds):
    """Every millisecond carries its own level, 1000 + 10 x the millisecond, alternating in
    sign frame by frame; 44.1 kHz 16-bit stereo."""
    data = bytearray()
    frames = (milliseconds * PIPE_RATE + 999) // 1000
    for frame in range(frames):
        level = 1000 + 10 * (frame * 1000 // PIPE_RATE)
        data += struct.pack("<hh", *(2 * [level if frame % 2 == 0 else -level]))
    write_wave(path, PIPE_RATE, 2, 2, bytes(data))
    return path, frames


class Monitor:
    """Records the null sink's monitor and keeps, per block, when it arrived."""

    def __init__(self):
        self.blocks = []  # (arrival time, bytes)
        self.process = subprocess.Popen(
            ["parec", "--device=nul.monitor", "--format=s16le", "--channels=2",
             "--rate=44100", "--latency-msec=10", "--raw"],
            stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            block = os.read(self.process.stdout.fileno(), 4096)
            if not block:
                return
            self.blocks.append((time.monotonic(), block))

    def last_loud_frame(self, since, until):
        """When the last frame louder than a quarter of full scale arrived, in the span."""
        last = None
        for arrival, block in list(self.blocks):
            frames = len(block) // 4
            start = arrival - frames / 44100
            if arrival < since or start > until:
                continue
            for k in range(frames - 1, -1, -1):
                left, = struct.unpack_from("<h", block, 4 * k)
                if abs(left) > 8000:
                    heard = arrival - (frames - 1 - k) / 44100
                    if heard <= until and (last is None or heard > last):
                        last = heard
                    break
        return last

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Pipe:
    """Drains the pipe sink for the whole run, and keeps what arrives while recording, each
    block with its arrival time and its offset in the stream."""

    def __init__(self, path):
        self.blocks = []  # (arrival time, offset, bytes)
        self.recording = False
        self.fd = os.open(path, os.O_RDWR)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        offset = 0
        while True:
            block = os.read(self.fd, 1 << 16)
            if self.recording:
                self.blocks.append((time.monotonic(), offset, block))
            offset += len(block)

    def take(self):
        """The frames recorded since the last take, and when the last one that is not silence
        arrived."""
        blocks, self.blocks = self.blocks, []
        if not blocks:
            return b"", None
        frames = b"".join(block for _, _, block in blocks)[(-blocks[0][1]) % 4:]
        last = None
        for arrival, _, block in blocks:
            if block.count(0) != len(block):
                last = arrival
        return frames, last


def every_millisecond(frames, total_frames):
    """Whether the pipe held each frame of the millisecond-level file once, in order."""
    levels = [abs(v) for (v, _) in struct.iter_unpack("<hh", frames[:len(frames) // 4 * 4])
              if v != 0]
    expected = [1000 + 10 * (frame * 1000 // PIPE_RATE) for frame in range(total_frames)]
    return levels == expected


def run(command):
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return started, time.monotonic(), usage, os.waitstatus_to_exitcode(status)


def program_of(timer):
    """The process that GNU time started, once it has."""
    while True:
        try:
            with open("/proc/%d/task/%d/children" % (timer, timer)) as f:
                children = f.read().split()
        except FileNotFoundError:
            return None
        if children:
            return int(children[0])
        time.sleep(0.01)


def memory_in_mid_play(timer, at):
    """Pss, Private (clean and dirty) and Private_Dirty of the program started under GNU time
    `timer`, in KiB, from its smaps_rollup at monotonic time `at`. Pss counts a shared
    library's pages by the share the program holds, and Private the pages no other process
    maps, so both move with whatever else runs and maps the same libraries; the dirty pages
    (heap, stacks, buffers, relocated data) are the program's own whatever else runs. Nothing
    when the program had ended by then."""
    program = program_of(timer)
    if program is None:
        return None
    time.sleep(max(0.0, at - time.monotonic()))
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % program) as f:
            for line in f:
                words = line.split()
                if words[-1] == "kB":
                    fields[words[0].rstrip(":")] = int(words[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return {"pss": fields["Pss"], "private": fields["Private_Clean"] + fields["Private_Dirty"],
            "dirty": fields["Private_Dirty"]}


def measure_paced(command, monitor):
    rss_file = os.path.join(work, "rss")
    memory = {}
    started = time.monotonic()

    def sample():
        memory["in mid-play"] = memory_in_mid_play(timer.pid, started + SECONDS / 2)

    # GNU time reports the program's own peak; this process's memory would count otherwise.
    prefix = ["/usr/bin/time", "-f", "%M", "-o", rss_file]
    timer = subprocess.Popen(prefix + command, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    sampler = threading.Thread(target=sample)
    sampler.start()
    _, status, usage = os.wait4(timer.pid, 0)
    exited = time.monotonic()
    sampler.join()
    time.sleep(0.3)  # the monitor's last blocks
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    heard = monitor.last_loud_frame(started, exited)
    mid = memory["in mid-play"] or {"pss": None, "private": None, "dirty": None}
    return dict(mid, cpu=(usage.ru_utime + usage.ru_stime) * 1000, rss=rss,
                tail=None if heard is None else (exited - heard) * 1000,
                status=os.waitstatus_to_exitcode(status))


def measure_heard(command, pipe, total_frames):
    pipe.take()
    pipe.recording = True
    started, exited, _, status = run(command)
    time.sleep(1.0)  # frames the server still held at the exit, and the sink's own latency
    pipe.recording = False
    frames, last = pipe.take()
    return {"run": (exited - started) * 1000,
            "tail": None if last is None else (exited - last) * 1000,
            "whole": every_millisecond(frames, total_frames), "status": status}


def median_and_most(values):
    values = [v for v in values if v is not None]
    if not values:
        return float("nan"), float("nan")
    return statistics.median(values), max(values)


def kib(value):
    return "%6s" % ("-" if value is None else "%d" % value)


def paced_case(title, path, aim, monitor):
    programs = [("waveplayer", [waveplayer, path]), ("aplay", ["aplay", "-q", path]),
                ("paplay", ["paplay", path])]
    results = {name: [] for name, _ in programs}
    print(title)
    for number in range(runs):
        for name, command in programs:
            result = measure_paced(command, monitor)
            results[name].append(result)
            tail = "no audio heard" if result["tail"] is None else "%.0f ms" % result["tail"]
            print("run %d %-10s cpu %6.1f ms  rss %6d KiB  pss %s KiB  private %s KiB  "
                  "dirty %s KiB  end of audio to exit %s  status %d"
                  % (number + 1, name, result["cpu"], result["rss"], kib(result["pss"]),
                     kib(result["private"]), kib(result["dirty"]), tail, result["status"]),
                  flush=True)
    print("%-10s  %8s  %14s  %9s  %13s  %11s  %26s"
          % ("program", "CPU (ms)", "peak RSS (KiB)", "Pss (KiB)", "Private (KiB)",
             "dirty (KiB)", "end of audio to exit (ms)"))
    medians = {}
    for name, _ in programs:
        median = {key: median_and_most(r[key] for r in results[name])[0]
                  for key in ("cpu", "rss", "pss", "private", "dirty")}
        tail, most = median_and_most(r["tail"] for r in results[name])
        medians[name] = median
        print("%-10s  %8.1f  %14.0f  %9.0f  %13.0f  %11.0f  %16.0f (most %4.0f)"
              % (name, median["cpu"], median["rss"], median["pss"], median["private"],
                 median["dirty"], tail, most))
    ours, theirs = medians["waveplayer"], medians["aplay"]
    print("waveplayer against aplay: CPU x %.2f (aim: at most %.2f), Pss %+.0f KiB (aim: at most "
          "+512), Private %+.0f KiB, dirty %+.0f KiB, peak RSS %+.0f KiB"
          % (ours["cpu"] / theirs["cpu"], aim, ours["pss"] - theirs["pss"],
             ours["private"] - theirs["private"], ours["dirty"] - theirs["dirty"],
             ours["rss"] - theirs["rss"]))
    print()


DECODER_LIBRARIES = ("libavcodec", "libavutil", "libsndfile", "libmpg123", "/waveplayer/")


def mapped_in_mid_play(command, at):
    """The shared objects that the program maps `at` seconds into its run, and its Pss."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(at)
    objects, pss = set(), None
    try:
        with open("/proc/%d/maps" % child.pid) as f:
            for line in f:
                words = line.split()
                if len(words) >= 6 and ".so" in words[5]:
                    objects.add(words[5])
        with open("/proc/%d/smaps_rollup" % child.pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    child.wait()
    return objects, pss


def maps_case(pcm, long_tail):
    print("Mapped in mid-play (/proc/PID/maps), 3 s files to PulseAudio's null sink:")
    found = {}
    for name, path in (("PCM", pcm), ("G.722", long_tail)):
        objects, pss = mapped_in_mid_play([waveplayer, path], 1.5)
        found[name] = objects
        decoders = sorted(o for o in objects if any(d in o for d in DECODER_LIBRARIES))
        print("%-6s %3d shared objects, Pss %s KiB; decoder libraries and modules: %s"
              % (name, len(objects), kib(pss), ", ".join(decoders) or "none"))
    added = sorted(found["G.722"] - found["PCM"])
    print("what the G.722 file maps beyond the PCM file's: %d shared objects, among them %s"
          % (len(added), ", ".join(os.path.basename(o) for o in added
                                    if any(d in o for d in DECODER_LIBRARIES))))
    print("(libsndfile and libmpg123, where listed for PCM, are the pulse plugin's: ALSA's pulse")
    print(" plugin links them through libpulse, for aplay too; waveplayer's own modules are the")
    print(" files in .../waveplayer/.)")
    print()


def startup_case(pcm, long_tail):
    programs = [("waveplayer", [waveplayer, pcm]), ("aplay", ["aplay", "-q", pcm]),
                ("waveplayer G.722", [waveplayer, long_tail])]
    count = 4 * runs
    results = {name: [] for name, _ in programs}
    for _ in range(count):
        for name, command in programs:
            started, exited, usage, _ = run(command)
            results[name].append(((exited - started) * 1000,
                                  (usage.ru_utime + usage.ru_stime) * 1000))
    print("0.2 s files to PulseAudio's null sink, start to exit; medians of %d runs each" % count)
    print("%-17s  %13s  %8s" % ("program", "run time (ms)", "CPU (ms)"))
    medians = {}
    for name, _ in programs:
        wall = statistics.median(r[0] for r in results[name])
        cpu = statistics.median(r[1] for r in results[name])
        medians[name] = (wall, cpu)
        print("%-17s  %13.1f  %8.1f" % (name, wall, cpu))
    print("waveplayer against aplay on PCM: run time %+.1f ms, CPU %+.1f ms; a G.722 file adds "
          "%+.1f ms of run time and %+.1f ms of CPU (loading the codecs module and libavcodec)"
          % (medians["waveplayer"][0] - medians["aplay"][0],
             medians["waveplayer"][1] - medians["aplay"][1],
             medians["waveplayer G.722"][0] - medians["waveplayer"][0],
             medians["waveplayer G.722"][1] - medians["waveplayer"][1]))
    print()


def heard_case(path, total_frames, pipe):
    programs = [("waveplayer", [waveplayer, path]), ("aplay", ["aplay", "-q", path]),
                ("paplay", ["paplay", path])]
    results = {name: [] for name, _ in programs}
    print("3 s of 44.1 kHz 16-bit stereo, each millisecond its own level, to a pipe sink paced "
          "by the system clock")
    for number in range(runs):
        for name, command in programs:
            result = measure_heard(command, pipe, total_frames)
            results[name].append(result)
            tail = "nothing heard" if result["tail"] is None else "%.0f ms" % result["tail"]
            print("run %d %-10s run %6.0f ms  last frame heard to exit %s  every millisecond "
                  "heard %s  status %d" % (number + 1, name, result["run"], tail,
                                           "yes" if result["whole"] else "no", result["status"]),
                  flush=True)
    print("%-10s  %13s  %30s  %22s" % ("program", "run time (ms)", "last frame heard to exit (ms)",
                                       "runs heard in full"))
    for name, _ in programs:
        run_time = statistics.median(r["run"] for r in results[name])
        tail, most = median_and_most(r["tail"] for r in results[name])
        whole = sum(r["whole"] for r in results[name])
        print("%-10s  %13.0f  %20.0f (most %4.0f)  %17d of %d"
              % (name, run_time, tail, most, whole, runs))
    tails = [r["tail"] for r in results["waveplayer"]]
    print("waveplayer: last frame heard to exit at most %s (aim: under 550 ms in every run)"
          % ("(nothing heard)" if None in tails else "%.0f ms" % max(tails)))


stereo = tone(os.path.join(work, "stereo.wav"), 44100, 2, 2)
surround = tone(os.path.join(work, "surround.wav"), 48000, 6, 3, mask=0x3F)
levels, level_frames = millisecond_levels(os.path.join(work, "levels.wav"), 3000)

pipe = Pipe(os.path.join(work, "sink.fifo"))
subprocess.run(["pactl", "set-default-sink", "nul"], check=True)
short_pcm = os.path.join(work, "short.wav")
with open(stereo, "rb") as f:
    head = f.read(44 + 44100 * 4 // 5)
write_wave(short_pcm, 44100, 2, 2, head[44:])
maps_pcm = os.path.join(work, "maps.wav")
write_wave(maps_pcm, 44100, 2, 2, head[44:] * 15)
maps_case(maps_pcm, g722(os.path.join(work, "long-tail.wav"), 3))
startup_case(short_pcm, g722(os.path.join(work, "short-long-tail.wav"), 0.2))
monitor = Monitor()
time.sleep(0.5)
paced_case("%d s of 44.1 kHz 16-bit stereo to PulseAudio's null sink; medians of %d runs each"
           % (SECONDS, runs), stereo, 0.50, monitor)
paced_case("%d s of 48 kHz 24-bit 5.1 to PulseAudio's null sink; medians of %d runs each"
           % (SECONDS, runs), surround, 1.00, monitor)
monitor.stop()

subprocess.run(["pactl", "set-default-sink", "pipe"], check=True)
heard_case(levels, level_frames, pipe)
