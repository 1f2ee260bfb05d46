#!/usr/bin/python3
"""A stand-in for yt-dlp that plays a fixed series of progress reports.

The real yt-dlp never reports a percentage such as "nan%", and its timing is
not ours to choose; this script is, for the one test that needs exact
progress sequences. It follows the templates orvane passes, the way yt-dlp
fills them: --progress-template "download:...%(progress)j..." for every report
and --print "after_move:...%(.{keys})j..." once the file is in place.

The reset record and each report are held for HOLD seconds so that a
stream sampling every 0.3 s sees every state.
"""

import json
import os
import re
import sys
import time

HOLD = 0.8
TITLE = "Scripted Song"
MiB = 1048576

# Two files, as for a video fetched as separate picture and sound: an
# unreadable percentage, exact and estimated totals, and two "finished".
REPORTS = [
    {"status": "downloading", "downloaded_bytes": 10, "_percent_str": "  nan%",
     "speed": None, "_speed_str": " Unknown B/s ", "eta": None, "_eta_str": "Unknown"},
    {"status": "downloading", "downloaded_bytes": 250, "total_bytes": 1000,
     "speed": 1.5 * MiB, "eta": 125, "_percent_str": " 25.0%"},
    {"status": "downloading", "downloaded_bytes": 300, "_percent_str": "1e999%",
     "speed": 1.5 * MiB, "eta": 120},
    {"status": "finished", "downloaded_bytes": 1000, "total_bytes": 1000,
     "_percent_str": "100.0%"},
    {"status": "downloading", "downloaded_bytes": 500, "total_bytes_estimate": 2000,
     "speed": 2048, "eta": 0, "_percent_str": " 25.0%"},
    {"status": "finished", "downloaded_bytes": 2000, "total_bytes": 2000,
     "_percent_str": "100.0%"},
]


def option(args, name):
    values = [args[i + 1] for i, a in enumerate(args[:-1]) if a == name]
    return values


def fill(template, field, value):
    return re.sub(r"%\(" + re.escape(field) + r"\)j", lambda _: json.dumps(value), template)


def main(args):
    if "--" not in args:
        return 2
    url = args[args.index("--") + 1]
    progress = next((t[len("download:"):] for t in option(args, "--progress-template")
                     if t.startswith("download:")), None)
    after_move = next((t[len("after_move:"):] for t in option(args, "--print")
                       if t.startswith("after_move:")), None)
    out_template = (option(args, "-o") or option(args, "--output") or ["%(title)s.%(ext)s"])[-1]
    if progress is None or after_move is None:
        print(f"ERROR: the stand-in only downloads ({url})", file=sys.stderr)
        return 1

    time.sleep(HOLD)  # the values of the reset first, as while yt-dlp starts up
    for report in REPORTS:
        print(fill(progress, "progress", report), flush=True)
        time.sleep(HOLD)

    ext = "mp3" if "-x" in args or "--extract-audio" in args else "mkv"
    path = out_template.replace("%(title)s", TITLE).replace("%(ext)s", ext)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"ID3 stand-in audio\n")
    info = {"title": TITLE, "filepath": os.path.abspath(path), "ext": ext}

    def pick(match):
        keys = [k.strip() for k in match.group(1).split(",")]
        return json.dumps({k: info[k] for k in keys if k in info})

    print(re.sub(r"%\(\.\{([^}]*)\}\)j", pick, after_move), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
