#!/usr/bin/env python3
"""The mutants of our speed patches, for ci/patches.sh.

Each speed patch has a table beside it, deps/patches/PACKAGE/NNNN-NAME.mutants:
one mutant a row, tab-separated, the first row naming the columns:

  name        the mutant's name (lower case, digits and dashes)
  file        the file of the package's tree it changes
  patched     the exact text of the patched tree, found there exactly once
  mutant      the text that replaces it
  equivalent  "-", or why no input the kernel can see tells the mutant
              from the patch

In the two texts \\n stands for a new line, \\t for a tab and \\\\ for a
backslash; a row starting with # is a comment.

  mutants.py trees MUTANTS TREE OUT
      makes, for each mutant, OUT/NNNN-NAME: the patched TREE with the one
      file changed (hard links to every other file; a tree already made for
      the same patched tree and row is kept), and prints one line for each,
      tab-separated: the folder's name and the equivalence column.
  mutants.py verdict JSON LOG STATUS
      reads a comparison program's run on one mutant (gtest's JSON report, its
      output and its exit status) and prints, tab-separated, "caught", the
      comparison that failed first and the difference it reported (or the
      sanitizer's report that ended it); or "survived"; or "crashed" and what
      the output says.
"""

import json
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

COLUMNS = ["name", "file", "patched", "mutant", "equivalent"]


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "\\": "\\"}.get(m.group(1), m.group(0)), text)


def read_table(path):
    rows = []
    lines = Path(path).read_text().splitlines()
    if not lines or lines[0].split("\t") != COLUMNS:
        sys.exit(f"{path}: the first row must name the columns: {' '.join(COLUMNS)}")
    for number, line in enumerate(lines[1:], start=2):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != len(COLUMNS):
            sys.exit(f"{path}:{number}: {len(fields)} columns, not {len(COLUMNS)}")
        row = dict(zip(COLUMNS, fields))
        if not re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)*", row["name"]):
            sys.exit(f"{path}:{number}: the name '{row['name']}' is not lower case, digits and dashes")
        if any(r["name"] == row["name"] for r in rows):
            sys.exit(f"{path}:{number}: a second mutant named {row['name']}")
        if not row["equivalent"]:
            sys.exit(f"{path}:{number}: the equivalence column is empty (- for a mutant that must be caught)")
        row["line"] = line
        rows.append(row)
    if not rows:
        sys.exit(f"{path}: no mutants")
    return rows


def trees(table, tree, out):
    tree, out = Path(tree), Path(out)
    number = Path(table).name.split("-")[0]
    # What the patched tree is made of: the recipe's record of its patches.
    if not (tree / ".kmp-patches").is_file():
        sys.exit(f"{table}: {tree} is not a tree that deps/build.sh patched")
    made_of = (tree / ".kmp-patches").read_text()
    out.mkdir(parents=True, exist_ok=True)
    for row in read_table(table):
        name = f"{number}-{row['name']}"
        source = tree / row["file"]
        if not source.is_file():
            sys.exit(f"{table}: {row['name']}: {row['file']} is not a file of {tree}")
        text, patched, mutant = source.read_text(), unescape(row["patched"]), unescape(row["mutant"])
        found = text.count(patched)
        if found != 1:
            sys.exit(f"{table}: {row['name']}: the patched text is found {found} times in {row['file']}, not once")
        copy = out / name
        stamp = made_of + row["line"] + "\n"
        if (copy / ".kmp-mutant").is_file() and (copy / ".kmp-mutant").read_text() == stamp:
            print(f"{name}\t{row['equivalent']}")
            continue
        if copy.exists():
            shutil.rmtree(copy)
        # Links where the two folders share a file system, else a copy.
        if subprocess.run(["cp", "-al", str(tree), str(copy)], stderr=subprocess.DEVNULL).returncode != 0:
            shutil.rmtree(copy, ignore_errors=True)
            subprocess.run(["cp", "-a", str(tree), str(copy)], check=True)
        # A file of its own, not the link to the patched tree's.
        (copy / row["file"]).unlink()
        (copy / row["file"]).write_text(text.replace(patched, mutant))
        (copy / ".kmp-mutant").write_text(stamp)
        print(f"{name}\t{row['equivalent']}")


# What gtest writes around the message of a failed assertion.
BOILERPLATE = re.compile(r"^(Expected equality of these values:|Value of: .*|Expected: (true|false)|  .*)$")


def difference(failure):
    lines = failure.splitlines()[1:]  # the first is the file and line
    said = []
    for line in lines:
        actual = re.match(r"^  Actual: (?:true|false) \((.*)\)$", line)
        if actual:
            said.append(actual.group(1))
        elif line and not BOILERPLATE.match(line):
            said.append(line)
    return "; ".join(said) or " ".join(line.strip() for line in lines)


def verdict(report, log, status):
    status = int(status)
    output = Path(log).read_text(errors="replace") if Path(log).is_file() else ""
    running = re.findall(r"^\[ RUN      \] (.*)$", output, re.M)
    # A sanitizer's report ends the program in the comparison that made it:
    # a read or write past a buffer, say.
    asan = re.search(r"AddressSanitizer: ([\w-]+)", output)
    ubsan = re.search(r"runtime error: (.*)$", output, re.M)
    if (asan or ubsan) and running:
        access = re.search(r"^(READ|WRITE) of size \d+", output, re.M)
        said = f"AddressSanitizer: {asan.group(1)}{', ' + access.group(0) if access else ''}" if asan \
            else f"UBSan: {ubsan.group(1)}"
        print(f"caught\t{running[-1]}\t{said}")
        return
    if status > 128 or not Path(report).is_file():
        how = f"killed by SIG{signal.Signals(status - 128).name}" if status > 128 else f"exit status {status}"
        print(f"crashed\t{how}{' in ' + running[-1] if running else ''}")
        return
    suites = json.loads(Path(report).read_text()).get("testsuites", [])
    if not any(suite.get("testsuite") for suite in suites):
        print("crashed\tno comparison ran")
        return
    for suite in suites:
        for test in suite.get("testsuite", []):
            failures = test.get("failures", [])
            if failures:
                print(f"caught\t{suite['name']}.{test['name']}\t{difference(failures[0]['failure'])}")
                return
    if status != 0:
        print(f"crashed\texit status {status} with no failed comparison")
        return
    print("survived")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "trees":
        trees(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "verdict":
        verdict(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
