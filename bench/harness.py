#!/usr/bin/env python3
"""Runs every figure of the benchmark against its reference in the same run
and prints the table. bench/run builds the programs and calls this.

Times are medians; every ratio is ours divided by a reference measured in the
same run, on the same machine, a moment apart. Progress goes to stderr, the
table to stdout. Exit status: 0 when every target is met (or, with --quick,
when every figure ran), 1 when a target is missed or could not be measured,
2 when a figure failed to run.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1024
MIB = 1024 * 1024

START = time.monotonic()
running = []  # processes of ours that must not outlive the run


def progress(message):
    print(f"[{time.monotonic() - START:6.1f} s] {message}", file=sys.stderr, flush=True)


class FigureFailed(Exception):
    pass


def start(command, env, **kwargs):
    process = subprocess.Popen(command, env=env, start_new_session=True, **kwargs)
    running.append(process)
    return process


def finish(process, timeout):
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(process)
        raise FigureFailed(f"{process.args[0]} did not end within {timeout} s")
    finally:
        if process in running:
            running.remove(process)
    return process.returncode


def stop(process):
    """Ends one process of ours and what it started, by its process group."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
    if process in running:
        running.remove(process)


def run(command, env, timeout, **kwargs):
    """Runs command to its end; its status, output and error output. The
    output goes through files: what the command leaves running (Wine's
    helpers) may hold a pipe open long after it ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = start(command, env, stdout=out, stderr=err, **kwargs)
        finish(process, timeout)
        out.seek(0)
        err.seek(0)
        return process.returncode, out.read(), err.read()


def filesystem_of(path):
    """The mount point and type of the file system holding path."""
    best = ("", "")
    real = os.path.realpath(path)
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (real == point or real.startswith(point.rstrip("/") + "/")) and len(point) >= len(best[0]):
                best = (point, fields[2])
    return best


# ---------------------------------------------------------------- X and Wine


class Display:
    def __init__(self, work):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(work, "xvfb.log"), "w")
        # -noreset: at each reset (the last client gone, between two programs)
        # Xvfb makes its listening sockets anew, and once another program had
        # removed its socket file, clients hung connecting to the old one.
        self.process = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              "-noreset"],
                             os.environ.copy(), pass_fds=(write_end,), stdout=self.log, stderr=self.log)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise FigureFailed("Xvfb did not start; see xvfb.log")
        self.name = ":" + number.decode().strip()

    def close(self):
        stop(self.process)
        self.log.close()


def clean_environment(work, display):
    """The same few variables for every program measured, and no others."""
    runtime = os.path.join(work, "runtime")
    home = os.path.join(work, "home")
    for folder in (runtime, home):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    return {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": home,
        "DISPLAY": display.name,
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
    }


def make_locales(work, names):
    """Builds the locales into a folder of the run's own and gives it as
    LOCPATH, so the system's locales are not touched; localedef needs only
    the locale sources every glibc carries."""
    locpath = os.path.join(work, "locales")
    os.makedirs(locpath, exist_ok=True)
    processes = []
    for name in names:
        base, charmap = name.split(".")
        processes.append((name, start(["localedef", "-i", base, "-f", charmap, os.path.join(locpath, name)],
                                      os.environ.copy(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True)))
    for name, process in processes:
        output = process.communicate(timeout=120)[0]
        finish(process, timeout=5)
        # localedef exits 1 when it only warned.
        if process.returncode not in (0, 1) or not os.path.isdir(os.path.join(locpath, name)):
            raise FigureFailed(f"localedef {name}: {output.strip()[-300:]}")
    return locpath


class Wine:
    """A prefix of our own with its server kept running, so each start is a
    warm one, as on a desktop where Wine is already in use."""

    def __init__(self, work, env):
        # No Mono or Gecko install prompts, no menu entries in the desktop.
        self.env = dict(env, WINEPREFIX=os.path.join(work, "wine"), WINEARCH="win32", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        os.makedirs(self.env["WINEPREFIX"])
        self.server = start(["wineserver", "-f", "-p"], self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            code, _, err = run(["wineboot", "-i"], self.env, timeout=180)
            if code != 0:
                raise FigureFailed("wineboot failed: " + err.strip()[-300:])
        except FigureFailed:
            self.close()
            raise
        # wineboot returns before the prefix's helpers are idle.
        time.sleep(2)

    def close(self):
        # Wine's helpers leave our process groups: the prefix's server ends
        # every process of the prefix, then itself.
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, check=False)
            finish(self.server, timeout=30)
        except (FigureFailed, subprocess.TimeoutExpired):
            stop(self.server)


# ------------------------------------------------------------ start and RSS


def map_once(timer, command, env, close_after_ms, terminate=False):
    options = ["--close-after", str(close_after_ms), "--timeout", "30000"] + (["--terminate"] if terminate else [])
    code, out, err = run([timer] + options + ["--"] + command, env, timeout=60)
    match = re.search(r"map_seconds=([-0-9.]+) window=(\S+) exit=(\d+) name=(\S*)", out)
    if code != 0 or not match:
        raise FigureFailed(f"{os.path.basename(command[-1])}: {err.strip() or out.strip()}")
    return float(match.group(1)), match.group(4)


def measure_start_up(timer, programs, env, runs, label, terminate=False):
    """programs: {key: command}. Taken in turns after one unmeasured start of
    each, so caches are warm and drift hits all alike. Under Wine the first
    start also starts the prefix's desktop process, which stays while the
    starts follow each other."""
    samples = {key: [] for key in programs}
    names = {}
    for key, command in programs.items():
        _, names[key] = map_once(timer, command, env, 0, terminate)
    for index in range(runs):
        progress(f"{label}: start-up run {index + 1} of {runs}")
        for key, command in programs.items():
            seconds, _ = map_once(timer, command, env, 0, terminate)
            samples[key].append(seconds)
    return samples, names


def measure_peak_rss(timer, programs, env, runs, work, label):
    samples = {key: [] for key in programs}
    report = os.path.join(work, "time.txt")
    for index in range(runs):
        progress(f"{label}: peak memory run {index + 1} of {runs}")
        for key, command in programs.items():
            map_once(timer, ["/usr/bin/time", "-v", "-o", report] + command, env, 500)
            with open(report) as text:
                match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read())
            if not match:
                raise FigureFailed("time -v gave no maximum resident set size")
            samples[key].append(int(match.group(1)) * KIB)
    return samples


# -------------------------------------------------------------- in-process


def text_bench(program, env, work, figures, sizes, repetitions, label, script="ascii"):
    """Runs one family of zq-bench-text in its own process: {(figure, units): {seconds, counters}}."""
    out = os.path.join(work, "text-bench.json")
    command = [program, f"--sizes={','.join(map(str, sizes))}", f"--repetitions={repetitions}",
               f"--work-dir={work}", f"--script={script}", f"--benchmark_filter=^({'|'.join(figures)})/",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    progress(f"{label}: {' '.join(figures)} at {', '.join(size_name(s) for s in sizes)}"
             + ("" if script == "ascii" else f", {script} text under {env.get('LC_ALL')}"))
    process = start(command, env, stdout=sys.stderr, stderr=sys.stderr)
    code = finish(process, timeout=900)
    if code != 0 or not os.path.exists(out):
        raise FigureFailed(f"zq-bench-text ended with status {code}")
    with open(out) as text:
        report = json.load(text)
    os.remove(out)
    results = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        parts = entry["run_name"].split("/")
        key = (parts[0] + "/" + parts[1], int(parts[2]))
        if entry.get("error_occurred"):
            raise FigureFailed(f"{key[0]} at {size_name(key[1])}: {entry.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        sample = results.setdefault(key, {"seconds": [], "extra_peak_bytes": [], "file_bytes": []})
        sample["seconds"].append(entry["real_time"] * scale)
        for counter in ("extra_peak_bytes", "file_bytes"):
            if counter in entry:
                sample[counter].append(entry[counter])
    for figure in figures:
        for units in sizes:
            if (figure, units) not in results:
                raise FigureFailed(f"zq-bench-text gave no {figure} at {size_name(units)}")
    return results


def win32_text_bench(wine, program, work, save_sizes, paste_sizes, repetitions):
    pid_file = os.path.join(work, "wine-pid")
    command = ["wine", program, f"--save-sizes={','.join(map(str, save_sizes))}",
               f"--paste-sizes={','.join(map(str, paste_sizes))}", f"--repetitions={repetitions}",
               f"--work-dir={windows_path(work)}", f"--unix-pid-file={windows_path(pid_file)}"]

    def note_pid():
        # Wine runs the program in this very process, after an exec or two.
        with open(pid_file, "w") as out:
            out.write(str(os.getpid()))

    progress(f"Windows: saves at {', '.join(size_name(s) for s in save_sizes)}; "
             f"pastes at {', '.join(size_name(s) for s in paste_sizes)}")
    process = start(command, wine.env, stdout=subprocess.PIPE, stderr=sys.stderr, text=True, preexec_fn=note_pid)
    results = {}
    errors = []
    for line in process.stdout:
        fields = dict(item.split("=", 1) for item in line.split() if "=" in item)
        if "figure" not in fields:
            continue
        key = (fields["figure"], int(fields["units"]))
        if "error" in fields:
            errors.append(f"{key[0]} at {size_name(key[1])}: {fields['error']}")
            continue
        sample = results.setdefault(key, {"seconds": [], "extra_peak_bytes": [], "file_bytes": []})
        sample["seconds"].append(float(fields["seconds"]))
        for counter in ("extra_peak_bytes", "file_bytes"):
            if counter in fields:
                sample[counter].append(float(fields[counter]))
    code = finish(process, timeout=60)
    if errors:
        raise FigureFailed("; ".join(errors))
    if code != 0:
        raise FigureFailed(f"zq-bench-text-win32 ended with status {code}")
    return results


def windows_path(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def durable_copies(work, units, repetitions, env, label):
    """dd of the saved file into the same folder, synced before it ends: the
    disk's time for a save that is on the disk when reported done. dd's own
    clock runs from its start of copying to the end of its fsync."""
    source = os.path.join(work, f"saved-{units}.zq")
    target = os.path.join(work, "dd-copy")
    if not os.path.exists(source):
        raise FigureFailed(f"no saved file of {size_name(units)} to copy")
    progress(f"{label}: durable dd of {size_name(units)}")
    samples = []
    for _ in range(repetitions):
        if os.path.exists(target):
            os.remove(target)
        code, _, err = run(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync"], env, timeout=300)
        match = re.search(r"copied, ([0-9.e+-]+) s", err)
        if code != 0 or not match:
            raise FigureFailed("dd failed: " + err.strip())
        if os.path.getsize(target) != os.path.getsize(source):
            raise FigureFailed("dd copied a file of another size")
        samples.append(float(match.group(1)))
    os.remove(target)
    return samples


# ------------------------------------------------------------------ table


def size_name(units):
    if units >= MIB and units % MIB == 0:
        return f"{units // MIB} MiB"
    if units >= KIB and units % KIB == 0:
        return f"{units // KIB} KiB"
    return f"{units} B"


def show_time(seconds):
    ms = seconds * 1000
    return f"{ms:.2f} ms" if ms < 10 else f"{ms:.0f} ms" if ms >= 1000 else f"{ms:.1f} ms"


def show_bytes(count):
    return f"{count / MIB:.1f} MiB"


class Table:
    def __init__(self, judge):
        self.judge = judge
        self.rows = []
        self.missed = []

    def add(self, figure, ours, reference, ratio=None, target=None, limits=None, show=show_time):
        """limits: (low, high) the ratio must lie within; None only reports."""
        if ratio is None and ours is not None and reference:
            ratio = ours / reference
        cells = [figure, show(ours), show(reference), f"{ratio:.3f}", target or "report"]
        if limits is None:
            met = "-"
        elif not self.judge:
            met = "not judged"
        elif limits[0] <= ratio <= limits[1]:
            met = "yes"
        else:
            met = "NO"
            self.missed.append(figure)
        self.rows.append(cells + [met])

    def not_measured(self, figure, reason, target=None):
        met = "-"
        if target and self.judge:
            met = "NO"
            self.missed.append(figure)
        self.rows.append([figure, f"not measured ({reason})", "", "", target or "report", met])

    def render(self):
        head = ["figure", "ours", "reference", "ratio", "target", "met?"]
        widths = [max(len(row[i]) for row in self.rows + [head]) for i in range(len(head))]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        out += [line(row) for row in self.rows]
        return "\n".join(out)


def median(values):
    return statistics.median(values)


# ------------------------------------------------------------------- main


class Plan:
    """Sizes and counts: the full run's, or tiny ones for --quick."""

    def __init__(self, args):
        quick = args.quick
        self.quick = quick
        # Starts are short and the machines noisy: more of them.
        self.runs = 2 if quick else 31          # starts of each program
        self.rss_runs = 1 if quick else 9
        self.reps = 2 if quick else 9           # repetitions of each in-process figure
        self.rounds = 1 if quick else 5         # the Linux saves' repetitions come in rounds
        self.big = 64 * KIB if quick else 64 * MIB
        self.bigger = 4 * self.big              # the cost must grow in step
        self.small = [4 * KIB, 16 * KIB] if quick else [4 * KIB, 1 * MIB]
        # (--script, the locale it is saved under, its code page, the row's name)
        self.scripts = [("cyrillic", "ru_RU.UTF-8", "CP1251", "Russian"),
                        ("japanese", "ja_JP.UTF-8", "CP932", "Japanese")]
        # Under Wine the EDIT control takes about 3 s per MiB to take a text,
        # so the full sizes would take most of an hour; see README.
        self.wine_save = 64 * KIB if quick else int(args.wine_save_mib * MIB)
        self.wine_paste = 16 * KIB if quick else int(args.wine_paste_mib * MIB)


