#!/usr/bin/env python3
"""Which of our patches' lines the test suite ran.

   coverage-report.py ROOT OUT_FILE GCDA_DIR...

Every line of the patched trees (build-deps/patched) is traced to the patch
that wrote it: each package's touched files are rebuilt from Debian's source
in a scratch git repository, one commit per patch in the series' order, and
git blame names each line's patch. gcov's counts of every object built from
those trees (the libraries of the coverage flavour and the tests' shims,
which compile the same files) are summed per line. For each patch, each
function it wrote lines into gets one line: how many of those lines gcov
counts as code, how many ran, and those that did not, with their text.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
from collections import defaultdict


def processor_lacks(patch):
    """The feature a patch's kernels need (a "# processor: FEATURE" row of its
    mutants table) if this processor lacks it, else None: the suite cannot run
    those kernels here, so their lines are listed but not counted."""
    table = patch[:-len(".patch")] + ".mutants"
    if not os.path.exists(table):
        return None
    with open(table) as f:
        needs = [l.split(":", 1)[1].strip() for l in f if l.startswith("# processor:")]
    if not needs:
        return None
    with open("/proc/cpuinfo") as f:
        flags = set(f.read().split())
    return next((n for n in needs if n not in flags), None)


def patch_list(root, package):
    series = os.path.join(root, "deps", "patches", package, "series")
    with open(series) as f:
        names = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    return [os.path.join(root, "deps", "patches", package, n) for n in names]


def touched_files(patch):
    files = []
    with open(patch) as f:
        for line in f:
            if line.startswith("+++ "):
                path = line[4:].split("\t")[0].strip()
                files.append(path.split("/", 1)[1])
    return files


def blame(root, package):
    """{path in the tree: [patch name or None, one per line of the patched file]}"""
    patches = patch_list(root, package)
    files = sorted({f for p in patches for f in touched_files(p)})
    src = os.path.join(root, "build-deps", "src", package)
    tree = os.path.join(root, "build-deps", "patched", package)
    origin = {}
    with tempfile.TemporaryDirectory() as scratch:
        git = ["git", "-C", scratch, "-c", "user.name=kmp", "-c", "user.email=kmp@localhost",
               "-c", "commit.gpgsign=false"]
        subprocess.run(git + ["init", "-q"], check=True)
        for f in files:
            # A file that a patch adds is not in Debian's tree: the patch
            # creates it in the scratch tree, and blame gives it every line.
            if not os.path.exists(os.path.join(src, f)):
                continue
            os.makedirs(os.path.dirname(os.path.join(scratch, f)), exist_ok=True)
            with open(os.path.join(src, f), "rb") as a, open(os.path.join(scratch, f), "wb") as b:
                b.write(a.read())
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "debian"], check=True)
        for p in patches:
            with open(p, "rb") as f:
                subprocess.run(["patch", "-d", scratch, "-p1", "--batch", "--forward", "--quiet",
                                "--no-backup-if-mismatch"], stdin=f, check=True)
            subprocess.run(git + ["add", "-A"], check=True)
            subprocess.run(git + ["commit", "-q", "--allow-empty", "-m", os.path.basename(p)], check=True)
        for f in files:
            with open(os.path.join(scratch, f), "rb") as a, open(os.path.join(tree, f), "rb") as b:
                if a.read() != b.read():
                    sys.exit(f"coverage-report: {tree}/{f} is not what the series makes; run deps/build.sh")
            out = subprocess.run(git + ["blame", "--line-porcelain", "--", f], check=True,
                                 capture_output=True, text=True).stdout
            lines = []
            for l in out.splitlines():
                if l.startswith("summary "):
                    name = l[len("summary "):]
                    lines.append(None if name == "debian" else name[:-len(".patch")])
            origin[os.path.realpath(os.path.join(tree, f))] = lines
    return origin


def gcov_json(gcda):
    gcda = os.path.abspath(gcda)
    out = subprocess.run(["gcov", "--json-format", "--stdout", "--branch-probabilities", "--object-directory", os.path.dirname(gcda), gcda],
                         capture_output=True, text=True, cwd=os.path.dirname(gcda))
    if out.returncode != 0:
        sys.exit(f"coverage-report: gcov failed on {gcda}: {out.stderr.strip()}")
    docs = []
    for l in out.stdout.splitlines():
        l = l.strip()
        if l.startswith("{"):
            docs.append(json.loads(l))
    return docs


def main():
    root, out_file, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    packages = ["opus", "opusfile"]
    origin = {}
    for p in packages:
        origin.update(blame(root, p))
    gcdas = [os.path.join(d, f) for top in dirs for d, _, fs in os.walk(top) for f in fs if f.endswith(".gcda")]
    counts = defaultdict(lambda: defaultdict(int))  # file -> line -> count
    branches = defaultdict(lambda: defaultdict(list))  # file -> line -> [count of each branch, per object]
    functions = defaultdict(dict)  # file -> name -> (start, end)
    jobs = int(os.environ.get("KMP_JOBS") or os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for docs in pool.map(gcov_json, gcdas):
            for doc in docs:
                cwd = doc.get("current_working_directory", "")
                for f in doc.get("files", []):
                    path = os.path.realpath(os.path.join(cwd, f["file"]))
                    if path not in origin:
                        continue
                    for line in f["lines"]:
                        counts[path][line["line_number"]] += line["count"]
                        taken = [b["count"] for b in line["branches"] if not b.get("throw")]
                        if taken:
                            branches[path][line["line_number"]].append(taken)
                    for fn in f["functions"]:
                        functions[path][fn["demangled_name"]] = (fn["start_line"], fn["end_line"])
    missing = [p for p in origin if p not in counts]
    if missing:
        sys.exit("coverage-report: no counts for " + ", ".join(missing) + "; did the suite run on the coverage build?")

    report = []
    unreached_total = excused_total = code_total = branch_total = branch_untaken = 0
    for package in packages:
        for patch in patch_list(root, package):
            name = os.path.basename(patch)[:-len(".patch")]
            lacking = processor_lacks(patch)
            report.append(f"{package}/{name}" + (f" (this processor has no {lacking}: its lines that did not run are "
                                                 f"listed, not counted)" if lacking else ""))
            per_function = defaultdict(list)  # (file, function) -> [(line, count or None)]
            for path, lines in origin.items():
                if not path.startswith(os.path.realpath(os.path.join(root, "build-deps", "patched", package)) + os.sep):
                    continue
                for number, who in enumerate(lines, 1):
                    if who != name:
                        continue
                    fn = next((n for n, (s, e) in functions[path].items() if s <= number <= e), None)
                    if fn is None:
                        continue
                    per_function[(path, fn)].append((number, counts[path].get(number)))
            for (path, fn), lines in sorted(per_function.items(), key=lambda kv: (kv[0][0], functions[kv[0][0]][kv[0][1]][0])):
                code = [(n, c) for n, c in lines if c is not None]
                ran = [n for n, c in code if c > 0]
                code_total += len(code)
                unreached = [n for n, c in code if c == 0]
                if lacking:
                    excused_total += len(unreached)
                else:
                    unreached_total += len(unreached)
                # A line's branches, as one object compiled them (the shims
                # and the libraries compile the same code alike), each
                # counted as taken if any object took it.
                arcs = {}
                for n, _ in code:
                    per_object = branches[path].get(n)
                    if per_object:
                        width = max(len(t) for t in per_object)
                        arcs[n] = [any(len(t) == width and t[k] > 0 for t in per_object) for k in range(width)]
                arcs_total = sum(len(a) for a in arcs.values())
                arcs_taken = sum(sum(a) for a in arcs.values())
                branch_total += arcs_total
                branch_untaken += arcs_total - arcs_taken
                rel = os.path.relpath(path, os.path.join(root, "build-deps", "patched"))
                line = f"  {fn:<34} {rel:<36} {len(ran):>3} of {len(code):>3} lines"
                if arcs_total:
                    line += f", {arcs_taken:>3} of {arcs_total:>3} branches"
                report.append(line + " ran")
                with open(path, errors="replace") as f:
                    text = f.read().splitlines()
                for n in unreached:
                    report.append(f"      not run: {os.path.basename(path)}:{n}: {text[n - 1].strip()}")
                for n, a in sorted(arcs.items()):
                    if n not in unreached and not all(a):
                        report.append(f"      {sum(a)} of {len(a)} branches: {os.path.basename(path)}:{n}: {text[n - 1].strip()}")
    report.append(f"patched lines of code: {code_total}, run by the suite: {code_total - unreached_total - excused_total}, "
                  f"not run: {unreached_total}"
                  + (f" (and {excused_total} of kernels this processor cannot run)" if excused_total else "")
                  + f"; their branches: {branch_total}, taken: {branch_total - branch_untaken}, "
                  f"never taken: {branch_untaken}")
    with open(out_file, "w") as f:
        f.write("\n".join(report) + "\n")
    print("\n".join(report))
    # Every patched line must run; a branch outcome that none takes is
    # listed above, and docs/testing.md says why each is out of reach.
    if unreached_total:
        sys.exit(f"coverage-report: {unreached_total} patched lines are not run by the suite")


if __name__ == "__main__":
    main()
