#!/usr/bin/env python3
"""Stand-in for yt-dlp in the route tests: steers the server through exact
progress sequences and failure modes without any network. The scenario is
the URL path; query parameters tune it. It honours the output template, the
progress template and the after_move print exactly as yt-dlp would."""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

# The programs a real yt-dlp looks up on its PATH (FFmpeg, the JavaScript
# runtimes); STANDIN_FOUND, when set, names a file that gets where each is.
LOOKED_UP = ("ffmpeg", "deno", "node", "bun", "qjs")


def arg_after(args, flag):
    return args[args.index(flag) + 1] if flag in args else None


def main():
    args = sys.argv[1:]
    if "--load-info-json" in args:
        # Kept information names the link it was read from.
        with open(arg_after(args, "--load-info-json")) as info:
            url = json.load(info)["webpage_url"]
    else:
        url = args[args.index("--") + 1]
    parsed = urllib.parse.urlparse(url)
    scenario = parsed.path.strip("/")
    query = dict(urllib.parse.parse_qsl(parsed.query))
    title = query.get("title", "Clip")
    with open(os.environ.get("STANDIN_LOG", os.devnull), "a") as log:
        log.write(json.dumps(args) + "\n")
    if os.environ.get("STANDIN_FOUND"):
        with open(os.environ["STANDIN_FOUND"], "w") as found:
            json.dump({name: shutil.which(name) for name in LOOKED_UP}, found)

    if "--flat-playlist" in args:
        if scenario != "playlist":
            print(json.dumps({"_type": "video", "title": title}), flush=True)
            return 0
        entries = [{"_type": "url", "url": f"http://standin.test/audio?title=Entry{i}", "title": f"Entry {i}",
                    "duration": 60 + i} for i in range(int(query.get("count", "3")))]
        print(json.dumps({"_type": "playlist", "title": title, "entries": entries}), flush=True)
        return 0

    if "-O" in args:  # information only (preview, or the lookup when queued)
        if scenario == "fail":
            print("ERROR: [generic] Unable to download webpage: HTTP Error 404", file=sys.stderr)
            return 1
        time.sleep(float(query.get("lookup", "0")))
        template = arg_after(args, "-O")
        marker = template.split("%(")[0]
        info = {"title": title}
        if "thumb" in query:
            info["thumbnail"] = query["thumb"]
        if "--write-info-json" in args:
            stem = arg_after(args, "-o")[len("infojson:"):].replace("%%", "%")
            os.makedirs(os.path.dirname(stem), exist_ok=True)
            kept_info = {"webpage_url": url, "title": title}
            if "--cookies" in args or "--cookies-from-browser" in args:
                # Where the real yt-dlp puts the cookies it sent.
                secret = "SID=standin-secret"
                kept_info.update(cookies=secret, formats=[
                    {"format_id": "1", "cookies": secret, "http_headers": {"Cookie": secret, "Accept": "*/*"}}])
            with open(stem + ".info.json", "w") as kept:
                json.dump(kept_info, kept)
        print(marker + json.dumps(info), flush=True)
        return 0

    if scenario == "fail":
        print("WARNING: something odd", file=sys.stderr)
        print("ERROR: [generic] first failure", file=sys.stderr)
        print("ERROR: [generic] Unable to download webpage: <HTTP Error 404> & more", file=sys.stderr)
        return 1

    progress_marker = arg_after(args, "--progress-template")
    progress_marker = progress_marker[len("download:"):].replace("%(progress)j", "")
    after_move = next(args[i + 1] for i, a in enumerate(args[:-1])
                      if a == "--print" and args[i + 1].startswith("after_move:"))
    item_marker = after_move[len("after_move:"):].split("%(")[0]

    def report(**fields):
        print(progress_marker + json.dumps(fields), flush=True)

    output = arg_after(args, "-o")
    audio = "-x" in args
    # yt-dlp's own file-name sanitising differs from the server's.
    rendered = title.replace("/", "\u29f8").replace(":", "\uff1a").replace("?", "\uff1f")
    path = output.replace("%%", "%").replace("%(title)s", rendered)
    path = path.replace("%(ext)s", "mp3" if audio else query.get("ext", "mkv"))

    if scenario == "partial":
        # A download that is still running when it is cancelled: a partial
        # file held open, a child of its own, and both process ids written
        # to $STANDIN_PIDS once they are there.
        report(status="downloading", downloaded_bytes=10, total_bytes=100, speed=1024, eta=30)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        partial = open(path + ".part", "w")
        partial.write("partial")
        partial.flush()
        child = subprocess.Popen(["sleep", "300"])
        pids = os.environ["STANDIN_PIDS"]
        with open(pids + ".tmp", "w") as f:
            f.write(f"{os.getpid()} {child.pid}\n")
        os.replace(pids + ".tmp", pids)
        time.sleep(300)
        return 1
    if scenario == "sequence":
        hold = float(query.get("hold", "0.8"))
        time.sleep(hold)  # the reset state is seen first
        report(status="downloading", downloaded_bytes=1, total_bytes=400, speed=None, eta=None,
               _speed_str=" Unknown B/s", _eta_str="Unknown", _percent_str="  0.2%")
        time.sleep(hold)
        report(status="downloading", downloaded_bytes=500, total_bytes_estimate=1000,
               speed=1.4 * 1048576, eta=125, _percent_str=" 50.0%")
        time.sleep(hold)
        report(status="downloading", speed=2048, eta=59, _percent_str="inf%")
        time.sleep(hold)
        report(status="finished", downloaded_bytes=1000, total_bytes=1000, _percent_str="100.0%")
        time.sleep(hold)
        report(status="downloading", downloaded_bytes=1, total_bytes=3, speed=0,
               _speed_str="  0.00B/s ", eta=0, _percent_str="33.3%")
        time.sleep(hold)
    elif scenario == "burst":
        # Far more reports than a page needs to see.
        for done in range(1, 201):
            report(status="downloading", downloaded_bytes=done, total_bytes=200, speed=1024, eta=1)
        report(status="finished", downloaded_bytes=200, total_bytes=200)
    elif scenario == "halt":
        # Reports a moment apart, then a pause: the last is the one to see.
        report(status="downloading", downloaded_bytes=10, total_bytes=100, speed=1024, eta=9)
        time.sleep(0.1)
        report(status="downloading", downloaded_bytes=30, total_bytes=100, speed=1024, eta=7)
        time.sleep(0.1)
        report(status="downloading", downloaded_bytes=60, total_bytes=100, speed=1024, eta=4)
        time.sleep(float(query.get("seconds", "3")))
        report(status="finished", downloaded_bytes=100, total_bytes=100)
    elif scenario == "slow":
        report(status="downloading", downloaded_bytes=10, total_bytes=100, speed=1024, eta=3)
        time.sleep(float(query.get("seconds", "2")))
    else:
        report(status="downloading", downloaded_bytes=50, total_bytes=100, speed=1024, eta=1)
        report(status="finished", downloaded_bytes=100, total_bytes=100)

    if scenario == "noitem":
        return 1
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(query.get("content", "media"))
    print(item_marker + json.dumps({"title": json.loads(query["json_title"]) if "json_title" in query else title,
                                    "filepath": path}), flush=True)
    # exit=N: a failure after the file was written.
    return int(query.get("exit", "0"))


sys.exit(main())
