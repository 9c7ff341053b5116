#!/usr/bin/env python3
"""host-sim and console-sim as an integrator leaves them running at a show
computer: watch in a real terminal (tmux) that is resized, stopped and
continued, with a port held by another program and several consoles; held
ports and failed local downloads as processes see them; the JSON documents
and the log as Python reads them; console-sim's chosen levels read back.

Usage: show_computer_test.py CONSOLE_SIM HOST_SIM LIBPVHALCYN LIBPVDORVATINE

Binds the drivers' fixed ports: runs in a network namespace of its own
(tests/isolated.sh). The tests' time factor stretches every wait on slow legs.
"""
import datetime
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_helpers import SCALE, Background, ConsoleSim, Pane, run  # noqa: E402

CONSOLE_SIM, HOST_SIM, FULL, REDUCED = sys.argv[1:5]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(condition, what, seen=""):
    if not condition:
        failures.append(what)
        print("FAIL:", what, repr(seen)[:2000], flush=True)
    return condition


def sim(*arguments, env=None):
    console = ConsoleSim(CONSOLE_SIM, "--quiet-dmx", "--seconds", str(int(120 * SCALE)),
                         *arguments, env=env)
    check(console.wait_for(r" ready ports=") is not None, f"console-sim {arguments} ready",
          console.lines)
    return console


def host(*arguments, env=None, seconds=20):
    return run([HOST_SIM, *arguments], seconds=seconds, env=env)


def stty_flags(tty):
    result = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True, timeout=5)
    return result.stdout.split()


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def fits(lines, columns, rows):
    return len(lines) <= rows and all(len(line) <= columns for line in lines)


def test_watch_in_a_terminal():
    """Fault 1, 2, 3: the size it is given, a resize, Ctrl-Z and fg, a held port."""
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("0.0.0.0", 4100))  # port 3, held by this test
    console = sim("--consoles", "1", "--ports", "4")
    pane = Pane([HOST_SIM, FULL, "--detect-ms", "500", "watch"], 70, 18)
    try:
        lines = pane.wait_for(lambda l: any("BUSY" in line for line in l), 10)
        check(lines and lines[0].startswith("host-sim watch  127.0.0.2") and
              lines[-1].startswith("keys:") and fits(lines, 70, 18),
              "70x18: title on top, keys at the bottom, nothing wider or longer", lines)
        busy = [line for line in lines or [] if re.search(r"^\s+3\s+0 .*BUSY", line) or
                re.search(r"\s3\s+0\s+0\.0\s+never BUSY", line)]
        check(busy, "the held port 3 reads BUSY in the overview", lines)
        check(lines and any(line.startswith("BUSY UDP 4100 (port 3) held by python") and
                            f"(pid {os.getpid()})" in line for line in lines),
              "the reason stays on screen: who holds UDP 4100", lines)

        pane.resize(132, 50)
        lines = pane.wait_for(lambda l: len(l) == 50 and l[-1].startswith("keys: <- ->") and
                              " pt chans" in l[1] and l[1].count(" pt chans") == 3, 5)
        check(lines and lines[0].startswith("host-sim watch") and fits(lines, 132, 50),
              "132x50 after the resize: three overview columns, keys on the last row", lines)
        level_rows = [line for line in lines or [] if re.match(r"^ +\d+:( +\d+)+$", line)]
        check(len(level_rows) > 20 and all(len(row.split()) == 25 for row in level_rows[:-1]),
              "the levels fill the larger screen, 24 a row", level_rows)

        pane.resize(50, 12)
        lines = pane.wait_for(lambda l: "needs 60x16, the window is 50x12" in l[0], 5)
        check(lines and all(not line for line in lines[1:]), "below 60x16: one line says so",
              lines)
        pane.resize(70, 18)

        pane.keys("q")
        check(pane.wait_for(lambda l: pane.dead(), 5) is not None, "q quits")
    finally:
        pane.close()
        console.stop()
        held.close()


