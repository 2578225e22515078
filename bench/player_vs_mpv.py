#!/usr/bin/env python3
"""The whole player against mpv, as a viewer sees them.

Both run on a private Xvfb screen, one after the other in interleaved rounds, on the same clips
(H.264 with B-frames, made here by ffmpeg), with the same picture size on the screen, the same
number of decoding threads and no sound card (ours: ALSA finds no "default", so it plays on its
null device at real speed, which its log confirms; mpv: --ao=null), sharing one session bus as on
a desktop.

- CPU per second of playback: /proc of the player (all its threads) and of the X server, over the
  steady part of the clip (3 s to 15 s after the start). The player's counts clock ticks (its
  utime and stime, ended threads included); the X server's is the scheduler's own count of its
  threads' time on a processor, in nanoseconds: its reading is about 15 ticks a run, where one
  tick is 7 % of it.
- Frames shown of the clip's 500: ours from the engine's counters in its log at the end of the
  file, mpv's as 500 less its dropped frames (VO and decoder).
- Peak memory: the player's maximum resident set (rusage).
- First picture, the first 2 s segment on screen, seek latency: a probe reads the grey block in
  the middle of the picture whose level steps up every 2 s (bench/screen_probe.cpp). The first
  picture counts from the spawn of the player (the clock read just before it, alike for both)
  to the first reading of the block's first level, at the block's middle on both sides. Being
  the shortest reading and the one most moved by the machine's load, it is taken STARTS_PER_ROUND
  times a round on each side (the latency run's start and starts alone, in alternating order).
- Seeks: both sides seek exactly (to the picture 10 s on, not to a key frame), 8 times a run;
  the probe checks where each landing lies. A landing of ours elsewhere (or none) fails the row.
  mpv's landings off the exact picture (or none) are left out of its median and counted in the
  row, so that the row compares the same work; with fewer than half of mpv's seeks exact the row
  gives no ratio.
- Seeks in a transport stream: the seek clip's streams copied into MPEG-TS, which keeps no index
  (a seek searches the clock), sought as above; mpv with --hr-seek=yes as well. Its own row, built
  as the one above.
- CPU while paused: 5 s after a pause key.
- First picture of a film of MANY_TRACKS sound tracks: the seek clip's first 20 s of pictures
  with that many copies of a small Opus track, started alone as above (a player that weighs every
  track at each packet, or opens a decoder for each, shows it late).
- The OpenGL rasteriser's shader cache: each side has one of its own in the work folder, kept over
  the runs as each player's would be on a user's machine (emptied when the benchmark starts, then
  filled by the side's first run, which locates its picture), so that both start with the
  rasteriser's code for their shaders compiled the same way. Mesa takes its cache folder from
  XDG_CACHE_HOME, else from the user's account (not from HOME): left to itself, ours would be a
  fresh one every run (our runs get a fresh XDG_CACHE_HOME) and mpv's the account's, kept from
  any earlier run.

Every row prints both sides (median and spread), the ratio and met or NOT met against its goal;
a row whose frames shown fall below mpv's prints FAIL in place of the ratio.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FPS = 25
PLAY_SECONDS = 20  # the clips of the CPU rows: 500 frames
# 8 seeks of 10 s, each 0.7 s into a segment and 12 s of the clip apart, after the 6 s watch,
# then the paused part.
SEEKS_PER_RUN = 8
SEEK_CLIP_SECONDS = 110
# An exact landing lies where the key was plus 10 s; a key-frame landing lies at a segment's start,
# 0.7 s off. Read through the paint's timing, a landing within this of it counts as exact.
EXACT_LANDING = 0.15
# The start is the shortest and noisiest reading: each round adds starts alone to the one of the
# latency run, in alternating order, so that its row is a median of several per side.
STARTS_PER_ROUND = 3
START_WATCH = 3  # seconds the probe watches for the first picture of a start alone
MANY_TRACKS = 990  # sound tracks of the many-tracks film
MANY_TRACKS_SECONDS = 20
MANY_TRACKS_WATCH = 15  # seconds the probe watches for its first picture
STEADY = (3.0, 15.0)  # the part of the CPU clips measured, seconds after the player started
SCREEN = (1280, 1024)
CLK_TCK = os.sysconf("SC_CLK_TCK")
# The software OpenGL rasteriser's threads: set, the same for both sides, rather than inherited.
LP_THREADS = len(os.sched_getaffinity(0))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def cpu_seconds(pid):
    """utime + stime of every thread of pid so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError):
        return float("nan")


