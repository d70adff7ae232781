#!/usr/bin/env python3
"""The GIMP plug-in file-lumarine against GIMP's own file-png, in GIMP 2.10 or GIMP 3: the export
and the open of N x N RGB images at 8 and 16 bits, timed three ways.

1. Per call, in one GIMP run. GIMP starts a plug-in process for each call; both plug-ins are run
   through a wrapper (a plug-in folder of the same names, the rest of GIMP's plug-ins linked in
   unchanged) that forks the real program, waits for it with wait4 and logs the call's wall
   time, the plug-in process's CPU time (user + system, from wait4's rusage) and peak resident
   memory, and the CPU time that GIMP's core spent meanwhile (its utime + stime in
   /proc/PID/stat, all of its threads, before the fork and after the wait). The calls alternate,
   Lumarine first then GIMP's, for --rounds rounds.
2. Whole headless runs. Each run starts GIMP, does one open (or opens the image with file-png and
   does one export) and quits; an idle run does the same without the open (or the export). The
   median wall time, and CPU time of GIMP and every process it started (getrusage of the
   children, this process their subreaper), of the runs less the median of the idle runs; the
   wrapper's figures for the call in those runs beside them. Each round runs Lumarine's, GIMP's
   and the idle one back to back, the order turned each round, for --runs rounds.
3. The machine's load (the one-minute load average, sampled through the whole benchmark), so that
   figures from a shared machine can be read for what they are.

Every figure is a median. GIMP makes the images itself (a gradient with noise over it), and every
open reads the file that GIMP's file-png wrote at its defaults. file-png exports at its default
compression (9) and, once a round, at 6, zlib's default, which is the level the module writes at.

  python3 bench/gimp/file_png_bench.py [--gimp 2|3] [--build DIR] [--side 4096] [--rounds 5]
                                       [--runs 5] [--dir DIR]

GIMP 2.10 is gimp-console-2.10 with the plug-in in DIR/gimp-plug-ins (default build/); GIMP 3 is
gimp-console-3.0 with DIR/gimp3-plug-ins (default build-gimp3/; bash scripts/gimp3.sh bench runs
it in the Debian 13 root). Each version's procedures are in gimp2.scm and gimp3.scm beside this
script, under the names the benchmark uses for both.
"""
import argparse
import ctypes
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

VERSIONS = {
    "2": {"console": "gimp-console-2.10", "pkg": "gimp-2.0", "lib": "/usr/lib/gimp/2.0", "build": "build",
          "plug_ins": "gimp-plug-ins", "api": "gimp2.scm"},
    "3": {"console": "gimp-console-3.0", "pkg": "gimp-3.0", "lib": "/usr/lib/gimp/3.0", "build": "build-gimp3",
          "plug_ins": "gimp3-plug-ins", "api": "gimp3.scm"},
}

# The wrapper that stands for a plug-in. The GIMP core is its parent; its CPU time is read from
# /proc, in clock ticks, on both sides of the call.
WRAPPER = """#!/usr/bin/python3
import os, sys, time
real = {real!r}
gimp = os.getppid()
def core_ticks():
    with open("/proc/%d/stat" % gimp) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
core = core_ticks()
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execv(real, [real] + sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
elapsed = time.monotonic() - start
# GIMP may have quit before the plug-in ended (the last call of a run): its time is then unknown.
core = (core_ticks() - core) / os.sysconf("SC_CLK_TCK") if os.getppid() == gimp else float("nan")
with open({log!r}, "a") as log:
    log.write("%s %.4f %.4f %.4f %d\\n" % ({name!r}, elapsed, usage.ru_utime + usage.ru_stime, core,
                                          usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else 0)
"""

DEPTHS = (("rgb8", "PRECISION-8"), ("rgb16", "PRECISION-16"))


def median_known(values):
    """The median of the figures that are known (a call's core time may not be)."""
    known = [v for v in values if v == v]
    return statistics.median(known) if known else float("nan")


