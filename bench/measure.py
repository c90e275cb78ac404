#!/usr/bin/env python3
"""Runs every benchmark side by side and prints each against its floor.

Each measurement runs its subject and its floor as whole processes, in
turns (floor, subject, floor, subject, ...; the order rotates between
rounds), and reports the median wall time of each and their ratio. Peak
memory comes from /usr/bin/time -v. bench/run builds the programs and calls
this script; see bench/README.md for what each line means.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

CASES = 10_000
TOOL_RUNS = 200
FLOOD_BYTES = 200_000_000  # what flood_tool writes
SECTIONS = ("per-case", "tool-run", "golden", "capture", "flood", "diff",
            "memory")


class Command:
    """A process to time: its argument list, extra environment variables,
    and where its standard output goes (a file name, or None for
    /dev/null)."""

    def __init__(self, argv, env=None, stdout=None, expect_status=0):
        self.argv = [str(a) for a in argv]
        self.env = dict(os.environ, **(env or {}))
        self.stdout = stdout
        self.expect_status = expect_status

    def run(self, prefix=()):
        out = open(self.stdout, "wb") if self.stdout else subprocess.DEVNULL
        try:
            return subprocess.run(list(prefix) + self.argv, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE)
        finally:
            if self.stdout:
                out.close()

    def seconds(self):
        started = time.perf_counter()
        done = self.run()
        elapsed = time.perf_counter() - started
        if done.returncode != self.expect_status:
            sys.exit("bench: %s ended with status %d:\n%s" %
                     (" ".join(self.argv), done.returncode,
                      done.stderr.decode(errors="replace")[-2000:]))
        return elapsed

    def resources(self):
        """Peak resident memory in KiB and minor page faults, from
        /usr/bin/time -v: the process's own and those of the children it
        waited for."""
        done = self.run(prefix=("/usr/bin/time", "-v"))
        peak = re.findall(rb"Maximum resident set size \(kbytes\): (\d+)",
                          done.stderr)
        faults = re.findall(
            rb"Minor \(reclaiming a frame\) page faults: (\d+)", done.stderr)
        if done.returncode != self.expect_status or not peak or not faults:
            sys.exit("bench: /usr/bin/time -v %s failed:\n%s" %
                     (" ".join(self.argv),
                      done.stderr.decode(errors="replace")[-2000:]))
        return int(peak[-1]), int(faults[-1])

    def peak_kib(self):
        return self.resources()[0]

    def minor_faults(self):
        return self.resources()[1]


def interleaved_medians(commands, rounds):
    """The median wall time of each command, run in turns, `rounds` times;
    each round starts one command further on."""
    times = {name: [] for name in commands}
    names = list(commands)
    for command in commands.values():  # warm the caches once
        command.seconds()
    for r in range(rounds):
        for i in range(len(names)):
            name = names[(r + i) % len(names)]
            times[name].append(commands[name].seconds())
    return {name: statistics.median(values) for name, values in times.items()}


def time_text(seconds):
    if seconds >= 1:
        return "%.2f s" % seconds
    if seconds >= 1e-3:
        return "%.1f ms" % (seconds * 1e3)
    return "%.1f us" % (seconds * 1e6)


def verdict(ratio, limit, strict=False):
    if limit is None:
        return "reference"
    met = ratio < limit if strict else ratio <= limit
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-dir", required=True,
                        help="build folder of bench/")
    parser.add_argument("--suite", required=True,
                        help="golden_morl of the release build")
    parser.add_argument("--tool", required=True, help="the morl executable")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections to measure, of: " +
                        ", ".join(SECTIONS))
    args = parser.parse_args()
    only = set(args.only.split(","))
    unknown = only - set(SECTIONS)
    if unknown:
        parser.error("unknown sections: " + ", ".join(sorted(unknown)))

    bench = args.bench_dir
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []  # (measurement, subject, floor, ratio text, target, verdict)
    missed = 0

    def ratio_row(label, subject, floor, limit, target, strict=False):
        nonlocal missed
        ratio = subject / floor
        result = verdict(ratio, limit, strict)
        missed += result == "MISSED"
        rows.append((label, time_text(subject), time_text(floor),
                     "%.2fx" % ratio, target, result))

    def memory_row(label, command, limit_mib, rounds=3, target=None):
        nonlocal missed
        peak = statistics.median(
            command.peak_kib() for _ in range(rounds)) / 1024
        result = "met" if peak < limit_mib else "MISSED"
        missed += result == "MISSED"
        rows.append((label, "%.1f MiB" % peak, "", "",
                     target or "< %d MiB" % limit_mib, result))

    def faults_row(label, subject, floor, limit, target, rounds=3):
        """Minor page faults of `subject` against `floor`, medians of
        `rounds`: the count of pages first touched, which a loaded machine
        changes far less than it changes seconds."""
        nonlocal missed
        counts = {}
        for name, command in (("subject", subject), ("floor", floor)):
            counts[name] = statistics.median(
                command.minor_faults() for _ in range(rounds))
        ratio = counts["subject"] / counts["floor"]
        result = verdict(ratio, limit)
        missed += result == "MISSED"
        rows.append((label, "%d" % counts["subject"], "%d" % counts["floor"],
                     "%.2fx" % ratio, target, result))

    with tempfile.TemporaryDirectory(prefix="bench.") as scratch:
        def out(name):
            return os.path.join(scratch, name)

        unstable = {"RUNNER_UNSTABLE": "1"}
        runner_cases = Command(
            [os.path.join(bench, "runner_cases"), "-Z", "unstable-options",
             "--format", "junit"], env=unstable, stdout=out("runner.xml"))
        suite = Command([args.suite], stdout=out("golden.txt"))

        if "per-case" in only:
            subjects = {
                "floor": Command([os.path.join(bench, "thread_floor")]),
                "runner": runner_cases,
                "gtest": Command([os.path.join(bench, "gtest_cases"),
                                  "--gtest_output=xml:" + out("gtest.xml")],
                                 stdout=out("gtest.txt")),
            }
            per_case = interleaved_medians(subjects, args.rounds)
            per_case = {k: v / CASES for k, v in per_case.items()}
            ratio_row("per case: run control / thread per case",
                      per_case["runner"], per_case["floor"], 1.1, "<= 1.10x")
            ratio_row("per case: run control / GoogleTest XML",
                      per_case["runner"], per_case["gtest"], None, "")

        if "per-case" in only:
            # One worker: each case's cost without the scheduler overlapping
            # one case's start with another's end.
            serial = interleaved_medians({
                "floor": Command([os.path.join(bench, "thread_floor"), 1]),
                "runner": Command(
                    [os.path.join(bench, "runner_cases"), "-Z",
                     "unstable-options", "--format", "junit",
                     "--test-threads", "1"],
                    env=unstable, stdout=out("runner1.xml")),
            }, args.rounds)
            ratio_row("per case, 1 worker: run control / one thread at a time",
                      serial["runner"] / CASES, serial["floor"] / CASES, 1.1,
                      "<= 1.10x")

        if "tool-run" in only:
            tool_run = os.path.join(bench, "tool_run")
            per_run = interleaved_medians({
                "floor": Command([tool_run, "spawn", TOOL_RUNS, "/bin/true"]),
                "captured": Command([tool_run, "captured", TOOL_RUNS,
                                     "/bin/true"]),
            }, args.rounds)
            ratio_row("tool run: run_captured / posix_spawn+pipes",
                      per_run["captured"] / TOOL_RUNS,
                      per_run["floor"] / TOOL_RUNS, 1.1, "<= 1.10x")

        if "golden" in only:
            golden = interleaved_medians({
                "floor": Command(["bash", os.path.join(here, "golden_runs.sh"),
                                  args.tool]),
                "bare": Command([os.path.join(bench, "golden_floor"),
                                 args.tool]),
                "suite": suite,
            }, args.rounds)
            ratio_row("golden suite / the same runs in bash",
                      golden["suite"], golden["floor"], 1.0, "<= 1.00x")
            ratio_row("golden suite / the same runs, bare",
                      golden["suite"], golden["bare"], 1.1, "<= 1.10x")

        if "capture" in only:
            capture_write = os.path.join(bench, "capture_write")
            capture_case = Command([capture_write, "case"])
            capture = interleaved_medians({
                "floor": Command([capture_write, "plain"]),
                "once": Command([capture_write, "once"]),
                "case": capture_case,
            }, args.rounds)
            ratio_row("capture 100 MB / std::cout to /dev/null",
                      capture["case"], capture["floor"], None, "")
            ratio_row("capture 100 MB / std::cout into memory once",
                      capture["case"], capture["once"], 1.15, "<= 1.15x")
            memory_row("peak memory: capture 100 MB", capture_case, 128)

        if "flood" in only:
            # The suite's one case whose standard output is compared, with
            # a tool that writes 200 MB there instead: the case fails, and
            # its report shows the output as a byte list, cut after 1 MiB.
            flood_tool = os.path.join(bench, "flood_tool")
            flood_suite = Command(
                [args.suite, "--exact", "golden_list_empty"],
                env={"MORL_BINARY": flood_tool}, stdout=out("flood.txt"),
                expect_status=101)
            # The floor of keeping the output: the same bytes read from a
            # pipe into fresh memory once.
            stored_once = Command(
                ["sh", "-c", '"$0" | "$1" "$2"', flood_tool,
                 os.path.join(bench, "pipe_store"), FLOOD_BYTES])
            flood = interleaved_medians({
                "floor": Command(["sh", "-c", '"$0" | cat > /dev/null',
                                  flood_tool]),
                "once": stored_once,
                "suite": flood_suite,
            }, args.rounds)
            # Keeping the bytes costs what the stored-once floor costs over
            # `cat`, which keeps nothing; the suite may spend on top of that
            # what the stored-once line allows.
            ratio_row("200 MB tool output: suite / tool | cat",
                      flood["suite"], flood["floor"], 1.8, "<= 1.80x")
            ratio_row("200 MB tool output: suite / stored once",
                      flood["suite"], flood["once"], 1.3, "<= 1.30x")
            faults_row("minor faults: 200 MB suite / stored once",
                       flood_suite, stored_once, 1.3, "<= 1.30x")
            output_mib = FLOOD_BYTES / 2**20
            memory_row("peak memory: 200 MB tool output", flood_suite,
                       1.15 * output_mib,
                       target="< %.1f MiB, 1.15x" % (1.15 * output_mib))
            report_mb = os.path.getsize(out("flood.txt")) / 1e6
            rows.append(("report size: 200 MB tool output",
                         "%.1f MB" % report_mb, "", "", "", "reference"))

        if "diff" in only:
            # The difference after the report (GOLDEN_DIFF=1) against the
            # same failing run without it: for the 200 MB output against
            # the 14-byte golden file, and for a 100,000-line text with ten
            # lines changed against its golden file (text_tool).
            flood_tool = os.path.join(bench, "flood_tool")
            flood_runs = {}
            for name, diff in (("without", "0"), ("with", "1")):
                flood_runs[name] = Command(
                    [args.suite, "--exact", "golden_list_empty"],
                    env={"MORL_BINARY": flood_tool, "GOLDEN_DIFF": diff},
                    stdout=out("flood-diff-%s.txt" % diff), expect_status=101)
            flood = interleaved_medians(flood_runs, args.rounds)
            ratio_row("200 MB mismatch: GOLDEN_DIFF=1 / without",
                      flood["with"], flood["without"], 1.1, "<= 1.10x")

            text_tool = os.path.join(bench, "text_tool")
            golden_dir = os.path.join(bench, "diff-project", "tests",
                                      "golden", "morl")
            os.makedirs(golden_dir, exist_ok=True)
            with open(os.path.join(golden_dir, "list_empty.stdout"),
                      "wb") as golden_file:
                subprocess.run([text_tool, "golden"], stdout=golden_file,
                               check=True)
            with open(os.path.join(golden_dir, "list_empty.exitcode"),
                      "w") as code_file:
                code_file.write("0\n")
            text_runs = {}
            for name, diff in (("without", "0"), ("with", "1")):
                text_runs[name] = Command(
                    [os.path.join(bench, "diff_suite"), "--exact",
                     "golden_list_empty"],
                    env={"MORL_BINARY": text_tool, "GOLDEN_DIFF": diff},
                    stdout=out("text-diff-%s.txt" % diff), expect_status=101)
            text = interleaved_medians(text_runs, args.rounds)
            ratio_row("100,000 lines, 10 changed: GOLDEN_DIFF=1 / without",
                      text["with"], text["without"], 1.2, "<= 1.20x")

        if "memory" in only:
            memory_row("peak memory: golden suite", suite, 8)
            memory_row("peak memory: %d cases, JUnit" % CASES, runner_cases,
                       12)

    widths = [max(len(row[i]) for row in rows) for i in range(6)]
    header = ("measurement", "subject", "floor", "ratio", "target", "")
    widths = [max(w, len(h)) for w, h in zip(widths, header)]
    for row in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths))
              .rstrip())
    print("\nmedians of %d rounds; %d of %d targets missed" %
          (args.rounds, missed,
           sum(1 for row in rows if row[5] in ("met", "MISSED"))))


if __name__ == "__main__":
    main()