def test_ctrl_z_and_fg():
    """Fault 1: from a shell with job control, as a user runs it."""
    console = sim("--consoles", "1", "--ports", "2")
    pane = Pane(["bash", "--norc", "--noprofile", "--noediting", "-i"], 80, 24,
                env=dict(os.environ, PS1="$ "))
    try:
        pane.keys(f"exec 2>/dev/null; {HOST_SIM} {FULL} --detect-ms 500 watch", "Enter")
        check(pane.wait_for(lambda l: any(x.startswith("port 0: 512 channels") for x in l), 10),
              "watch runs from the shell", pane.screen())
        shell = pane.pid()
        found = subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True)
        pid = int(found.stdout.split()[0])
        pane.keys("C-z")
        end = time.monotonic() + 5 * SCALE
        while process_state(pid) != "T" and time.monotonic() < end:
            time.sleep(0.05)
        check(process_state(pid) == "T", "Ctrl-Z stops watch")
        flags = stty_flags(pane.tty())
        check("icanon" in flags and "echo" in flags, "stopped: the terminal as the shell had it",
              flags)
        pane.keys("fg", "Enter")
        end = time.monotonic() + 5 * SCALE
        while "-icanon" not in stty_flags(pane.tty()) and time.monotonic() < end:
            time.sleep(0.05)
        flags = stty_flags(pane.tty())
        check("-icanon" in flags and "-echo" in flags, "after fg: raw keys again", flags)
        pane.keys("n")
        lines = pane.wait_for(lambda l: any(x.startswith("port 1: 512 channels") for x in l), 5)
        check(lines is not None and lines[0].startswith("host-sim watch"),
              "a key after fg moves to port 1, on a whole screen", pane.screen())
        pane.keys("q")
        end = time.monotonic() + 5 * SCALE
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
            time.sleep(0.05)
        check(not os.path.exists(f"/proc/{pid}"), "q quits after fg")
    finally:
        pane.close()
        console.stop()


def test_consoles_view_midi_key_and_a_second_host():
    """Three console-sims, one bound with --address; `v` lists all three and
    marks the unbound; `m` and a second host-sim's midi reach the console."""
    consoles = [sim("--address", f"127.0.0.{n}", "--ports", "2", "--no-windows")
                for n in (2, 3, 4)]
    pane = Pane([HOST_SIM, FULL, "--detect-ms", "500", "--address", "127.0.0.3", "watch"], 80, 24)
    try:
        check(pane.wait_for(lambda l: "127.0.0.3 (console 1 of 1)" in l[0], 10) is not None,
              "watch binds only the console of --address", pane.screen())
        pane.keys("v")
        lines = pane.wait_for(lambda l: "3 heard, 1 bound" in l[0] and
                              sum(bool(re.match(r"^[ >] 127\.0\.0\.[234] ", x)) for x in l) == 3,
                              10)
        rows = {m.group(1): m.group(2) for m in
                (re.match(r"^[ >] (127\.0\.0\.\d)\s+(\S+)", line) for line in lines or []) if m}
        check(rows == {"127.0.0.2": "no", "127.0.0.3": "yes", "127.0.0.4": "no"},
              "the consoles view: all three heard, the unbound marked", lines)
        check(lines and fits(lines, 80, 24), "the consoles view fits 80x24", lines)

        pane.keys("m")
        check(consoles[1].wait_for(r"^midi 127\.0\.0\.3 size=13 data=90 3c 7f$", 5) is not None,
              "the m key sends a test note to the bound console", consoles[1].lines[-3:])

        # The ports are held by the watch: a second host-sim says so (exit
        # 6), and with --address still sends MIDI (one quoted argument).
        code, out, err = host("--detect-ms", "300", FULL, "midi", "90 3c 7f")
        check(code == 6 and re.search(r"UDP 4097-4112 are held by host-sim \(pid \d+\)", err),
              "a second host-sim names the held ports and their holder, exit 6", (code, err))
        code, out, err = host("--detect-ms", "300", "--address", "127.0.0.4", FULL, "midi",
                              "90 3c 7f")
        check(code == 0 and "binding 127.0.0.4 without a detection" in out and
              "result=13" in out, "midi with --address while the ports are held", (code, out, err))
        check(consoles[2].wait_for(r"^midi 127\.0\.0\.4 size=13 data=90 3c 7f$", 5) is not None,
              "the second host-sim's MIDI reaches its console", consoles[2].lines[-3:])
        code, out, err = host("--detect-ms", "300", FULL, "dump")
        check(code == 6, "dump with the ports held: exit 6", (code, err))
    finally:
        pane.close()
        for console in consoles:
            console.stop()