def save_rows(table, system, results, read_name, judged, bigger=None, time_limit=1.5, memory_limit=1.0,
              growth_limit=1.2):
    """results: {units: (ours, read floor, dd seconds)}. The judged save
    within time_limit x the reference and its extra peak memory within
    memory_limit x the file's size; the bigger save within growth_limit x
    the judged save's time scaled up to its size."""
    def reference(units):
        _, floor, dd = results[units]
        return median(floor["seconds"]) + median(dd)

    def ours(units):
        return median(results[units][0]["seconds"])

    for units in sorted(results, key=lambda u: (u != judged, u != bigger, u)):
        table.add(f"{system}: save of {size_name(units)} (ref: {read_name} + durable dd)", ours(units),
                  reference(units), target=f"<= {time_limit:g} x reference" if units == judged else None,
                  limits=(0, time_limit) if units == judged else None)
        if units == judged:
            extra, size = median(results[units][0]["extra_peak_bytes"]), median(results[units][0]["file_bytes"])
            figure = f"{system}: extra peak memory of the {size_name(units)} save"
            target = f"<= {memory_limit:g} x file size"
            if extra < 0:
                table.not_measured(figure, "the peak resident size cannot be reset here", target)
            else:
                table.add(f"{figure} (ref: file size)", extra, size, target=target, limits=(0, memory_limit),
                          show=show_bytes)
        if units == bigger and judged in results:
            # The ratio of the two sizes' ratios to their references was too
            # noisy on a shared machine: the save's own times are compared.
            scale = bigger / judged
            table.add(f"{system}: save of {size_name(bigger)} (ref: {scale:g} x the {size_name(judged)} save)",
                      ours(bigger), scale * ours(judged), target=f"<= {growth_limit:g} x reference",
                      limits=(0, growth_limit))