def run_seconds(pid):
    """Time on a processor of every thread of pid so far, from the scheduler's count in
    nanoseconds (/proc/PID/task/TID/schedstat). Threads that ended are not in it: read for the X
    server alone, whose threads last as long as it does."""
    total = 0
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass  # a thread ended meanwhile
    except OSError:
        return float("nan")
    return total / 1e9


# --- Clips ----------------------------------------------------------------------------------


def make_clip(path, width, height, seconds):
    """testsrc2 with grain over the whole picture, the grey level block in its middle (luma
    40 + 5 n in segment n of 2 s, n modulo 40), a 2 s GOP aligned on the segments, 3 B-frames,
    AAC sound."""
    if os.path.exists(path):
        return
    bw, bh = width // 4, height // 4
    graph = (
        f"[0]noise=alls=12:allf=t+u[bg];"
        f"[1]format=yuv420p,geq=lum='40+5*mod(floor(T/2),40)':cb=128:cr=128,"
        f"scale={bw}:{bh}:flags=neighbor[blk];"
        f"[bg][blk]overlay=(W-w)/2:(H-h)/2:format=yuv420[v]"
    )
    tmp = path + ".part.mp4"
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=s={width}x{height}:r={FPS}:d={seconds}",
         "-f", "lavfi", "-i", f"nullsrc=s=32x32:r={FPS}:d={seconds}",
         "-f", "lavfi", "-i", f"sine=f=440:d={seconds}",
         "-filter_complex", graph, "-map", "[v]", "-map", "2",
         "-c:v", "libx264", "-preset", "veryfast", "-threads", "3", "-bf", "3",
         "-g", str(2 * FPS), "-keyint_min", str(2 * FPS), "-sc_threshold", "0",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", tmp],
        check=True)
    os.replace(tmp, path)


def make_many_tracks(path, video_clip):
    """The first MANY_TRACKS_SECONDS of video_clip's pictures with MANY_TRACKS copies of a 6 kbit/s
    Opus tone as its sound tracks, in Matroska."""
    if os.path.exists(path):
        return
    tone = path + ".tone.mka"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"sine=f=440:d={MANY_TRACKS_SECONDS}:sample_rate=8000",
                    "-c:a", "libopus", "-b:a", "6k", tone], check=True)
    maps = ["-map", "0:v"] + ["-map", "1:a"] * MANY_TRACKS
    tmp = path + ".part.mkv"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-t", str(MANY_TRACKS_SECONDS), "-i", video_clip,
                    "-i", tone] + maps + ["-c", "copy", tmp], check=True)
    os.remove(tone)
    os.replace(tmp, path)


# --- The screen -----------------------------------------------------------------------------


