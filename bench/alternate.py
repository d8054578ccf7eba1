#!/usr/bin/env python3
"""Times shell commands against each other, alternating them.

    alternate.py RUNS PLAN RESULT

PLAN has one command a line: label, role (vext or peer), command and an
optional check command, separated by tabs. Each command runs once as a
warm-up, then its check runs; then RUNS rounds run every command once in
turn, so that a drift of the machine (other load, writeback, frequency)
spreads over all of them alike.

A command whose warm-up or check fails is left out of the timing; for a
vext command that ends the whole run with status 1, so that a broken
build can never post a time. RESULT gets one line a command:
label, status (ok, failed or mismatch), then the median, the fastest and
the slowest wall time in seconds.
"""

import statistics
import subprocess
import sys
import time


def run(command):
    """Wall seconds of one `bash -c command`, and its status and stderr."""
    start = time.perf_counter()
    done = subprocess.run(["bash", "-c", command], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done.returncode, done.stderr.decode(errors="replace")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: alternate.py RUNS PLAN RESULT")
    runs, plan_path, result_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    commands = []
    with open(plan_path) as plan:
        for line in plan:
            fields = line.rstrip("\n").split("\t")
            if fields and fields[0]:
                check = fields[3] if len(fields) > 3 else ""
                commands.append((fields[0], fields[1] == "vext", fields[2], check))

    status = {}
    for label, essential, command, check in commands:
        _, code, errors = run(command)
        verdict = "ok"
        if code != 0:
            verdict = "failed"
            print(f"  {label}: exit status {code}: {errors.strip()[-300:]}", file=sys.stderr)
        elif check:
            _, code, errors = run(check)
            if code != 0:
                verdict = "mismatch"
                print(f"  {label}: result differs from the reference: {errors.strip()[-300:]}",
                      file=sys.stderr)
        if verdict != "ok" and essential:
            sys.exit(f"{label} did not produce the expected result; no time is reported")
        status[label] = verdict

    times = {label: [] for label, _, _, _ in commands}
    for round_number in range(runs):
        for label, _, command, _ in commands:
            if status[label] != "ok":
                continue
            seconds, code, errors = run(command)
            if code != 0:
                sys.exit(f"{label} failed in a timed run: {errors.strip()[-300:]}")
            times[label].append(seconds)
        print(f"  round {round_number + 1}/{runs} done", file=sys.stderr)

    with open(result_path, "w") as result:
        for label, _, _, _ in commands:
            t = times[label]
            if t:
                result.write(f"{label}\tok\t{statistics.median(t):.4f}\t{min(t):.4f}\t{max(t):.4f}\n")
            else:
                result.write(f"{label}\t{status[label]}\t\t\t\n")


if __name__ == "__main__":
    main()