# The Linux save reads the text box a block at a time through Qt's public
# API, which costs about twice toPlainText.
LINUX_SAVE_LIMIT = 2.5
# A save in another script's code page, against iconv's conversion of the
# same text and against the ASCII save of the same size; its extra memory.
SCRIPT_SAVE_LIMIT = 1.5
SCRIPT_MEMORY_LIMIT = 0.05
LINUX_START_LIMIT = 1.05


def linux_figures(plan, table, samples, env, work, build, program):
    timer = os.path.join(build, "zq-bench-map-timer")
    text_program = os.path.join(build, "zq-bench-text")
    failures = []

    try:
        minimal = os.path.join(build, "zq-bench-minimal-qt")
        # The second minimal program shows the program's three faces: what
        # the faces alone cost a start.
        programs = {"ours": [program], "minimal": [minimal], "minimal with the faces": [minimal, "--faces"]}
        start_up, names = measure_start_up(timer, programs, env, plan.runs, "Linux")
        progress(f"Linux: first windows mapped: {names}")
        rss_programs = {key: programs[key] for key in ("ours", "minimal")}
        rss = measure_peak_rss(timer, rss_programs, env, plan.rss_runs, work, "Linux")
        samples["linux start-up"], samples["linux peak rss"] = start_up, rss
        table.add("Linux: start to the main window mapped (Xvfb)", median(start_up["ours"]),
                  median(start_up["minimal"]), target=f"<= {LINUX_START_LIMIT:g} x minimal Qt",
                  limits=(0, LINUX_START_LIMIT))
        table.add("Linux: start, against the minimal showing the program's faces", median(start_up["ours"]),
                  median(start_up["minimal with the faces"]))
        table.add("Linux: peak memory (RSS) with the window shown", median(rss["ours"]), median(rss["minimal"]),
                  target="<= 1.15 x minimal Qt", limits=(0, 1.15), show=show_bytes)
    except FigureFailed as error:
        failures.append(f"Linux start-up: {error}")
        table.not_measured("Linux: start-up and peak memory", str(error), f"<= {LINUX_START_LIMIT:g} x minimal Qt")

    # Each group in a process of its own: the largest texts take gigabytes.
    # The repetitions come in rounds of ours, the floor and dd in turn, each
    # round over both groups, so a slow spell of the machine falls on all
    # three alike and on both sizes whose ratios are compared. The first of
    # each in a round is a warm-up and not counted: a process's first 256 MiB
    # toPlainText took twice as long as the ones after it. A save's time
    # varies more from one process to the next than within one, so the
    # rounds are many and short.
    saves = {}
    blocks = {}
    script_envs = {}
    script_saves = {script: ({"seconds": [], "extra_peak_bytes": [], "file_bytes": []}, [], [])
                    for script, *_ in plan.scripts}
    try:
        locpath = make_locales(work, [locale for _, locale, _, _ in plan.scripts])
        script_envs = {script: dict(env, LOCPATH=locpath, LANG=locale, LC_ALL=locale)
                       for script, locale, _, _ in plan.scripts}
    except FigureFailed as error:
        failures.append(f"Linux locales: {error}")
    script_failure = None
    try:
        for _ in range(plan.rounds):
            reps = -(-plan.reps // plan.rounds) + 1
            for sizes in (plan.small + [plan.big], [plan.bigger]):
                ours = text_bench(text_program, env, work, ["save/ours"], sizes, reps, "Linux")
                floor = text_bench(text_program, env, work, ["save/textbox", "save/blocks"], sizes, reps, "Linux")
                for units in sizes:
                    copies = durable_copies(work, units, reps, env, "Linux")
                    if units not in saves:
                        saves[units] = ({"seconds": [], "extra_peak_bytes": [], "file_bytes": []}, {"seconds": []}, [])
                    pooled_ours, pooled_floor, pooled_copies = saves[units]
                    for counter, values in ours[("save/ours", units)].items():
                        pooled_ours[counter] += values[1:]
                    pooled_floor["seconds"] += floor[("save/textbox", units)]["seconds"][1:]
                    blocks.setdefault(units, []).extend(floor[("save/blocks", units)]["seconds"][1:])
                    pooled_copies += copies[1:]
            # The same size in the other scripts, each under its locale, in
            # the same round: iconv's time and dd's of the file just saved.
            for script, *_ in plan.scripts:
                if script_failure or script not in script_envs:
                    continue
                try:
                    ours = text_bench(text_program, script_envs[script], work, ["save/ours"], [plan.big], reps,
                                      "Linux", script)
                    converted = text_bench(text_program, script_envs[script], work, ["save/iconv"], [plan.big],
                                           reps, "Linux", script)
                    copies = durable_copies(work, plan.big, reps, env, "Linux")
                except FigureFailed as error:
                    script_failure = f"{script}: {error}"
                    continue
                pooled_ours, pooled_iconv, pooled_copies = script_saves[script]
                for counter, values in ours[("save/ours", plan.big)].items():
                    pooled_ours[counter] += values[1:]
                pooled_iconv += converted[("save/iconv", plan.big)]["seconds"][1:]
                pooled_copies += copies[1:]
    except FigureFailed as error:
        failures.append(f"Linux saves: {error}")
        table.not_measured("Linux: saves", str(error), f"<= {LINUX_SAVE_LIMIT:g} x reference")
    if script_failure:
        failures.append(f"Linux saves in other scripts: {script_failure}")
    samples["linux saves"] = {size_name(u): {"ours": s[0], "toPlainText": s[1]["seconds"], "dd": s[2],
                                             "blocks alone": blocks.get(u, [])}
                              for u, s in saves.items()}
    if saves:
        save_rows(table, "Linux", saves, "toPlainText", plan.big, plan.bigger, time_limit=LINUX_SAVE_LIMIT,
                  memory_limit=0.05, growth_limit=1.2)
    if plan.big in saves and blocks.get(plan.big):
        # The least a save through the public API can take: the blocks'
        # texts and the durable write, with no conversion and no copy.
        ours_big, floor_big, copies_big = saves[plan.big]
        walk = median(blocks[plan.big]) + median(copies_big)
        table.add(f"Linux: the {size_name(plan.big)} box's blocks read alone + durable dd "
                  "(ref: toPlainText + durable dd)", walk, median(floor_big["seconds"]) + median(copies_big))
        table.add(f"Linux: save of {size_name(plan.big)} (ref: its blocks read alone + durable dd)",
                  median(ours_big["seconds"]), walk)
    samples["linux saves in other scripts"] = {
        script: {"ours": script_saves[script][0], "iconv": script_saves[script][1], "dd": script_saves[script][2]}
        for script, *_ in plan.scripts}
    for script, locale, code_page, name in plan.scripts:
        ours, converted, copies = script_saves[script]
        figure = f"Linux: save of {size_name(plan.big)} of {name} text under {locale}, {code_page}"
        target = f"<= {SCRIPT_SAVE_LIMIT:g} x reference"
        if not ours["seconds"] or not converted or not copies:
            table.not_measured(figure, script_failure or "the locales could not be made", target)
            continue
        table.add(f"{figure} (ref: iconv + durable dd)", median(ours["seconds"]), median(converted) + median(copies),
                  target=target, limits=(0, SCRIPT_SAVE_LIMIT))
        if plan.big in saves:
            table.add(f"Linux: the {name} save (ref: the ASCII save of {size_name(plan.big)})",
                      median(ours["seconds"]), median(saves[plan.big][0]["seconds"]), target=target,
                      limits=(0, SCRIPT_SAVE_LIMIT))
        extra, size = median(ours["extra_peak_bytes"]), median(ours["file_bytes"])
        memory_figure = f"Linux: extra peak memory of the {name} save"
        memory_target = f"<= {SCRIPT_MEMORY_LIMIT:g} x file size"
        if extra < 0:
            table.not_measured(memory_figure, "the peak resident size cannot be reset here", memory_target)
        else:
            table.add(f"{memory_figure} (ref: file size)", extra, size, target=memory_target,
                      limits=(0, SCRIPT_MEMORY_LIMIT), show=show_bytes)

    try:
        ours = text_bench(text_program, env, work, ["paste/ours"], [plan.big], plan.reps, "Linux")
        floor = text_bench(text_program, env, work, ["paste/textbox"], [plan.big], plan.reps, "Linux")
        pasted = ours[("paste/ours", plan.big)]["seconds"]
        set_text = floor[("paste/textbox", plan.big)]["seconds"]
        samples["linux paste"] = {"ours": pasted, "setPlainText": set_text}
        table.add(f"Linux: paste of {size_name(plan.big)} until the window answers (ref: setPlainText)",
                  median(pasted), median(set_text), target="<= 1.1 x reference", limits=(0, 1.1))
    except FigureFailed as error:
        failures.append(f"Linux paste: {error}")
        table.not_measured(f"Linux: paste of {size_name(plan.big)}", str(error), "<= 1.1 x reference")
    return failures


def windows_figures(plan, table, samples, env, work, timer, build, program):
    """Raises FigureFailed on the first figure that cannot be taken; the
    caller makes every row left "not measured"."""
    progress("Windows: preparing a Wine prefix")
    wine = Wine(work, env)
    try:
        # The reference carries the program's manifest, as a minimal program
        # with the same themed common controls; without it, the controls are
        # user32's own and the common controls library is never loaded.
        programs = {"ours": ["wine", program],
                    "minimal": ["wine", os.path.join(build, "zq-bench-minimal-win32-manifest.exe")],
                    "without manifest": ["wine", os.path.join(build, "zq-bench-minimal-win32.exe")]}
        start_up, names = measure_start_up(timer, programs, wine.env, plan.runs, "Windows", terminate=True)
        progress(f"Windows: first windows mapped: {names}")
        samples["windows start-up"] = start_up
        table.add("Windows (Wine): start to the main window mapped (ref: minimal with the manifest)",
                  median(start_up["ours"]), median(start_up["minimal"]), target="<= 1.15 x minimal Win32",
                  limits=(0, 1.15))
        table.add("Windows (Wine): start, against the minimal without a manifest", median(start_up["ours"]),
                  median(start_up["without manifest"]))

        sizes = plan.small + [plan.wine_save]
        results = win32_text_bench(wine, os.path.join(build, "zq-bench-text-win32.exe"), work, sizes,
                                   [plan.wine_paste], plan.reps)
        saves = {units: (results[("save/ours", units)], results[("save/textbox", units)],
                         durable_copies(work, units, plan.reps, env, "Windows"))
                 for units in sizes}
        samples["windows saves"] = {size_name(u): {"ours": s[0], "GetWindowTextW": s[1]["seconds"], "dd": s[2]}
                                    for u, s in saves.items()}
        save_rows(table, "Windows", saves, "GetWindowTextW", plan.wine_save)

        pasted = results[("paste/ours", plan.wine_paste)]["seconds"]
        set_text = results[("paste/textbox", plan.wine_paste)]["seconds"]
        samples["windows paste"] = {"ours": pasted, "WM_SETTEXT": set_text}
        table.add(f"Windows: paste of {size_name(plan.wine_paste)} until the window answers (ref: WM_SETTEXT)",
                  median(pasted), median(set_text), target="<= 1.1 x reference", limits=(0, 1.1))
    finally:
        wine.close()


def windows_not_measured(table, reason):
    for figure, target in [("Windows (Wine): start to the main window mapped", "<= 1.15 x minimal Win32"),
                           ("Windows: save", "<= 1.5 x reference"),
                           ("Windows: extra peak memory of the save", "<= 1 x file size"),
                           ("Windows: paste", "<= 1.1 x reference")]:
        if not any(row[0].startswith(figure.split(" of ")[0]) for row in table.rows):
            table.not_measured(figure, reason, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="tiny sizes, 1-2 runs, targets not judged")
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--linux-program", required=True)
    parser.add_argument("--windows-build")
    parser.add_argument("--windows-program")
    parser.add_argument("--windows-missing", help="why the Windows figures cannot be taken")
    parser.add_argument("--no-windows", action="store_true", help="leave out the Windows figures")
    parser.add_argument("--wine-save-mib", type=float, default=16, help="size of the judged Windows save")
    parser.add_argument("--wine-paste-mib", type=float, default=2, help="size of the Windows paste")
    parser.add_argument("--results", help="write every sample here as JSON")
    args = parser.parse_args()
    plan = Plan(args)

    build = os.path.realpath(args.linux_build)
    work = tempfile.mkdtemp(prefix="bench-run-", dir=build)
    mount, fstype = filesystem_of(work)
    if fstype in ("tmpfs", "ramfs"):
        progress(f"warning: {work} is on {fstype}: fsync costs nothing there")
    progress(f"working in {work} ({fstype} at {mount})")

    table = Table(judge=not plan.quick)
    samples = {}
    failures = []
    display = None

    def sigterm(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, sigterm)
    try:
        display = Display(work)
        env = clean_environment(work, display)
        failures += linux_figures(plan, table, samples, env, work, build, os.path.realpath(args.linux_program))
        reason = "--no-windows" if args.no_windows else args.windows_missing
        if not reason:
            try:
                windows_figures(plan, table, samples, env, work, os.path.join(build, "zq-bench-map-timer"),
                                os.path.realpath(args.windows_build), os.path.realpath(args.windows_program))
            except FigureFailed as error:
                reason = str(error)
        if reason:
            progress(f"Windows: not measured: {reason}")
            windows_not_measured(table, reason)
    except FigureFailed as error:
        failures.append(str(error))
    except KeyboardInterrupt:
        failures.append("interrupted")
    finally:
        for process in list(running):
            stop(process)
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)

    print(f"ZQ File Creator benchmark, {'quick run (targets not judged)' if plan.quick else 'full run'}: "
          f"{datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}, {platform.node()}, "
          f"{platform.machine()}, nproc {len(os.sched_getaffinity(0))}, {cpu_model()}; "
          f"medians of {plan.runs} starts, {plan.rss_runs} peak memory runs, {plan.reps} repetitions otherwise")
    print()
    print(table.render())
    if args.results:
        with open(args.results, "w") as out:
            json.dump(samples, out, indent=1)
    for failure in failures:
        print(f"failed: {failure}", file=sys.stderr)
    progress("done")
    if failures:
        return 2
    if table.missed:
        print(f"\nmissed: {'; '.join(table.missed)}", file=sys.stderr)
        return 1
    return 0


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