class Screen:
    def __init__(self, probe):
        self.probe = probe
        for n in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                break
        self.display = f":{n}"
        self.xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        time.sleep(0.3)
        # A desktop has a session bus; without one, a client's first call to it launches a bus
        # of its own, which outlives the run (one per start of ours). Both players share this one.
        self.bus, self.bus_address = None, None
        if shutil.which("dbus-daemon"):
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.bus_address = self.bus.stdout.readline().strip() or None

    def env(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        if self.bus_address:
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        else:
            e.pop("DBUS_SESSION_BUS_ADDRESS", None)
        e["LP_NUM_THREADS"] = str(LP_THREADS)
        e.pop("WAYLAND_DISPLAY", None)
        return e

    def run_probe(self, *args, timeout=120):
        out = subprocess.run([self.probe, *map(str, args)], env=self.env(), capture_output=True, text=True,
                             timeout=timeout)
        return out.stdout

    def close(self):
        if self.bus:
            self.bus.terminate()
            self.bus.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


# --- The players ----------------------------------------------------------------------------


def shader_cache(work, side):
    """The side's own shader cache of the OpenGL rasteriser, kept over its runs. Mesa makes
    only the last folder of the path: without the others it runs with no cache at all."""
    path = os.path.join(work, "shader-cache", side.name)
    os.makedirs(path, exist_ok=True)
    return path


class Player:
    """One run of one player: started on a clip, stopped by stop()."""

    def __init__(self, side, screen, work):
        self.side, self.screen, self.work = side, screen, work
        self.proc = None
        self.rusage = None

    def start(self, clip):
        self.home = tempfile.mkdtemp(prefix="run-", dir=self.work)
        env = self.screen.env()
        env.update(self.side.env(self.home))
        env["MESA_SHADER_CACHE_DIR"] = shader_cache(self.work, self.side)
        self.output_path = os.path.join(self.home, "output.txt")
        with open(self.output_path, "w") as out:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(self.side.command(clip, self.home), env=env, stdout=out,
                                         stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        with open(self.output_path, errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout):
        """True when the player ended by itself within timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, _, ru = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.rusage = ru
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.rusage is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            _, _, self.rusage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = 0  # reaped here, not by subprocess

    def peak_mb(self):
        return self.rusage.ru_maxrss / 1024.0


class Ours:
    name = "ours"

    def __init__(self, exe, opengl, template):
        self.exe, self.opengl, self.template = exe, opengl, template
        self.label = "OpenGL" if opengl else "software"

    def env(self, home):
        run = os.path.join(home, "run")
        os.makedirs(run, mode=0o700)
        cfg = os.path.join(home, "cfg", "zel")
        os.makedirs(cfg)
        if self.template:
            text = open(self.template).read()
            use_gdi = "FALSE" if self.opengl else "TRUE"
            text = re.sub(r'(name="UseGdi" type="string" data=")[A-Z]+', r"\g<1>" + use_gdi, text)
            with open(os.path.join(cfg, "registry.xml"), "w") as f:
                f.write(text)
        return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "cfg"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_RUNTIME_DIR": run, "ALSA_CONFIG_PATH": "/dev/null"}

    def command(self, clip, home):
        return [self.exe, clip]

    def log_text(self, home):
        folder = os.path.join(home, "data", "zel")
        text = ""
        if os.path.isdir(folder):
            for n in os.listdir(folder):
                if n.startswith("ZelMediaPlayer") and n.endswith(".log") and "lock" not in n:
                    with open(os.path.join(folder, n), encoding="utf-8-sig", errors="replace") as f:
                        text += f.read()
        return text

    COUNTERS = re.compile(r"Video engine: (\d+) pictures drawn, (\d+) skipped, (\d+) late")

    def counters(self, home):
        m = self.COUNTERS.search(self.log_text(home))
        return tuple(map(int, m.groups())) if m else None

    def wait_end(self, player, timeout):
        """Frames shown of the file, from the log line written when it ends; None on timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            c = self.counters(player.home)
            if c:
                return c[0]
            time.sleep(0.2)
        return None

    def check_null_sound(self, home):
        return "No sound output" in self.log_text(home)


class Mpv:
    name = "mpv"
    SCRIPT = """
local last = {}
for _, p in ipairs({"frame-drop-count", "decoder-frame-drop-count"}) do
  mp.observe_property(p, "number", function(_, v) if v then last[p] = v end end)
end
mp.register_event("end-file", function()
  io.write(string.format("MPVCOUNTS %d %d\\n", last["frame-drop-count"] or 0, last["decoder-frame-drop-count"] or 0))
  io.flush()
end)
"""

    def __init__(self, vo, size, threads, work, extra=()):
        self.vo, self.size, self.threads, self.extra = vo, size, threads, list(extra)
        self.label = f"--vo={vo}"
        self.script = os.path.join(work, "counts.lua")
        with open(self.script, "w") as f:
            f.write(self.SCRIPT)
        self.input_conf = os.path.join(work, "input.conf")
        with open(self.input_conf, "w") as f:
            # Ours lands a seek on the exact picture at the target; a plain relative "seek 10" of
            # mpv lands on a key frame, which skips the decoding from the key frame to the target.
            # Both do the same work with an exact seek on mpv's side.
            f.write("RIGHT seek 10 relative+exact\nSPACE cycle pause\n")

    def env(self, home):
        run = os.path.join(home, "run")
        os.makedirs(run, mode=0o700)
        return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "cfg"), "XDG_RUNTIME_DIR": run}

    def command(self, clip, home):
        w, h = self.size
        # --gpu-sw: mpv refuses a software rasteriser (llvmpipe here) without it.
        sw = ["--gpu-sw"] if self.vo == "gpu" else []
        return ["mpv", "--no-config", f"--vo={self.vo}", *sw, "--ao=null", f"--geometry={w}x{h}",
                f"--autofit={w}x{h}", "--no-border", "--no-osc", "--osd-level=0", f"--vd-lavc-threads={self.threads}",
                f"--script={self.script}", f"--input-conf={self.input_conf}", "--no-input-default-bindings",
                "--really-quiet", *self.extra, clip]

    def wait_end(self, player, timeout, frames):
        if not player.wait_exit(timeout):
            return None
        m = re.search(r"MPVCOUNTS (\d+) (\d+)", player.output())
        return frames - int(m.group(1)) - int(m.group(2)) if m else None