def gimp_plug_ins(version):
    libdir = subprocess.run(["pkg-config", "--variable=gimplibdir", version["pkg"]], capture_output=True,
                            text=True).stdout.strip()
    return os.path.join(libdir or version["lib"], "plug-ins")


def plug_in_folder(scratch, version, build, log):
    folder = os.path.join(scratch, "plug-ins")
    own = gimp_plug_ins(version)
    os.makedirs(folder)
    for name in os.listdir(own):
        if name != "file-png":
            os.symlink(os.path.join(own, name), os.path.join(folder, name))
    reals = {
        "file-png": os.path.join(own, "file-png", "file-png"),
        "file-lumarine": os.path.join(os.path.abspath(build), version["plug_ins"], "file-lumarine", "file-lumarine"),
    }
    for name, real in reals.items():
        if not os.access(real, os.X_OK):
            sys.exit("file_png_bench: no plug-in at %s (build it first)" % real)
        os.makedirs(os.path.join(folder, name))
        path = os.path.join(folder, name, name)
        with open(path, "w") as out:
            out.write(WRAPPER.format(real=real, log=log, name=name))
        os.chmod(path, 0o755)
    return folder


class Gimp:
    """Headless GIMP runs with a private home, the wrapped plug-in folder and the version's api."""

    def __init__(self, version, scratch, folder):
        PR_SET_CHILD_SUBREAPER = 36
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            sys.exit("file_png_bench: cannot become the subreaper of GIMP's plug-ins")
        self.version = version
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home, exist_ok=True)
        self.gimprc = os.path.join(self.home, "gimprc")
        with open(self.gimprc, "w") as out:
            out.write("(plug-in-path \"%s\")\n" % folder)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/.config",
                        XDG_CACHE_HOME=self.home + "/.cache", XDG_DATA_HOME=self.home + "/.local/share")
        self.env.pop("DISPLAY", None)
        self.env.pop("LUMARINE_MODULE", None)
        self.api = os.path.join(HERE, version["api"])

    def run(self, script):
        """Runs `script` (Script-Fu) after the api; answers (wall seconds, CPU seconds of GIMP and
        all it started)."""
        batch = "(begin (load \"%s\") %s)" % (self.api, script)
        if self.version is VERSIONS["3"]:
            argv = [self.version["console"], "-i", "-d", "-g", self.gimprc, "--batch-interpreter=plug-in-script-fu-eval",
                    "--quit", "-b", batch]
        else:
            argv = [self.version["console"], "-i", "-d", "-g", self.gimprc, "-b", batch, "-b", "(gimp-quit 0)"]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        run = subprocess.run(argv, env=self.env, capture_output=True, text=True)
        wall = time.monotonic() - started
        # GIMP may quit before it has reaped the plug-in of the last call, whose time would then
        # count for no one: as the subreaper, this process receives such orphans and reaps them.
        while True:
            try:
                os.waitpid(-1, 0)
            except ChildProcessError:
                break
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        # GIMP 2.10 goes on to quit with status 0 after a batch command that failed.
        if run.returncode != 0 or "batch command experienced" in run.stdout + run.stderr:
            sys.stderr.write(run.stdout + run.stderr)
            sys.exit("file_png_bench: GIMP failed (status %d)" % run.returncode)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        return wall, cpu


class Load:
    """The one-minute load average, sampled every two seconds while the benchmark runs."""

    def __init__(self):
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while not self.stop.is_set():
            with open("/proc/loadavg") as avg:
                self.samples.append(float(avg.read().split()[0]))
            self.stop.wait(2.0)

    def summary(self):
        self.stop.set()
        self.thread.join()
        s = sorted(self.samples)
        return "load average %.1f (min %.1f, max %.1f) on %d CPUs" % (statistics.median(s), s[0], s[-1],
                                                                     os.cpu_count())


