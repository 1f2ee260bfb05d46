#!/usr/bin/python3
"""A stand-in for FFmpeg beside orvane: orvane's own MP4 run follows a
script, every other call (yt-dlp's merge) goes to the real FFmpeg.

The real FFmpeg's timing is not ours to choose, and it cannot be made to
write a broken file or to lose an input's duration; this script can, for
the tests that need exactly that. Next to itself it reads:
  ffmpeg-script.json  {"copy": MODE, "reencode": MODE}, each MODE one of
                      "real" (run the real FFmpeg), "broken" (write a file
                      that is no MP4 and end with 0), "fail" (end with 1),
                      or a list of stderr lines to play, each held HOLD
                      seconds, after which the real FFmpeg runs silently
  ffmpeg-calls.log    one JSON argument list per call, appended
"""

import json
import os
import sys
import time

HOLD = 0.8  # well past the progress stream's 0.3 s period, also on a loaded machine
REAL_FFMPEG = "/usr/bin/ffmpeg"

here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, "ffmpeg-calls.log"), "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\n")

# orvane's runs read its intermediate first and write the MP4 last.
ours = len(args) > 3 and args[:2] == ["-y", "-i"] and args[-1].endswith(".mp4")
if not ours:
    os.execv(REAL_FFMPEG, [REAL_FFMPEG, *args])

with open(os.path.join(here, "ffmpeg-script.json"), encoding="utf-8") as f:
    script = json.load(f)
mode = script["copy" if "copy" in args else "reencode"]
if mode == "real":
    os.execv(REAL_FFMPEG, [REAL_FFMPEG, *args])
if mode == "broken":
    with open(args[-1], "wb") as f:
        f.write(b"this is not an MP4 file\n")
    sys.exit(0)
if mode == "fail":
    print("Simulated failure", file=sys.stderr)
    sys.exit(1)
for line in mode:
    # FFmpeg redraws its status line with carriage returns.
    sys.stderr.write(line + ("\r" if line.startswith(("frame=", "size=")) else "\n"))
    sys.stderr.flush()
    time.sleep(HOLD)
os.execv(REAL_FFMPEG, [REAL_FFMPEG, "-nostdin", "-loglevel", "quiet", *args])