# --- Runs -----------------------------------------------------------------------------------


def run_cpu(side, screen, work, clip, frames, xvfb_pid):
    """Plays the whole clip: CPU per second (player, X server) over the steady part, frames
    shown, peak memory."""
    p = Player(side, screen, work)
    p.start(clip)
    t0 = p.started
    time.sleep(STEADY[0])
    c0, x0, w0 = cpu_seconds(p.proc.pid), run_seconds(xvfb_pid), time.monotonic()
    load_at = load()
    time.sleep(STEADY[1] - STEADY[0])
    c1, x1, w1 = cpu_seconds(p.proc.pid), run_seconds(xvfb_pid), time.monotonic()
    if isinstance(side, Mpv):
        shown = side.wait_end(p, PLAY_SECONDS + 30 - (time.monotonic() - t0), frames)
    else:
        shown = side.wait_end(p, PLAY_SECONDS + 30 - (time.monotonic() - t0))
    null_ok = side.check_null_sound(p.home) if isinstance(side, Ours) else True
    p.stop()
    shutil.rmtree(p.home, ignore_errors=True)
    return {"cpu": (c1 - c0) / (w1 - w0), "xcpu": (x1 - x0) / (w1 - w0), "shown": shown, "peak": p.peak_mb(),
            "load": load_at, "null_sound": null_ok}


def run_latency(side, screen, work, clip, where, xvfb_pid):
    """From the start: first picture, how long segment 0 stays, seeks, CPU while paused."""
    x, y = where
    p = Player(side, screen, work)
    p.start(clip)
    watch = screen.run_probe("watch", x, y, 6, timeout=30)
    first, seg0 = first_picture(watch), None
    for line in watch.split("\n"):
        if line.strip() and first is not None and seg0 is None:
            t, level = line.split()
            if int(level) == 1:
                seg0 = float(t) - first
    seeks, offs = [], []
    for line in screen.run_probe("seek", x, y, SEEKS_PER_RUN, "Right", timeout=120).split("\n"):
        parts = line.split()
        if len(parts) == 5 and parts[1] != "timeout":
            seeks.append(float(parts[1]))
            offs.append(None if parts[4] == "nan" else float(parts[4]))
    # A seek that did not land (or a run that ended early) counts against its side, not as no reading.
    missed = SEEKS_PER_RUN - len(seeks)
    # Paused: the key, a second to settle, then 5 s.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "key", "space"], env=screen.env(), check=False)
    time.sleep(1.0)
    c0, x0, w0 = cpu_seconds(p.proc.pid), run_seconds(xvfb_pid), time.monotonic()
    time.sleep(5.0)
    c1, x1, w1 = cpu_seconds(p.proc.pid), run_seconds(xvfb_pid), time.monotonic()
    p.stop()
    shutil.rmtree(p.home, ignore_errors=True)
    return {"first": None if first is None else first - p.started, "seg0": seg0, "seeks": seeks, "offs": offs, "missed": missed,
            "paused_cpu": (c1 - c0) / (w1 - w0), "paused_xcpu": (x1 - x0) / (w1 - w0), "load": load()}


