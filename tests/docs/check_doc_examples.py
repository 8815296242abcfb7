#!/usr/bin/env python3
"""Runs every example of the guide (docs/*.md) through the host program and compares outputs.

An example is a fenced block "```script" (lines for `quillomat-host script`), optionally
preceded by "```file NAME" blocks, and followed by a "```output" block. Each example runs on
a fresh base folder; @DIR@ in scripts and files is that folder, @FILES@ the folder holding
the example's files. In an expected output "..." stands for any text within one line.
Usage: check_doc_examples.py HOST WORK DOC...
"""
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^```([a-z-]*)(?: (\S+))?\n(.*?)^```\n", re.M | re.S)


def examples(text):
    files, script = [], None
    for m in FENCE.finditer(text):
        kind, arg, body = m.group(1), m.group(2), m.group(3)
        line = text.count("\n", 0, m.start()) + 1
        if kind == "file":
            files.append((arg, body))
        elif kind == "script":
            script = (body, line)
        elif kind == "output":
            if script is None:
                raise SystemExit(f"line {line}: an output block without a script block before it")
            yield files, script[0], script[1], body
            files, script = [], None


def first_difference(expected, actual):
    """Line by line, "..." matching any text within its line: the first expected line that
    the output does not match, or None when all match."""
    want, got = expected.split("\n"), actual.split("\n")
    for n, e in enumerate(want):
        pattern = "".join(".*" if part == "..." else re.escape(part) for part in re.split(r"(\.\.\.)", e))
        if n >= len(got) or re.fullmatch(pattern, got[n]) is None:
            return f"output line {n + 1} does not match {e!r}"
    if len(got) > len(want):
        return f"output line {len(want) + 1} is one too many"
    return None


def main():
    host, work, docs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures, count = 0, 0
    env = dict(os.environ, QUILLOMAT_LOG_LEVEL="error", TZ="UTC")
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for n, (files, script, line, expected) in enumerate(examples(text)):
            count += 1
            where = os.path.join(work, f"{os.path.basename(doc)}-{n}")
            shutil.rmtree(where, ignore_errors=True)
            base, folder = os.path.join(where, "base"), os.path.join(where, "files")
            os.makedirs(base)
            os.makedirs(folder)
            fill = lambda s: s.replace("@DIR@", base).replace("@FILES@", folder)
            for name, body in files:
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(fill(body))
            run = subprocess.run([host, "script", base], input=fill(script).encode(), capture_output=True, env=env)
            actual = run.stdout.decode("utf-8", "replace")
            difference = first_difference(fill(expected), actual)
            if difference:
                failures += 1
                print(f"{doc}:{line}: {difference}\n--- expected\n{expected}--- actual\n{actual}"
                      f"--- stderr\n{run.stderr.decode('utf-8', 'replace')}")
    print(f"{count} examples, {failures} failed")
    if count == 0:
        print("no examples found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