def per_call(gimp, scratch, side, rounds, log):
    # Each call is one line of the wrapper's log, in this order.
    steps, lines = [], []
    for depth, precision in DEPTHS:
        base = os.path.join(scratch, depth)
        lines.append("(define image (bench-make-image %d %s))" % (side, precision))
        for _ in range(rounds):
            lines.append("(bench-lumarine-export image \"%s-lumarine.png\")" % base)
            steps.append((depth, "export", "file-lumarine"))
            lines.append("(bench-png-export image \"%s.png\")" % base)
            steps.append((depth, "export", "file-png"))
            lines.append("(bench-png-export-6 image \"%s-6.png\")" % base)
            steps.append((depth, "export at 6", "file-png"))
        lines.append("(bench-delete image)")
        for _ in range(rounds):
            lines.append("(bench-delete (bench-lumarine-open \"%s.png\"))" % base)
            steps.append((depth, "open", "file-lumarine"))
            lines.append("(bench-delete (bench-png-open \"%s.png\"))" % base)
            steps.append((depth, "open", "file-png"))
    script_path = os.path.join(scratch, "per-call.scm")
    with open(script_path, "w") as out:
        out.write("\n".join(lines) + "\n")
    if os.path.exists(log):
        os.remove(log)
    wall, _ = gimp.run("(load \"%s\")" % script_path)
    calls = [line.split() for line in open(log)] if os.path.exists(log) else []
    if len(calls) != len(steps) or any(c[0] != s[2] for c, s in zip(calls, steps)):
        sys.exit("file_png_bench: %d calls logged for %d steps" % (len(calls), len(steps)))
    figures = {}
    for step, (_, seconds, cpu, core, kib) in zip(steps, calls):
        figures.setdefault(step, []).append((float(seconds), float(cpu), float(core), int(kib)))
    return figures, wall