def run_start(side, screen, work, clip, where, watch=START_WATCH):
    """A start alone: the first picture, then the player is stopped."""
    x, y = where
    p = Player(side, screen, work)
    p.start(clip)
    first = first_picture(screen.run_probe("watch", x, y, watch, timeout=watch + 30))
    p.stop()
    shutil.rmtree(p.home, ignore_errors=True)
    return {"first": None if first is None else first - p.started, "load": load()}


def first_picture(watch):
    """The time of the first reading of the block's first level in a probe's watch, or None."""
    for line in watch.split("\n"):
        if line.strip():
            t, level = line.split()
            if int(level) == 0:
                return float(t)
    return None


def locate(side, screen, work, clip):
    p = Player(side, screen, work)
    p.start(clip)
    time.sleep(1.0)
    out = screen.run_probe("locate", 20, timeout=60).split()
    p.stop()
    shutil.rmtree(p.home, ignore_errors=True)
    if len(out) != 4:
        raise RuntimeError(f"the picture of {side.name} {side.label} was not found on the screen")
    return tuple(map(int, out))


def make_template(exe, screen, work, clip):
    """Our settings file as the player writes it on its first run, to switch the engine in."""
    side = Ours(exe, False, None)
    p = Player(side, screen, work)
    p.start(clip)
    path = os.path.join(p.home, "cfg", "zel", "registry.xml")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (os.path.exists(path) and 'name="UseGdi"' in open(path).read()):
        time.sleep(0.2)
    time.sleep(0.5)
    p.stop()
    template = os.path.join(work, "registry.xml")
    shutil.copy(path, template)
    shutil.rmtree(p.home, ignore_errors=True)
    return template


# --- The table ------------------------------------------------------------------------------


def spread(values, places=None):
    """Lowest-highest: to places decimals, else to three significant digits."""
    v = [x for x in values if x is not None]
    if not v:
        return "n/a"
    if places is not None:
        return f"{min(v):.{places}f}-{max(v):.{places}f}"
    return f"{min(v):.3g}-{max(v):.3g}"


def exact(off):
    """Whether a seek landed on the exact picture (off: how far from it, None when unread)."""
    return off is not None and abs(off) <= EXACT_LANDING


def med(values):
    v = [x for x in values if x is not None]
    return statistics.median(v) if v else None


def row(name, ours, theirs, unit, goal_ratio, lower_better=True, fail=None, floor=0.0, places=3):
    """One line: both sides, ratio, spread, met or NOT met (at or under goal_ratio x mpv).
    floor: the finest reading (a clock tick over the window); the ratio counts smaller ones as it.
    places: decimals of the medians printed.
    The goal is judged on the ratio as printed (two decimals): equal sides read 1.00 and meet a
    goal of 1.0, whatever digits lie beyond what the readings can tell apart."""
    o, t = med(ours), med(theirs)
    if o is None or t is None:
        return f"{name}: ours {spread(ours)}, mpv {spread(theirs)} {unit}; FAIL ({fail or 'no reading'})"
    text = f"{name}: ours {o:.{places}f} {unit} ({spread(ours, places)}), mpv {t:.{places}f} {unit} ({spread(theirs, places)})"
    if fail:
        return f"{text}, FAIL ({fail})"
    ratio = max(o, floor) / max(t, floor) if max(t, floor) > 0 else float("inf")
    shown = round(ratio, 2)
    met = shown <= goal_ratio if lower_better else shown >= goal_ratio
    goal = f"<= {goal_ratio}" if lower_better else f">= {goal_ratio}"
    return f"{text}, ratio {ratio:.2f}; goal {goal} x mpv: {'met' if met else 'NOT met'}"


