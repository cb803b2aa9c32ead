#!/usr/bin/env python3
"""Guest instructions per frame of the board program on the ARM Cortex-A9, by stage.

Builds sonarray for the board (static, so that libc and libgcc routines are seen
by name), runs it under qemu-arm with the instruction-count plugin
(bench/qemu/insn_count.cpp) at the default configuration (config/sonarray.cfg,
the built-in scene, as fast as it goes), once for 1 frame and once for N frames
(SONARRAY_FRAMES), and reports (N-frame count - 1-frame count) / (N - 1) for the
beamformer thread, split into stages, with the time that takes on the board's
666 MHz core at the instructions-per-cycle figure given by --ipc.

Counts are exact and repeatable (they do not depend on this machine's load;
only the frame-rate line, whose printed value is measured time, varies by a few
hundred instructions, in printf and the libgcc division it calls);
start-up and the first frame cancel in the difference. Everything runs inside
the private network namespace (scripts/netns).

  bench/qemu/insn_per_frame.py [--frames N] [--engine fast|reference|both]
                               [--imaging das|cf] [--ipc X] [--build DIR] [--functions K]
                               [--config FILE]

--imaging runs sonarray with SONARRAY_IMAGING (das, the default, or cf).
"""
import argparse
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLOCK_HZ = 666.666e6
FRAME_BUDGET_MS = 1000.0 / 30.0

# The A9 issues at most two instructions per cycle, and only in restricted pairs;
# NEON and VFP instructions go through one in-order NEON pipeline; a load that
# misses the 512 KB L2 costs on the order of 100 cycles, and the fast engine touches
# about 1 MB a frame (the frame, a step's values, the directions' sums, the rows).
# Measured IPC of the A9 on
# integer code with that kind of memory traffic is 0.6 to 1.0; 0.8 is the middle.
DEFAULT_IPC = 0.8

# Stages, in order: the first pattern that matches a function (demangled) wins.
# Functions of the beamformer thread that match none are the engine's frame loop
# when they belong to it, else "outside the engine".
STAGES = [
    ("steering delay", r"\bbf_adjust_phase\b|delayBuffer"),
    ("coherence: microphone cascades (lane integrators)", r"integrate_lanes"),
    ("coherence: combs and demodulates", r"CoherenceWeights"),
    ("coherence: steered sums and weights", r"coherence_sums"),
    ("coherence: double-precision reference", r"coherence::reference"),
    ("PDM integrators and beam sums (lane segments)", r"form_beams|integrate_lanes"),
    ("decimation + beam sum", r"\bbf_dec2stream\b|\bbf_sumstream\b|CIC_Decimator|pdmsum32"),
    ("band-pass", r"\bbp_iir\b|bandpass"),
    ("envelope", r"\buenvs?\b"),
    ("envelope + peak search + image conversion (one pass)", r"RowFinish|finish_lanes"),
    ("software division (libgcc)", r"^__aeabi_u?[il]?div|^__aeabi_uldivmod|^__aeabi_ldivmod|^__u?divmod[sd]i4|^__u?div[sd]i3"),
    ("peak search", r"\bfindMax\b"),
    ("image conversion", r"\btoImg|\blogcomp"),
    ("memset / memcpy", r"^(__)?mem(set|cpy|move)|_M_fill_assign"),
    ("engine frame loop", r"fastbeam::|FastEngine|ReferenceEngine|comb_weights|offload::_p0_"),
]
OUTSIDE = "outside the engine (send, frame-rate line, hand-over)"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(build_dir, jobs):
    plugin = os.path.join(build_dir, "libinsn_count.so")
    src = os.path.join(ROOT, "bench", "qemu", "insn_count.cpp")
    os.makedirs(build_dir, exist_ok=True)
    if not os.path.exists(plugin) or os.path.getmtime(plugin) < os.path.getmtime(src):
        run(["g++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-shared", "-fPIC",
             "-fvisibility=hidden", src, "-o", plugin])
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build_dir,
             "--toolchain", os.path.join(ROOT, "cmake", "toolchains", "armhf-cortex-a9.cmake"),
             "-DSONAR_BUILD_TESTS=OFF", "-DCMAKE_EXE_LINKER_FLAGS=-static"],
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", "sonarray"],
        stdout=subprocess.DEVNULL)
    return plugin, os.path.join(build_dir, "bin", "sonarray")


