#!/usr/bin/env python3
"""The installer under 32-bit Wine, in the i686 leg's fresh prefix, in two
parts around the leg's test host (which loads the installed DLLs):

  first:  silent runs refused without a driver folder; a silent install with
          Location set: the drivers in that folder identical to the built ones,
          the tools' folder holding exactly the ZIP's other files, LibraryDir,
          WorkDir and the work folder made, the Apps & features entry with
          version and size, the version resources of the installed images,
          and the firewall commands in the installer's log. The leg then
          changes LibraryDir and WorkDir by hand, as its test host wants them.
  second: a silent install refused while a running program holds a driver
          (nothing changed), a second install keeping the hand-changed values,
          a silent uninstall removing exactly what was installed (the venue's
          values, a table in the work folder and the drivers' logs stay), and
          an install with Location absent and /D=, without the firewall rule,
          and its uninstall.

Usage: installer_leg_test.py first|second BUILD WINE64 RUNNER...
BUILD is build/win32 (installer and ZIP packed); WINEPREFIX is set; RUNNER
starts a 32-bit program. Every wait is stretched by the tests' time factor
(tests/support/time_scale.py).
"""
import glob
import os
import re
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_version import project_version, version_faults  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from time_scale import SCALE  # noqa: E402
DIRS = "HKLM\\SOFTWARE\\Dorvatine\\Dorvatine Halcyn\\Directories"
HOST = "HKLM\\SOFTWARE\\Ostrevan\\Signalhub"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PvDrivers"
TOOLS = "C:\\Program Files (x86)\\PvDrivers"
LIBRARY = TOOLS + "\\examples\\library"
WORK = "C:\\ProgramData\\PvDrivers\\Work"
DRIVERS = "C:\\host\\drivers"       # Location in the first install
OTHER = "C:\\other\\drivers"        # /D= with Location absent
DLLS = ("PvHalcyn.dll", "pvdorvatine.dll")
RULE_ADD = ("advfirewall firewall add rule", 'name="PvDrivers: DMX from consoles (UDP 4097-4112)"',
            "dir=in", "action=allow", "protocol=UDP", "localport=4097-4112",
            "remoteip=localsubnet")
failures = []


def check(condition, step, seen=""):
    if not condition:
        failures.append(step)
        print(f"FAIL installer: {step}; seen: {seen!r}"[:3000], flush=True)
    else:
        print(f"PASS installer: {step}", flush=True)
    return condition


def run(command, seconds=120):
    result = subprocess.run(["timeout", "-k", "5", str(seconds * SCALE), *command],
                            capture_output=True, text=True, errors="replace",
                            timeout=seconds * SCALE + 15)
    return result.returncode, result.stdout.replace("\r", "")


def host_path(windows):
    """The Linux path of a path on drive C: of the prefix."""
    assert windows[:3].upper() == "C:\\"
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *windows[3:].split("\\"))


def z_path(linux):
    return "Z:" + os.path.abspath(linux).replace("/", "\\")


def reg(*arguments):
    return run([WINE64, "reg", *arguments, "/reg:32"], 60)


def reg_value(key, name):
    """The value's data as reg prints it, or None when it is missing."""
    code, out = reg("query", key, "/v", name)
    for line in out.splitlines() if code == 0 else []:
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    return None


def reg_set(key, name, value):
    reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def setup_log():
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "Temp",
                                   "PvDrivers-setup.log"))
    return read(found[0]).decode("utf-8", "replace").replace("\r", "") if found else ""


class Run:
    """One run of the installer or uninstaller: its exit code and its part of the log."""

    def __init__(self, program, *arguments, wait_for_log=False):
        start = len(setup_log())
        self.code, _ = run([*RUNNER, z_path(program) if program.startswith("/") else program,
                            *arguments], 300)
        deadline = time.monotonic() + 180 * SCALE
        # The uninstaller copies itself to the temporary folder and returns at
        # once; the copy's end is its last log line.
        while wait_for_log and time.monotonic() < deadline and \
                not re.search(r"^(done|stopped: .*)$", setup_log()[start:], re.M):
            time.sleep(0.5)
        self.log = setup_log()[start:]

    def commands(self, *words):
        return [line for line in self.log.splitlines()
                if line.startswith("run: ") and all(w in line for w in words)]


def install(*arguments):
    return Run(INSTALLER, "/S", *arguments)


def uninstall():
    return Run(f"{TOOLS}\\uninstall.exe", "/S", wait_for_log=True)


def shipped_files():
    """What the ZIP holds besides the drivers: the tools' folder's files."""
    with zipfile.ZipFile(ZIP) as archive:
        members = [m for m in archive.namelist() if not m.endswith("/")]
        shipped = {m.split("/", 1)[1]: archive.read(m) for m in members}
    return {name: data for name, data in shipped.items() if name not in DLLS}