def seek_row(o, t, what="1080p"):
    """Prints the seek row from the latency runs of ours (o) and mpv (t), what naming the clip;
    returns where each side's seeks landed, off the exact place (None: unread)."""
    # Each seek with where it landed; ours must land exactly every time, or the row fails.
    pairs_o = [(s, f) for r in o for s, f in zip(r["seeks"], r["offs"])]
    pairs_t = [(s, f) for r in t for s, f in zip(r["seeks"], r["offs"])]
    seeks_o = [s for s, _ in pairs_o]
    off_o = sum(1 for _, f in pairs_o if not exact(f))
    missed_o = sum(r["missed"] for r in o)
    # mpv's seeks that landed elsewhere (or not at all) did other work than an exact seek:
    # left out of its median, counted here.
    seeks_t = [s for s, f in pairs_t if exact(f)]
    asked_t = len(pairs_t) + sum(r["missed"] for r in t)
    left_out = asked_t - len(seeks_t)
    faults = []
    if off_o:
        faults.append(f"ours landed off the exact picture {off_o} of {len(pairs_o)}")
    if missed_o:
        faults.append(f"ours did not land within 5 s {missed_o} of {len(pairs_o) + missed_o}")
    fail = "; ".join(faults) or None
    name = f"{what} exact seek +10 s to the new picture (n={len(seeks_o)}/{len(seeks_t)}"
    if left_out:
        name += f"; mpv's {left_out} of {asked_t} off the exact picture or not landed, left out"
    name += ")"
    if not fail and len(seeks_t) * 2 < asked_t:
        print(f"{name}: ours {med(seeks_o):.3f} s ({spread(seeks_o)}), mpv {spread(seeks_t)} s; "
              f"too few exact seeks of mpv for a ratio")
    else:
        print(row(name, seeks_o, seeks_t, "s", 1.0, fail=fail))
    offs_o = [f for _, f in pairs_o]
    offs_t = [f for _, f in pairs_t]
    return offs_o, offs_t


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--player", required=True, help="the zel-media-player executable")
    ap.add_argument("--probe", required=True, help="the screen_probe executable")
    ap.add_argument("--work", required=True, help="a folder for clips and runs (clips are kept)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default="", help="comma list of rows to run: cpu,latency,ts-seek,many-tracks")
    ap.add_argument("--engines", default="software,OpenGL", help="comma list of our engines to run: software,OpenGL")
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)  # the players take it as their home: XDG paths must be absolute
    if not shutil.which("mpv"):
        print("player_vs_mpv: mpv is not installed (scripts/install-deps installs it); skipped")
        return 0
    if not os.access(args.probe, os.X_OK):
        print(f"player_vs_mpv: the screen probe {args.probe} was not built (libx11-dev, libxtst-dev); skipped")
        return 0
    for tool in ("ffmpeg", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"player_vs_mpv: {tool} is missing; skipped")
            return 0
    os.makedirs(args.work, exist_ok=True)
    only = set(filter(None, args.only.split(",")))
    engines = [e for e in ("software", "OpenGL") if e in args.engines.split(",")]
    if not engines:
        ap.error("--engines names neither software nor OpenGL")
    clips = {}
    for label, (w, h) in {"720p": (1280, 720), "1080p": (1920, 1080)}.items():
        clips[label] = os.path.join(args.work, f"play_{label}_{PLAY_SECONDS}s.mp4")
        log(f"clip {clips[label]}")
        make_clip(clips[label], w, h, PLAY_SECONDS)
    seek_clip = os.path.join(args.work, f"seek_1080p_{SEEK_CLIP_SECONDS}s.mp4")
    log(f"clip {seek_clip}")
    make_clip(seek_clip, 1920, 1080, SEEK_CLIP_SECONDS)
    # The same streams in a transport stream: the same pictures, the same places on the screen.
    seek_ts = os.path.join(args.work, f"seek_1080p_{SEEK_CLIP_SECONDS}s.ts")
    log(f"clip {seek_ts}")
    if not os.path.exists(seek_ts):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", seek_clip, "-c", "copy", "-f", "mpegts",
                        seek_ts + ".part"], check=True)
        os.replace(seek_ts + ".part", seek_ts)
    many_tracks = os.path.join(args.work, f"many_tracks_{MANY_TRACKS}_1080p_{MANY_TRACKS_SECONDS}s.mkv")
    log(f"clip {many_tracks}")
    make_many_tracks(many_tracks, seek_clip)
    frames = PLAY_SECONDS * FPS
    # Our decoder's threads: the task pool's count, the processors this process may run on, at most 8.
    threads = min(len(os.sched_getaffinity(0)) or 1, 8)

    # Both sides' shader caches start empty; each side's first run fills its own.
    shutil.rmtree(os.path.join(args.work, "shader-cache"), ignore_errors=True)
    screen = Screen(args.probe)
    try:
        xvfb_pid = screen.xvfb.pid
        template = make_template(args.player, screen, args.work, clips["1080p"])
        ours = {"software": Ours(args.player, False, template), "OpenGL": Ours(args.player, True, template)}
        # Our picture on the screen: the block is a quarter of the picture each way.
        where, size = {}, None
        for engine, side in ((e, ours[e]) for e in engines):
            x, y, w, h = locate(side, screen, args.work, seek_clip)
            where[("ours", engine)] = (x + w // 2, y + h // 2)
            size = size or (round(w * 4 / 2) * 2, round(h * 4 / 2) * 2)
            log(f"ours {engine}: block at {x},{y} {w}x{h}")
        mpvs = {"software": Mpv("x11", size, threads, args.work), "OpenGL": Mpv("gpu", size, threads, args.work)}
        # The transport stream's seeks: mpv's exact seeks asked for by its option as well.
        mpvs_ts = {e: Mpv(m.vo, size, threads, args.work, ["--hr-seek=yes"]) for e, m in mpvs.items()}
        for engine, side in ((e, mpvs[e]) for e in engines):
            x, y, w, h = locate(side, screen, args.work, seek_clip)
            where[("mpv", engine)] = (x + w // 2, y + h // 2)
            log(f"mpv {side.label}: block at {x},{y} {w}x{h}")
        print(f"picture on the screen {size[0]}x{size[1]}; decoding threads {threads} each; "
              f"llvmpipe threads {LP_THREADS} each; session bus {'shared' if screen.bus_address else 'none'}; "
              f"load at the start {load():.1f}; {args.rounds} interleaved rounds")

        cpu = {}  # (engine, clip label, side name) -> list of results
        lat = {}  # (engine, side name) -> list of results
        lat_ts = {}  # (engine, side name) -> list of results of the transport stream's runs
        starts = {}  # (engine, side name) -> list of results of starts alone
        starts_many = {}  # (engine, side name) -> list of results of the many-tracks film's starts
        for r in range(args.rounds):
            for engine in engines:
                pair = (ours[engine], mpvs[engine]) if r % 2 == 0 else (mpvs[engine], ours[engine])
                if not only or "cpu" in only:
                    for label, clip in clips.items():
                        for side in pair:
                            res = run_cpu(side, screen, args.work, clip, frames, xvfb_pid)
                            log(f"round {r + 1} {engine} {label} {side.name}: {res}")
                            cpu.setdefault((engine, label, side.name), []).append(res)
                if not only or "latency" in only:
                    for side in pair:
                        res = run_latency(side, screen, args.work, seek_clip, where[(side.name, engine)], xvfb_pid)
                        log(f"round {r + 1} {engine} latency {side.name}: {res}")
                        lat.setdefault((engine, side.name), []).append(res)
                    for k in range(STARTS_PER_ROUND - 1):
                        for side in (pair if k % 2 else pair[::-1]):
                            res = run_start(side, screen, args.work, seek_clip, where[(side.name, engine)])
                            log(f"round {r + 1} {engine} start {side.name}: {res}")
                            starts.setdefault((engine, side.name), []).append(res)
                if not only or "many-tracks" in only:
                    for k in range(STARTS_PER_ROUND):
                        for side in (pair if k % 2 else pair[::-1]):
                            res = run_start(side, screen, args.work, many_tracks, where[(side.name, engine)],
                                            MANY_TRACKS_WATCH)
                            log(f"round {r + 1} {engine} many-tracks start {side.name}: {res}")
                            starts_many.setdefault((engine, side.name), []).append(res)
                if not only or "ts-seek" in only:
                    pair_ts = (ours[engine], mpvs_ts[engine]) if r % 2 == 0 else (mpvs_ts[engine], ours[engine])
                    for side in pair_ts:
                        res = run_latency(side, screen, args.work, seek_ts, where[(side.name, engine)], xvfb_pid)
                        log(f"round {r + 1} {engine} ts seek {side.name}: {res}")
                        lat_ts.setdefault((engine, side.name), []).append(res)
    finally:
        screen.close()

    loads = [r["load"] for v in list(cpu.values()) + list(lat.values()) + list(starts.values()) +
             list(lat_ts.values()) + list(starts_many.values()) for r in v]
    print(f"load during the runs {spread(loads)}")
    for engine in engines:
        mpv_label = mpvs[engine].label
        print(f"-- {engine} engine against mpv {mpv_label}")
        for label in clips:
            o, t = cpu.get((engine, label, "ours"), []), cpu.get((engine, label, "mpv"), [])
            if not o:
                continue
            shown_o, shown_t = [r["shown"] for r in o], [r["shown"] for r in t]
            fail = None
            if None in shown_o or None in shown_t:
                fail = "frames shown not read"
            elif med(shown_o) < med(shown_t):
                fail = f"frames shown {med(shown_o):.1f} below mpv's {med(shown_t):.1f}"
            if not all(r["null_sound"] for r in o):
                fail = "ours did not play on its null sound device"
            print(row(f"{label} CPU per second of playback, player", [r["cpu"] for r in o], [r["cpu"] for r in t],
                      "s/s", 1.0, fail=fail))
            print(row(f"{label} CPU per second of playback, X server", [r["xcpu"] for r in o],
                      [r["xcpu"] for r in t], "s/s", 1.0, fail=fail, places=4))
            print(row(f"{label} CPU per second, player + X server", [r["cpu"] + r["xcpu"] for r in o],
                      [r["cpu"] + r["xcpu"] for r in t], "s/s", 1.0, fail=fail))
            print(row(f"{label} frames shown of {frames}", shown_o, shown_t, "frames", 1.0, lower_better=False))
            print(row(f"{label} peak memory", [r["peak"] for r in o], [r["peak"] for r in t], "MB", 1.1))
        o, t = lat.get((engine, "ours"), []), lat.get((engine, "mpv"), [])
        if o:
            offs_o, offs_t = seek_row(o, t)
            print(f"1080p seek landing off the exact place (s): ours {spread([abs(f) for f in offs_o if f is not None])}, "
                  f"mpv {spread([abs(f) for f in offs_t if f is not None])}; exact within {EXACT_LANDING}")
            firsts_o = [r["first"] for r in o + starts.get((engine, "ours"), [])]
            firsts_t = [r["first"] for r in t + starts.get((engine, "mpv"), [])]
            # A start of ours that showed no picture fails the row rather than leaving the median.
            print(row(f"1080p start to the first picture ({len(firsts_o)} starts each)", firsts_o, firsts_t, "s",
                      1.0, fail=f"{firsts_o.count(None)} starts of ours showed no picture" if None in firsts_o else None))
            seg_o, seg_t = [r["seg0"] for r in o], [r["seg0"] for r in t]
            whole = all(s is not None and abs(s - 2.0) <= 1.0 / FPS for s in seg_o)
            print(f"1080p first 2 s segment on screen: ours {spread(seg_o)} s, mpv {spread(seg_t)} s; "
                  f"goal 2.00 +- one frame: {'met' if whole else 'NOT met'}")
            print(row("1080p CPU per second while paused, player", [r["paused_cpu"] for r in o],
                      [r["paused_cpu"] for r in t], "s/s", 1.0, floor=1.0 / CLK_TCK / 5))
            print(row("1080p CPU per second while paused, X server", [r["paused_xcpu"] for r in o],
                      [r["paused_xcpu"] for r in t], "s/s", 1.0, floor=1.0 / CLK_TCK / 5))
        o, t = starts_many.get((engine, "ours"), []), starts_many.get((engine, "mpv"), [])
        if o:
            firsts_o, firsts_t = [r["first"] for r in o], [r["first"] for r in t]
            print(row(f"1080p start to the first picture, {MANY_TRACKS} sound tracks ({len(firsts_o)} starts each)",
                      firsts_o, firsts_t, "s", 1.0,
                      fail=f"{firsts_o.count(None)} starts of ours showed no picture" if None in firsts_o else None))
        o, t = lat_ts.get((engine, "ours"), []), lat_ts.get((engine, "mpv"), [])
        if o:
            offs_o, offs_t = seek_row(o, t, "1080p MPEG-TS")
            print(f"1080p MPEG-TS seek landing off the exact place (s): ours "
                  f"{spread([abs(f) for f in offs_o if f is not None])}, "
                  f"mpv {spread([abs(f) for f in offs_t if f is not None])}; exact within {EXACT_LANDING}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