def test_plain_watch_json_and_log(folder):
    """Faults 5, 6, 8: --format and --channels in plain lines, --seconds 0 until
    stopped, the hint when a console stops; --json and --log read by Python."""
    console = sim("--consoles", "1", "--ports", "2", "--pattern", "still", "--level",
                  "0:1-4=255", "--level", "0:6=16")
    try:
        # Until stopped: three blocks (three seconds of its own clock), then
        # Ctrl-C ends it.
        watch = Background(HOST_SIM, FULL, "--detect-ms", "500", "--seconds", "0", "--format",
                           "hex", "--channels", "8", "watch")
        watch.wait_count(r"^watch 127\.0\.0\.2 t=", 3, 15)
        code = watch.stop(signal.SIGINT)
        out, err = "\n".join(watch.lines) + "\n", ""
        check(code == 0 and len(re.findall(r"^watch 127\.0\.0\.2 t=", out, re.M)) >= 3,
              "--seconds 0: watch runs until stopped", (code, out[-300:]))
        check(re.search(r"^levels port=0 first=1: ff ff ff ff 00 10 00 00$", out, re.M),
              "plain watch: 8 levels in hex", out[-600:])

        log = os.path.join(folder, "watch.log")
        env = dict(os.environ, TZ="XYZ-2")  # two hours east of UTC, no daylight saving
        before = datetime.datetime.now(datetime.timezone.utc)
        code, out, err = host(FULL, "--detect-ms", "500", "--seconds", "2.5", "--json",
                              "--log", log, "watch", env=env)
        after = datetime.datetime.now(datetime.timezone.utc)
        objects = [json.loads(line) for line in out.splitlines()]
        check(code == 0 and len(objects) >= 2 and
              objects[-1]["levels"]["values"][:6] == [255, 255, 255, 255, 0, 16] and
              objects[-1]["ports"][0]["state"] == "live" and
              objects[-1]["ports"][0]["channelCount"] == 512, "watch --json: JSON Lines",
              (code, out[-500:], err))
        with open(log) as f:
            logged = [json.loads(line) for line in f]
        stamps = [datetime.datetime.fromisoformat(o["time"]) for o in logged]
        check(len(logged) == len(objects) and
              all(s.utcoffset() == datetime.timedelta(hours=2) and before <= s <= after
                  for s in stamps), "the log: one object a second, local time with offset",
              [o["time"] for o in logged])

        text_log = os.path.join(folder, "plain.log")
        code, out, err = host(FULL, "--detect-ms", "500", "--seconds", "2.5", "--channels", "6",
                              "--log", text_log, "--changes", "watch", env=env)
        with open(text_log) as f:
            lines = f.read().splitlines()
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+02:00 "
        check(code == 0 and lines and all(re.match(stamp, line) for line in lines),
              "--log: every line starts with its time stamp", lines[:5])
        changed = [line for line in lines if " changed " in line]
        check(len(changed) == 1 and changed[0].endswith(
            "changed 127.0.0.2 port=0: 1=255 2=255 3=255 4=255 5=0 6=16"),
            "--changes: still levels are logged once", changed)

        # The console stops mid-watch: the hint says so and the levels view
        # keeps its place (a fixed status line).
        pane = Pane([HOST_SIM, FULL, "--detect-ms", "500", "watch"], 80, 24)
        try:
            lines = pane.wait_for(lambda l: any(x.startswith("port 0: 512 channels") for x in l),
                                  10)
            header = [i for i, x in enumerate(lines or []) if x.startswith("port 0: ")]
            console.stop()
            stopped = pane.wait_for(lambda l: any("nothing from 127.0.0.2" in x for x in l), 10)
            after_header = [i for i, x in enumerate(stopped or []) if x.startswith("port 0: ")]
            check(stopped and header == after_header and
                  not any("--detect-ms" in x for x in stopped) and
                  any(re.search(r"page 1/\d+;", x) for x in stopped),
                  "a console that stops: its own hint, the levels view in place",
                  (lines, stopped))
        finally:
            pane.close()
    finally:
        console.stop()


