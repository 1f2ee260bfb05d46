#!/usr/bin/env python3
"""Stand-in for FFmpeg in the route tests: "re-encodes" by copying, and fails
on an input that says it is corrupt, the way FFmpeg reports a bad file."""
import shutil
import sys

args = sys.argv[1:]
source, target = args[args.index("-i") + 1], args[-1]
with open(source) as f:
    if "corrupt" in f.read():
        print(f"{source}: Invalid data found when processing input", file=sys.stderr)
        sys.exit(1)
shutil.copyfile(source, target)