def files_under(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


def check_drivers_in(folder):
    for dll in DLLS:
        path = host_path(f"{folder}\\{dll}")
        check(os.path.exists(path) and read(path) == read(BUILT[dll]),
              f"{dll} in {folder} is the built (stripped) image")


def first():
    reg("delete", HOST, "/f")
    refused = install()
    check(refused.code == 2 and "stopped: Location is not set" in refused.log and
          not os.path.exists(host_path(TOOLS)) and reg_value(UNINSTALL, "DisplayName") is None,
          "without Location or /D=, a silent install stops with exit 2 and changes nothing",
          (refused.code, refused.log))

    reg_set(HOST, "Location", DRIVERS)
    os.makedirs(host_path(DRIVERS), exist_ok=True)
    done = install()
    check(done.code == 0 and done.log.rstrip().endswith("done"), "silent install exit 0",
          (done.code, done.log))
    check_drivers_in(DRIVERS)
    shipped = shipped_files()
    installed = files_under(host_path(TOOLS))
    check(sorted(installed) == sorted(list(shipped) + ["uninstall.exe"]),
          "the tools' folder holds the ZIP's files besides the drivers, and the uninstaller",
          sorted(set(installed) ^ set(shipped)))
    check(all(read(installed[n]) == data for n, data in shipped.items() if n in installed),
          "each file in the tools' folder is the ZIP's")
    check(reg_value(DIRS, "LibraryDir") == LIBRARY and reg_value(DIRS, "WorkDir") == WORK,
          "LibraryDir (the example library) and WorkDir created",
          (reg_value(DIRS, "LibraryDir"), reg_value(DIRS, "WorkDir")))
    check(os.path.isdir(host_path(WORK)) and not os.listdir(host_path(WORK)),
          "the work folder is made, empty")
    check(reg_value(HOST, "Location") == DRIVERS, "Location kept")

    size_kb = int(reg_value(UNINSTALL, "EstimatedSize") or "0", 16)
    total_kb = (sum(os.path.getsize(p) for n, p in installed.items() if n != "uninstall.exe") +
                sum(len(read(BUILT[dll])) for dll in DLLS)) / 1024
    check(reg_value(UNINSTALL, "DisplayVersion") == VERSION and abs(size_kb - total_kb) < 64,
          f"Apps & features entry: version {VERSION}, size {size_kb} KB of {total_kb:.0f} KB",
          (reg_value(UNINSTALL, "DisplayVersion"), size_kb))
    check(reg_value(UNINSTALL, "QuietUninstallString") == f'"{TOOLS}\\uninstall.exe" /S',
          "quiet uninstall command registered", reg_value(UNINSTALL, "QuietUninstallString"))

    # The installed images' resources, and the tools' --version text.
    texts = set()
    for tool in ("host-sim.exe", "console-sim.exe"):
        code, out = run([*RUNNER, installed[tool], "--version"], 60)
        texts.add(out.strip().split(" ", 1)[-1])
        check(code == 0 and out.startswith(tool[:-4] + " "), f"installed {tool} --version", out)
    check(len(texts) == 1, "both tools print the same version text", texts)
    images = [(dll, read(host_path(f"{DRIVERS}\\{dll}"))) for dll in DLLS] + \
             [(t, read(installed[t])) for t in ("host-sim.exe", "console-sim.exe")] + \
             [(os.path.basename(INSTALLER), read(INSTALLER))]
    text = next(iter(texts)) if len(texts) == 1 else None
    for name, data in images:
        faults = version_faults(name, data, VERSION, text)
        check(not faults, f"version resource of the installed {name}: {VERSION}", faults)

    # Wine's netsh applies no rule: the log shows what was run. The driver
    # folder holds no program, so one rule is for any program, one for host-sim.
    adds = done.commands(*RULE_ADD)
    check(len(adds) == 2 and sum("program=" not in a for a in adds) == 1 and
          any(f'program="{TOOLS}\\host-sim.exe"' in a for a in adds) and
          "exit code 0" in done.log, "firewall rules added: any program, and host-sim", adds)


def second():
    # The values as the leg's steps left them, all set by hand (the tools'
    # test sets its own): none is the installer's any more.
    by_hand = {name: reg_value(DIRS, name) for name in ("LibraryDir", "WorkDir")}
    check(by_hand["LibraryDir"] not in (None, "", LIBRARY) and by_hand["WorkDir"] not in
          (None, "", WORK), "LibraryDir and WorkDir were changed by hand", by_hand)
    marker = host_path(f"{TOOLS}\\README-windows.txt")
    os.remove(marker)  # a refused run that wrote anything would restore it
    ready, stop = host_path("C:\\hold-ready"), host_path("C:\\hold-stop")
    holder = subprocess.Popen(["timeout", "-k", "5", str(300 * SCALE), *RUNNER, HOLDER,
                               f"{DRIVERS}\\PvHalcyn.dll", "C:\\hold-ready", "C:\\hold-stop"])
    try:
        deadline = time.monotonic() + 60 * SCALE
        while not os.path.exists(ready) and time.monotonic() < deadline and holder.poll() is None:
            time.sleep(0.2)
        check(os.path.exists(ready), "a running program holds PvHalcyn.dll")
        refused = install()
        check(refused.code == 3 and f"in use: {DRIVERS}\\PvHalcyn.dll" in refused.log and
              "nothing was changed" in refused.log and not os.path.exists(marker),
              "an install while the DLL is held stops with exit 3, changing nothing",
              (refused.code, refused.log))
        kept = uninstall()
        check("nothing was changed" in kept.log and os.path.exists(host_path(f"{TOOLS}\\host-sim.exe"))
              and reg_value(UNINSTALL, "DisplayName") is not None,
              "an uninstall while the DLL is held stops, changing nothing", kept.log)
    finally:
        open(stop, "w").close()
        try:
            holder.wait(timeout=60 * SCALE)
        except subprocess.TimeoutExpired:
            holder.kill()
        for path in (ready, stop):
            if os.path.exists(path):
                os.remove(path)

    again = install()
    check(again.code == 0 and os.path.exists(marker), "second silent install over the first",
          (again.code, again.log))
    for name, value in by_hand.items():
        check(reg_value(DIRS, name) == value and f"{name} kept: {value}" in again.log,
              f"{name} changed by hand is kept", (reg_value(DIRS, name), value))
    check(len(again.commands("advfirewall firewall delete rule")) == 1 and
          len(again.commands(*RULE_ADD)) == 2, "the earlier rule is replaced, not piled up",
          again.log)

    table = host_path(f"{WORK}\\Device.csv")
    with open(table, "w") as f:
        f.write("table\r\n")
    driver_logs = [p for p in (host_path("C:\\PvDorvatine_AutoPatch.log"),
                               host_path("C:\\PvDorvatine_AutoFocus.log")) if os.path.exists(p)]
    gone = uninstall()
    check("done" in gone.log.splitlines() and
          len(gone.commands("advfirewall firewall delete rule",
                            'name="PvDrivers: DMX from consoles (UDP 4097-4112)"')) == 1,
          "silent uninstall runs to its end and removes the firewall rule", gone.log)
    check(not any(os.path.exists(host_path(f"{DRIVERS}\\{dll}")) for dll in DLLS) and
          os.path.isdir(host_path(DRIVERS)), "the drivers are gone, the host's folder stays")
    check(not os.path.exists(host_path(TOOLS)), "the tools' folder is gone",
          list(files_under(host_path(TOOLS))) if os.path.exists(host_path(TOOLS)) else "")
    check(reg_value(UNINSTALL, "DisplayName") is None, "the Apps & features entry is gone")
    for name, value in by_hand.items():
        check(reg_value(DIRS, name) == value, f"{name} changed by hand stays",
              reg_value(DIRS, name))
    check(reg_value(HOST, "Location") == DRIVERS, "Location, not the installer's, stays")
    check(os.path.exists(table), "the table in the work folder stays")
    check(all(os.path.exists(p) for p in driver_logs), "the drivers' logs stay", driver_logs)

    reg("delete", HOST, "/f")
    other = install("/NOFIREWALL", f"/D={OTHER}")
    check(other.code == 0 and reg_value(HOST, "Location") == OTHER,
          "Location absent: /D= names the driver folder, written to Location",
          (other.code, reg_value(HOST, "Location"), other.log))
    check_drivers_in(OTHER)
    check(not other.commands(*RULE_ADD) and "no firewall rule (not chosen)" in other.log,
          "/NOFIREWALL adds no rule", other.log)
    check(reg_value(DIRS, "LibraryDir") == by_hand["LibraryDir"], "LibraryDir still kept",
          reg_value(DIRS, "LibraryDir"))
    gone = uninstall()
    check(reg_value(HOST, "Location") is None and not os.path.exists(host_path(OTHER)) and
          not os.path.exists(host_path(TOOLS)),
          "its uninstall removes the Location it wrote and the folder it made", gone.log)


def main():
    global BUILD, WINE64, RUNNER, VERSION, INSTALLER, ZIP, HOLDER, BUILT
    if len(sys.argv) < 5 or sys.argv[1] not in ("first", "second"):
        sys.exit(__doc__)
    part, BUILD, WINE64, RUNNER = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    VERSION = project_version()
    INSTALLER = os.path.abspath(f"{BUILD}/PvDrivers-{VERSION}-setup.exe")
    ZIP = f"{BUILD}/PvDrivers-{VERSION}-win32.zip"
    HOLDER = z_path(f"{BUILD}/tests/windows/hold_library.exe")
    BUILT = {"PvHalcyn.dll": f"{BUILD}/halcyn/PvHalcyn.dll",
             "pvdorvatine.dll": f"{BUILD}/dorvatine/pvdorvatine.dll"}
    first() if part == "first" else second()
    print(f"installer ({part}): {'FAILED' if failures else 'OK'}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