def count(program, plugin, engine, frames, workdir, imaging="das"):
    out = os.path.join(workdir, "counts-%s-%d.txt" % (engine, frames))
    env = dict(os.environ, SONARRAY_FRAMES=str(frames), SONARRAY_PACE="max",
               SONARRAY_ENGINE=engine, SONARRAY_IMAGING=imaging)
    for k in ("SONARRAY_SCENE", "SONARRAY_REPLAY", "SONARRAY_FAIL_EVERY"):
        env.pop(k, None)
    with open(os.path.join(workdir, "log-%s-%d.txt" % (engine, frames)), "w") as log:
        r = subprocess.run([os.path.join(ROOT, "scripts", "netns"), "qemu-arm", "-plugin",
                            plugin + ",out=" + out, program],
                           cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    if r.returncode != 0:
        sys.exit("sonarray (%s, %d frames) ended with %d; see %s" % (engine, frames, r.returncode, workdir))
    counts = {}
    with open(out) as f:
        for line in f:
            c, thread, name = line.rstrip("\n").split("\t", 2)
            if thread != "-":
                counts[(int(thread), name)] = counts.get((int(thread), name), 0) + int(c)
    return counts


class Symbols:
    """Names blocks that QEMU found no symbol for (?0xADDR) from the program's own table."""

    def __init__(self, program):
        nm = subprocess.run(["arm-linux-gnueabihf-nm", "-n", program], check=True,
                            capture_output=True, text=True).stdout
        self.addrs, self.names = [], []
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TtWw" and not parts[2].startswith("$"):
                self.addrs.append(int(parts[0], 16))
                self.names.append(parts[2])

    def name(self, raw):
        if not raw.startswith("?0x"):
            return raw
        i = bisect.bisect_right(self.addrs, int(raw[1:], 16)) - 1
        return self.names[i] if i >= 0 else raw


def demangle(names):
    names = list(names)
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return dict(zip(names, out))


def stage_of(name):
    for stage, pattern in STAGES:
        if re.search(pattern, name):
            return stage
    return OUTSIDE


def report(engine, frames, one, many, symbols, ipc, top):
    # Per frame, per (thread, function): the N-frame run less the 1-frame run.
    keys = set(one) | set(many)
    raw = {}
    for k in keys:
        thread, name = k[0], symbols.name(k[1])
        raw[(thread, name)] = raw.get((thread, name), 0) + many.get(k, 0) - one.get(k, 0)
    names = demangle({n for _, n in raw})
    per = {}
    for (thread, name), d in raw.items():
        key = (thread, names[name])
        per[key] = per.get(key, 0) + d / (frames - 1)
    # The beamformer thread is the one that forms the frames (whole, or finishing
    # them after their blocks).
    former = {t for (t, n) in per
              if ("::form_frame(" in n or "::finish_frame(" in n) and per[(t, n)] > 0}
    if len(former) != 1:
        sys.exit("%s: cannot tell the beamformer thread (threads forming frames: %s)" % (engine, sorted(former)))
    bf = former.pop()
    stages = {}
    functions = []
    for (t, n), v in per.items():
        if t != bf or v == 0:
            continue
        stages[stage_of(n)] = stages.get(stage_of(n), 0) + v
        functions.append((v, n))
    engine_total = sum(v for s, v in stages.items() if s != OUTSIDE)
    others = {t: sum(v for (tt, _), v in per.items() if tt == t) for t in {t for t, _ in per} if t != bf}

    def ms(insns):
        return insns / ipc / CLOCK_HZ * 1e3

    print("\n%s engine: guest instructions per frame (default configuration, built-in scene;"
          " (%d-frame run - 1-frame run) / %d)" % (engine, frames, frames - 1))
    print("  %-52s %12s %9s" % ("stage", "M instr", "ms"))
    for stage in [s for s, _ in STAGES] + [OUTSIDE]:
        if stage in stages:
            v = stages[stage]
            print("  %-52s %12.3f %9.2f" % (stage, v / 1e6, ms(v)))
    print("  %-52s %12.3f %9.2f   (%.0f%% of one 30 frames/s frame at IPC %.2f)"
          % ("engine total", engine_total / 1e6, ms(engine_total),
             100.0 * ms(engine_total) / FRAME_BUDGET_MS, ipc))
    for t, v in sorted(others.items()):
        if v > 1e5:
            print("  %-52s %12.3f   (not the beamformer: emulated platform / console)" % ("thread %d" % t, v / 1e6))
    if top:
        print("  top functions of the beamformer thread:")
        for v, n in sorted(functions, reverse=True)[:top]:
            print("    %12.3f M  %-28s %s" % (v / 1e6, stage_of(n), n[:100]))
    return engine_total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", type=int, default=0,
                    help="frames of the long run (default 6 fast, 3 reference)")
    ap.add_argument("--engine", choices=["fast", "reference", "both"], default="both")
    ap.add_argument("--imaging", choices=["das", "cf"], default="das")
    ap.add_argument("--ipc", type=float, default=DEFAULT_IPC,
                    help="instructions per cycle assumed for the A9 (default %.1f)" % DEFAULT_IPC)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-armhf-bench"))
    ap.add_argument("--functions", type=int, default=12, help="list the top K functions (0: none)")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--config", default=os.path.join(ROOT, "config", "sonarray.cfg"),
                    help="the sonarray.cfg to run with (default: config/sonarray.cfg)")
    a = ap.parse_args()
    if a.frames == 1 or a.frames < 0 or a.ipc <= 0:
        ap.error("--frames must be at least 2 and --ipc positive")
    for tool in ("qemu-arm", "arm-linux-gnueabihf-g++", "arm-linux-gnueabihf-nm", "c++filt", "g++"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/setup" % tool)

    plugin, program = build(a.build, a.jobs)
    symbols = Symbols(program)
    engines = ["fast", "reference"] if a.engine == "both" else [a.engine]
    print("sonarray for armhf (%s), under qemu-arm with %s" % (program, os.path.basename(plugin)))
    print("estimate: 666 MHz Cortex-A9 at %.2f instructions per cycle" % a.ipc)
    with tempfile.TemporaryDirectory(prefix="sonar-insn-") as work:
        shutil.copy(a.config, os.path.join(work, "sonarray.cfg"))
        for engine in engines:
            frames = a.frames or (6 if engine == "fast" else 3)
            one = count(program, plugin, engine, 1, work, a.imaging)
            many = count(program, plugin, engine, frames, work, a.imaging)
            report(engine, frames, one, many, symbols, a.ipc, a.functions)


if __name__ == "__main__":
    main()