def test_scripts_read_json():
    """--json of info, consoles, dump, dump --all and stats; --level read back."""
    consoles = [sim("--address", "127.0.0.2", "--ports", "3", "--pattern", "still",
                    "--level", "1:1-24=255", "--level", "2:100=7"),
                sim("--address", "127.0.0.3", "--ports", "2", "--no-windows")]
    try:
        code, out, _ = host(FULL, "--json", "info")
        info = json.loads(out)
        check(code == 0 and info["ports"] == 16 and info["driverCaps"] == 809 and
              info["driverCapsBits"] == [0, 3, 5, 8, 9] and info["portStatistics"] is True,
              "info --json", out)
        code, out, _ = host(FULL, "--detect-ms", "500", "--json", "consoles")
        document = json.loads(out)
        listed = {c["address"]: c for c in document["consoles"]}
        check(code == 0 and set(listed) == {"127.0.0.2", "127.0.0.3"} and
              all(c["bound"] and c["portsLive"] >= 2 and c["rate"] > 0 for c in listed.values())
              and document["leftOut"] == [] and document["limit"] == 20,
              "consoles --json: both consoles, bound and live", out)
        check(sorted(c["link"] for c in listed.values()) == ["-", "open"],
              "the driver's console link leads to one console", out)
        code, out, _ = host(FULL, "--detect-ms", "500", "--json", "--port", "1", "--channels",
                            "30", "dump")
        dump = json.loads(out)
        check(code == 0 and dump["levels"]["values"] == [255] * 24 + [0] * 6 and
              dump["channelCounts"][:3] == [512, 512, 512] and
              dump["detected"] == ["127.0.0.2", "127.0.0.3"],
              "dump --json: --level 1:1-24=255 read back", out[:400])
        code, out, _ = host(FULL, "--detect-ms", "500", "--json", "--all", "dump")
        document = json.loads(out)
        first = next(c for c in document["consoles"] if c["address"] == "127.0.0.2")
        check(code == 0 and len(document["consoles"]) == 2 and len(first["ports"]) == 16 and
              first["ports"][2]["levels"][99] == 7 and first["ports"][2]["levels"][98] == 0,
              "dump --all --json: every port of both consoles", out[:300])
        code, out, _ = host(FULL, "--detect-ms", "500", "--json", "stats")
        stats = json.loads(out)
        states = [p["state"] for p in stats["ports"]]
        check(code == 0 and states[:3] == ["live"] * 3 and states[3:] == ["never"] * 13 and
              stats["ports"][0]["stored"] > 0, "stats --json", out[:300])
        code, out, _ = host(REDUCED, "--detect-ms", "500", "--json", "consoles")
        check(code == 0 and all(c["link"] == "none" for c in json.loads(out)["consoles"]),
              "pvdorvatine has no console link", out)
        code, out, err = host(FULL, "--json", "midi", "90")
        check(code == 1 and "no --json output" in err, "midi has no --json", err)
    finally:
        for console in consoles:
            console.stop()


def test_failed_local_downloads(folder):
    """Fault 7 and the missing work folder: counted, named, exit 5."""
    root = os.path.join(folder, "root")
    os.makedirs(os.path.join(root, "drive_c", "work"))
    env = dict(os.environ, PVHALCYN_ROOT=root)

    def folders(library, work):
        with open(os.path.join(root, "registry.reg"), "w", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                    "Dorvatine\\Dorvatine Halcyn\\Directories]\r\n"
                    f'"LibraryDir"="{library}"\r\n"WorkDir"="{work}"\r\n\r\n')

    console = sim("--address", "127.0.0.4", "--no-link", env=env)
    patch = os.path.join(ROOT, "examples", "patch", "demo.patch")
    try:
        folders("C:\\\\nowhere", "C:\\\\work")
        code, out, err = host(FULL, "--detect-ms", "500", "patch", patch, env=env)
        with open(os.path.join(root, "messagebox.log")) as f:
            boxes = [json.loads(line) for line in f]
        shown = re.search(r"^patch 127\.0\.0\.4 entries=8 route=local messages=(\d+)$", out, re.M)
        check(code == 5 and shown and int(shown.group(1)) == len(boxes) > 0 and
              f"the driver showed {len(boxes)} messages" in err,
              "a download whose library is missing: the messages counted, exit 5",
              (code, out, err[-300:]))
        library = os.path.join(ROOT, "examples", "library").replace("/", "\\\\")
        folders(library, "C:\\\\missing")
        code, out, err = host(FULL, "--detect-ms", "500", "patch", patch, env=env)
        check(code == 5 and "the work folder C:\\missing (WorkDir) does not exist" in err,
              "a missing work folder is named, exit 5", (code, out, err[-400:]))
    finally:
        console.stop()


