#!/usr/bin/env python3
"""The GIMP 3 plug-in file-lumarine against GIMP 3's own file-png, in one GIMP run: the export and
the open of 4096 x 4096 RGB images at 8 and 16 bits, each plug-in's wall time and peak resident
memory per call.

GIMP starts a plug-in process for each call. Both plug-ins are run through a wrapper of this
script (a plug-in folder of the same names) that forks the real program, waits for it with wait4
and logs its wall time and ru_maxrss; the rest of GIMP's plug-ins are linked in unchanged. The
calls alternate, Lumarine first then GIMP's, for --rounds rounds; each figure is the median.
GIMP makes the images itself (a gradient with noise over it), and both opens read the file that
GIMP's file-png wrote. file-png exports at its default compression (9) and at 6, zlib's default,
which is the level the module writes at.

  python3 bench/gimp/file_png_bench.py --build build-gimp3 [--side 4096] [--rounds 3] [--dir DIR]

Run it where gimp-console-3.0 is (bash scripts/gimp3.sh bench runs it in the Debian 13 root).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def gimp_plug_ins():
    # GIMP's own plug-in folder, as its development files name it.
    libdir = subprocess.run(["pkg-config", "--variable=gimplibdir", "gimp-3.0"], capture_output=True,
                            text=True).stdout.strip()
    return os.path.join(libdir or "/usr/lib/gimp/3.0", "plug-ins")


WRAPPER = """#!/usr/bin/python3
import os, sys, time
real = {real!r}
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execv(real, [real] + sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
elapsed = time.monotonic() - start
with open({log!r}, "a") as log:
    log.write("%s %.4f %d\\n" % ({name!r}, elapsed, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else 0)
"""


def plug_in_folder(scratch, build, log):
    folder = os.path.join(scratch, "plug-ins")
    GIMP_PLUG_INS = gimp_plug_ins()
    os.makedirs(folder)
    for name in os.listdir(GIMP_PLUG_INS):
        if name != "file-png":
            os.symlink(os.path.join(GIMP_PLUG_INS, name), os.path.join(folder, name))
    reals = {
        "file-png": os.path.join(GIMP_PLUG_INS, "file-png", "file-png"),
        "file-lumarine": os.path.join(os.path.abspath(build), "gimp3-plug-ins", "file-lumarine", "file-lumarine"),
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


def batch(scratch, side, rounds):
    # Each call is one line of the wrapper's log, in this order.
    steps = []
    lines = [
        "(define (layer-of image) (vector-ref (car (gimp-image-get-layers image)) 0))",
        "(define (make-image precision)"
        "  (let* ((image (car (gimp-image-new-with-precision %d %d RGB precision)))"
        "         (layer (car (gimp-layer-new image \"Background\" %d %d RGB-IMAGE 100 LAYER-MODE-NORMAL))))"
        "    (gimp-image-insert-layer image layer 0 0)"
        "    (gimp-context-set-foreground '(250 20 10)) (gimp-context-set-background '(10 60 240))"
        "    (gimp-context-set-gradient-fg-bg-rgb)"
        "    (gimp-drawable-edit-gradient-fill layer GRADIENT-LINEAR 0 FALSE 1 0 FALSE 0 0 %d %d)"
        "    (gimp-drawable-merge-new-filter layer \"gegl:noise-rgb\" 0 LAYER-MODE-REPLACE 1.0"
        "      \"independent\" TRUE \"correlated\" FALSE \"red\" 0.05 \"green\" 0.05 \"blue\" 0.05 \"seed\" 7)"
        "    image))" % (side, side, side, side, side, side),
    ]
    for depth, precision in (("rgb8", "PRECISION-U8-NON-LINEAR"), ("rgb16", "PRECISION-U16-NON-LINEAR")):
        base = os.path.join(scratch, depth)
        lines.append("(define image (make-image %s))" % precision)
        for r in range(rounds):
            lines.append("(file-lumarine-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file \"%s-lumarine.png\")" % base)
            steps.append((depth, "export", "file-lumarine"))
            lines.append("(file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file \"%s.png\")" % base)
            steps.append((depth, "export", "file-png"))
            lines.append("(file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file \"%s-6.png\" #:compression 6)" % base)
            steps.append((depth, "export at 6", "file-png"))
        lines.append("(gimp-image-delete image)")
        for r in range(rounds):
            lines.append("(gimp-image-delete (car (file-lumarine-png-load #:run-mode RUN-NONINTERACTIVE #:file \"%s.png\")))" % base)
            steps.append((depth, "open", "file-lumarine"))
            lines.append("(gimp-image-delete (car (file-png-load #:run-mode RUN-NONINTERACTIVE #:file \"%s.png\")))" % base)
            steps.append((depth, "open", "file-png"))
    return "\n".join(lines) + "\n", steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder that holds gimp3-plug-ins/")
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", help="scratch folder (a new one under /tmp)")
    args = parser.parse_args()
    scratch = args.dir or tempfile.mkdtemp(prefix="lumarine-gimp-bench-")
    os.makedirs(scratch, exist_ok=True)
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    log = os.path.join(scratch, "calls.log")
    folder = plug_in_folder(scratch, args.build, log)
    gimprc = os.path.join(home, "gimprc")
    with open(gimprc, "w") as out:
        out.write("(plug-in-path \"%s\")\n" % folder)
    script, steps = batch(scratch, args.side, args.rounds)
    script_path = os.path.join(scratch, "bench.scm")
    with open(script_path, "w") as out:
        out.write(script)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
               XDG_DATA_HOME=home + "/.local/share")
    env.pop("DISPLAY", None)
    env.pop("LUMARINE_MODULE", None)
    gimp = ["gimp-console-3.0", "-i", "-d", "-g", gimprc, "--batch-interpreter=plug-in-script-fu-eval", "--quit", "-b"]
    # A first start registers the plug-ins (GIMP runs each once to learn its procedures): those
    # runs are none of the measured ones.
    subprocess.run(gimp + ["(gimp-message \"registered\")"], env=env, capture_output=True, text=True)
    if os.path.exists(log):
        os.remove(log)
    started = time.monotonic()
    run = subprocess.run(gimp + ["(load \"%s\")" % script_path], env=env, capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(log):
        sys.stderr.write(run.stdout + run.stderr)
        sys.exit("file_png_bench: GIMP failed (status %d)" % run.returncode)
    calls = [line.split() for line in open(log)]
    if len(calls) != len(steps) or any(c[0] != s[2] for c, s in zip(calls, steps)):
        sys.stderr.write(run.stdout + run.stderr)
        sys.exit("file_png_bench: %d calls logged for %d steps" % (len(calls), len(steps)))
    figures = {}
    for (depth, what, plug_in), (_, seconds, kib) in zip(steps, calls):
        figures.setdefault((depth, what, plug_in), []).append((float(seconds), int(kib)))
    print("%d x %d, %d rounds, GIMP run %.0f s; median wall time and peak resident memory of the plug-in process"
          % (args.side, args.side, args.rounds, time.monotonic() - started))
    print("%-6s %-12s %-14s %9s %10s %10s" % ("image", "step", "plug-in", "time", "peak", "file"))
    for depth in ("rgb8", "rgb16"):
        for what, plug_in, name in (("export", "file-lumarine", "-lumarine.png"), ("export", "file-png", ".png"),
                                    ("export at 6", "file-png", "-6.png"), ("open", "file-lumarine", None),
                                    ("open", "file-png", None)):
            runs = figures[(depth, what, plug_in)]
            size = os.path.getsize(os.path.join(scratch, depth + name)) if name else None
            print("%-6s %-12s %-14s %8.2fs %7.0f MiB %10s" % (
                depth, what, plug_in, statistics.median(r[0] for r in runs),
                statistics.median(r[1] for r in runs) / 1024.0, "%.1f MB" % (size / 1e6) if size else ""))
    if not args.dir:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