def whole_runs(gimp, scratch, runs, log, steps):
    """(depth, step, plug-in or "idle") -> [(wall, cpu, the call's wall, the call's cpu of the
    plug-in and the core)] of each round."""
    # A start after the long run of calls, not measured: GIMP's first start after it does more.
    gimp.run("")
    figures = {}
    for depth, _ in DEPTHS:
        base = os.path.join(scratch, depth)
        # The image of an export is opened from the file that file-png wrote, which costs the
        # same every time; making it anew (its noise filter on every core) would vary more than
        # the export itself under load.
        make = "(define image (bench-png-open \"%s.png\"))" % base
        cases = {
            "open": {"file-lumarine": "(bench-delete (bench-lumarine-open \"%s.png\"))" % base,
                     "file-png": "(bench-delete (bench-png-open \"%s.png\"))" % base, "idle": ""},
            "export": {"file-lumarine": make + "(bench-lumarine-export image \"%s-run.png\")" % base,
                       "file-png": make + "(bench-png-export image \"%s-run.png\")" % base, "idle": make},
        }
        for step, scripts in cases.items():
            if steps not in (step, "both"):
                continue
            order = ["file-lumarine", "file-png", "idle"]
            for r in range(runs):
                taken = {}
                for name in order[r % 3:] + order[:r % 3]:
                    if os.path.exists(log):
                        os.remove(log)
                    wall, cpu = gimp.run(scripts[name])
                    # The wrapper's line for the one call of the run: its wall time and the CPU
                    # time of the plug-in and of GIMP's core meanwhile.
                    call = [line.split() for line in open(log)] if os.path.exists(log) else []
                    if name != "idle" and (not call or call[-1][0] != name):
                        sys.exit("file_png_bench: a run of a %s call did not log it last" % name)
                    call = call[-1] if name != "idle" else ["", "0", "0", "0"]
                    taken[name] = (wall, cpu, float(call[1]), float(call[2]) + float(call[3]))
                for name in order:
                    figures.setdefault((depth, step, name), []).append(taken[name])
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gimp", choices=sorted(VERSIONS), help="the GIMP version (default: the one installed, 3 first)")
    parser.add_argument("--build", help="the build folder that holds the plug-in")
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of calls in one GIMP run")
    parser.add_argument("--runs", type=int, default=5, help="rounds of whole GIMP runs (0: none)")
    parser.add_argument("--dir", help="scratch folder (a new one under /tmp)")
    parser.add_argument("--steps", choices=("open", "export", "both"), default="both",
                        help="the steps of the whole runs")
    args = parser.parse_args()
    key = args.gimp or ("3" if shutil.which(VERSIONS["3"]["console"]) else "2")
    version = VERSIONS[key]
    if not shutil.which(version["console"]):
        sys.exit("file_png_bench: no %s here" % version["console"])
    build = args.build or version["build"]
    scratch = args.dir or tempfile.mkdtemp(prefix="lumarine-gimp-bench-")
    os.makedirs(scratch, exist_ok=True)
    log = os.path.join(scratch, "calls.log")
    gimp = Gimp(version, scratch, plug_in_folder(scratch, version, build, log))
    load = Load()
    # A first start registers the plug-ins (GIMP runs each once to learn its procedures): those
    # runs are none of the measured ones.
    gimp.run("(gimp-message \"registered\")")
    calls, wall = per_call(gimp, scratch, args.side, args.rounds, log)
    runs = whole_runs(gimp, scratch, args.runs, log, args.steps) if args.runs > 0 else {}
    print("%s, %d x %d, %s" % (version["console"], args.side, args.side, load.summary()))
    print()
    print("Per call, %d alternated rounds in one GIMP run (%.0f s): medians of the call's wall time, the"
          " plug-in's CPU time, GIMP's core CPU time meanwhile, their sum, the plug-in's peak memory" % (args.rounds, wall))
    print("%-6s %-12s %-14s %8s %8s %8s %8s %9s %9s" % ("image", "step", "plug-in", "wall", "plug-in", "core", "CPU",
                                                         "peak", "file"))
    for depth, _ in DEPTHS:
        for step, plug_in, name in (("export", "file-lumarine", "-lumarine.png"), ("export", "file-png", ".png"),
                                    ("export at 6", "file-png", "-6.png"), ("open", "file-lumarine", None),
                                    ("open", "file-png", None)):
            got = calls[(depth, step, plug_in)]
            size = os.path.getsize(os.path.join(scratch, depth + name)) if name else None
            med = [median_known(g[i] for g in got) for i in range(4)]
            print("%-6s %-12s %-14s %7.2fs %7.2fs %7.2fs %7.2fs %5.0f MiB %9s" % (
                depth, step, plug_in, med[0], med[1], med[2], median_known(g[1] + g[2] for g in got),
                med[3] / 1024.0, "%.1f MB" % (size / 1e6) if size else ""))
    if runs:
        print()
        print("Whole GIMP runs, %d rounds: the median wall time and CPU time (GIMP and all it started)"
              " of the runs less the median of the idle runs (printed as they are); beside them the"
              " medians of the call's own wall time and CPU time (plug-in and core) in those runs" % args.runs)
        print("%-6s %-12s %-14s %8s %8s %9s %8s" % ("image", "step", "plug-in", "wall", "CPU", "call", "CPU"))
        for depth, _ in DEPTHS:
            for step in ("export", "open"):
                if (depth, step, "idle") not in runs:
                    continue
                idle = [statistics.median(g[i] for g in runs[(depth, step, "idle")]) for i in range(2)]
                print("%-6s %-12s %-14s %7.2fs %7.2fs" % (depth, step, "idle run", *idle))
                for plug_in in ("file-lumarine", "file-png"):
                    got = runs[(depth, step, plug_in)]
                    med = [median_known(g[i] for g in got) for i in range(4)]
                    print("%-6s %-12s %-14s %7.2fs %7.2fs %8.2fs %7.2fs" % (
                        depth, step, plug_in, med[0] - idle[0], med[1] - idle[1], med[2], med[3]))
    sys.stdout.flush()
    if not args.dir:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