def test_consoles_that_come_later_and_beyond_twenty():
    """--wait until a console appears; watch binds a console that starts
    later; beyond the driver's 20 the ones left out are named."""
    waiting = subprocess.Popen([HOST_SIM, FULL, "--detect-ms", "300", "--wait", "--seconds", "0",
                                "dump"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    time.sleep(1.5 * SCALE)
    first = sim("--address", "127.0.0.2", "--ports", "1", "--no-windows")
    later = None
    try:
        out, err = waiting.communicate(timeout=20 * SCALE)
        check(waiting.returncode == 0 and out.startswith("waiting for a console on UDP 4097-4112")
              and "connected 127.0.0.2" in out, "--wait: detects until a console appears",
              (waiting.returncode, out[:300], err))
        # watch runs until stopped; the second console starts once it shows
        # its first, and watch is stopped once it says it bound the second.
        watch = Background(HOST_SIM, FULL, "--detect-ms", "300", "--seconds", "0", "watch")
        watch.wait_for(r"^watch 127\.0\.0\.2 t=", 20)
        later = sim("--address", "127.0.0.7", "--ports", "1", "--no-windows")
        bound = watch.wait_for(r"^console 127\.0\.0\.7 heard, bound handle=1$", 20)
        code = watch.stop(signal.SIGINT)
        check(code == 0 and bound, "watch binds a console that starts later",
              watch.lines[-20:])
    finally:
        for console in (first, later):
            if console:
                console.stop()
    # Twenty consoles bound first; two more that start later and send faster,
    # so that the detections that follow hear them among the twenty.
    many = sim("--consoles", "20", "--ports", "1", "--fps", "10", "--no-windows")
    consoles = subprocess.Popen([HOST_SIM, FULL, "--detect-ms", "700", "--seconds", str(6 * SCALE), "--json",
                                 "consoles"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
    # Each console bound anew takes the driver's console link: the last of
    # the twenty (the highest address) is bound once its link comes.
    check(many.wait_for(r"^link 127\.0\.0\.21 connected$", 20) is not None,
          "the twenty consoles are bound", many.lines[-5:])
    more = sim("--address", "127.0.0.30,127.0.0.31", "--ports", "1", "--fps", "50",
               "--no-windows")
    try:
        out, err = consoles.communicate(timeout=40 * SCALE)
        document = json.loads(out) if consoles.returncode == 0 else {"consoles": [], "leftOut": []}
        bound = [c for c in document["consoles"] if c["bound"]]
        check(len(document["consoles"]) == 22 and len(bound) == 20 and
              document["leftOut"] == ["127.0.0.30", "127.0.0.31"] and document["detectionFull"],
              "22 consoles heard: 20 bound, the two left out named",
              (len(document["consoles"]), len(bound), document.get("leftOut"), err))
    finally:
        many.stop()
        more.stop()


def test_small_things():
    """Fault 9 and 10: --help fits 80 columns; a second console-sim names --no-windows."""
    for tool in (HOST_SIM, CONSOLE_SIM):
        code, out, _ = run([tool, "--help"])
        wide = [line for line in out.splitlines() if len(line) > 80]
        check(code == 0 and not wide, f"{os.path.basename(tool)} --help within 80 columns", wide)
    first = sim("--address", "127.0.0.2")
    try:
        second = ConsoleSim(CONSOLE_SIM, "--address", "127.0.0.5", "--quiet-dmx", "--seconds",
                            "2")
        line = second.wait_for(r"cannot play the window RTInterface", 5)
        check(line and "--no-windows" in line, "the second console-sim names --no-windows", line)
        second.stop()
    finally:
        first.stop()


test_watch_in_a_terminal()
test_ctrl_z_and_fg()
test_consoles_view_midi_key_and_a_second_host()
with tempfile.TemporaryDirectory() as scratch:
    test_plain_watch_json_and_log(scratch)
test_scripts_read_json()
with tempfile.TemporaryDirectory() as scratch:
    test_failed_local_downloads(scratch)
test_consoles_that_come_later_and_beyond_twenty()
test_small_things()
print("failures:", len(failures))
sys.exit(1 if failures else 0)
