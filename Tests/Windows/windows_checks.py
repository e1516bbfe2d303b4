#!/usr/bin/python3
"""Checks of the cross-built Orvo.exe: its version information, the DLLs it
imports, and a start-up under Wine in a virtual X display; and of its installer.

    windows_checks.py version|imports|wine|wine-scaled|wine-remote ORVO_EXE
    windows_checks.py imports ORVO_VST3_MODULE
    windows_checks.py installer ORVO_SETUP_EXE

wine-remote serves the remote page from Orvo.exe under Wine and fetches it
from the Linux side: with curl, and over a WebSocket with the npm client of
Tests/Node. installer runs the installer silently in a fresh Wine prefix,
looks for what it installed, starts the installed Orvo.exe, and uninstalls it
silently, which keeps the user's settings.

Exits 0 when the check passes, 1 when it fails and 77 (reported by CTest as
skipped) when a tool it needs cannot run on this machine.
"""

import contextlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SKIPPED = 77

EXPECTED_STRINGS = {
    "CompanyName": "tavrin",
    "FileDescription": "Orvo",
    "FileVersion": "1.0.0",
    "ProductName": "Orvo",
    "ProductVersion": "1.0.0",
}
EXPECTED_NUMERIC_VERSION = (1, 0, 0, 0)

# DLLs that every Windows installation has; anything else (the MinGW runtime,
# zlib1.dll, libpng16.dll, ...) would have to be shipped beside Orvo.exe.
SYSTEM_DLLS = {
    "advapi32.dll", "avrt.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll", "d2d1.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll",
    "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ole32.dll",
    "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "wininet.dll",
    "winmm.dll", "ws2_32.dll", "wsock32.dll",
}


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def require_programs(*names):
    for name in names:
        if shutil.which(name) is None:
            raise Skip(f"{name} is not installed")


# ---------------------------------------------------------------------------
# Version information and imports

def check_version(exe):
    try:
        import pefile
    except ImportError:
        raise Skip("python3-pefile is not installed")

    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        raise Failure("no version information")

    fixed = pe.VS_FIXEDFILEINFO[0]

    def numeric(most, least):
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

    problems = []
    for name, version in (("file", numeric(fixed.FileVersionMS, fixed.FileVersionLS)),
                          ("product", numeric(fixed.ProductVersionMS, fixed.ProductVersionLS))):
        if version != EXPECTED_NUMERIC_VERSION:
            problems.append(f"numeric {name} version {version}, expected {EXPECTED_NUMERIC_VERSION}")

    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    for key, expected in EXPECTED_STRINGS.items():
        if strings.get(key) != expected:
            problems.append(f"{key} is {strings.get(key)!r}, expected {expected!r}")

    if problems:
        raise Failure("; ".join(problems))
    print("version information:", strings, "numeric", EXPECTED_NUMERIC_VERSION)


def check_imports(exe):
    require_programs("objdump")
    dump = subprocess.run(["objdump", "-p", exe], check=True, capture_output=True, text=True).stdout
    dlls = sorted({name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)})
    if not dlls:
        raise Failure("objdump lists no imported DLL")

    foreign = [dll for dll in dlls if dll not in SYSTEM_DLLS]
    if foreign:
        raise Failure("imports DLLs that are not part of Windows: " + ", ".join(foreign))
    print("imports only system DLLs:", ", ".join(dlls))


# ---------------------------------------------------------------------------
# Start-up under Wine

SCREEN = (1600, 1000)
# A laptop's screen at 150 %: 1280 x 720 logical pixels, smaller than the window.
SCALED_SCREEN = (1920, 1080)
BACKGROUND = (0xF2, 0xEB, 0xD9)
PANEL = (0xFB, 0xF6, 0xE9)
EDITOR_SIZE = (1220, 700)
# Inside the panel, right of the title, where nothing is drawn on it.
PANEL_PROBE = (800, 50)
# The output knob's bounds and a point on its dial.
OUTPUT_KNOB = (28, 310, 120, 179)
OUTPUT_KNOB_DIAL = (88, 370)


class Screen:
    """The virtual display: screenshots as rows of RGB bytes."""

    def __init__(self, display, folder, size):
        self.display = display
        self.folder = folder
        self.size = size

    def grab(self, name):
        env = dict(os.environ, DISPLAY=self.display)
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             env=env, check=True, capture_output=True).stdout
        subprocess.run(["convert", "-size", f"{self.size[0]}x{self.size[1]}", "-depth", "8", "rgb:-",
                        os.path.join(self.folder, name + ".png")], input=raw, check=True)
        return raw

    def pixel(self, raw, x, y):
        offset = (y * self.size[0] + x) * 3
        return tuple(raw[offset:offset + 3])

    def find_colour_bounds(self, raw, colour):
        """The bounding box (x, y, width, height) of every pixel of one colour."""
        pattern = bytes(colour)
        rows = [y for y in range(self.size[1]) if self._row_find(raw, y, pattern) >= 0]
        if not rows:
            return None
        columns = []
        for y in (rows[0], rows[-1]):
            row = self._row(raw, y)
            hits = [x for x in range(self.size[0]) if row[x * 3:x * 3 + 3] == pattern]
            columns += [hits[0], hits[-1]]
        left, right = min(columns), max(columns)
        return left, rows[0], right - left + 1, rows[-1] - rows[0] + 1

    def _row(self, raw, y):
        return raw[y * self.size[0] * 3:(y + 1) * self.size[0] * 3]

    def _row_find(self, raw, y, pattern):
        row = self._row(raw, y)
        position = row.find(pattern)
        while position >= 0 and position % 3 != 0:
            position = row.find(pattern, position + 1)
        return position

    def count_changed(self, before, after, area):
        x, y, width, height = area
        changed = 0
        for row in range(y, y + height):
            start = (row * self.size[0] + x) * 3
            a = before[start:start + width * 3]
            b = after[start:start + width * 3]
            changed += sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
        return changed


def decode_juce_base64(text):
    """Bytes from JUCE's MemoryBlock::toBase64Encoding ("size.characters")."""
    size, characters = text.split(".", 1)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = 0
    for index, character in enumerate(characters):
        bits |= alphabet.index(character) << (6 * index)
    size = int(size)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def saved_parameters(settings_file):
    """The parameter values in the "filterState" entry of the settings file."""
    values = {v.get("name"): v.get("val") for v in ElementTree.parse(settings_file).getroot().iter("VALUE")}
    if "filterState" not in values:
        raise Failure(f"{settings_file} has no filterState: {sorted(values)}")
    state = decode_juce_base64(values["filterState"])
    magic, length = struct.unpack("<II", state[:8])
    if magic != 0x21324356:
        raise Failure(f"filterState does not hold a saved state (magic {magic:#x})")
    parameters = ElementTree.fromstring(state[8:8 + length].rstrip(b"\0"))
    return {p.get("id"): float(p.get("value")) for p in parameters.iter("PARAM")}


def wait_for(what, condition, timeout, interval=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(interval)
    raise Failure(f"timed out after {timeout} s waiting for {what}")


@contextlib.contextmanager
def wine_on_display(name, size, log_pixels=96):
    """A virtual display of this size and a Wine prefix of their own, the
    prefix's display set to log_pixels dots per inch (Windows' 100 % is 96);
    yields the environment to run Wine in and the display's Screen."""
    require_programs("wine", "wineboot", "wineserver", "Xvfb", "xdotool", "import", "convert")
    folder = os.path.abspath(name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)

    with tempfile.TemporaryDirectory(prefix="orvo-wine-") as temp:
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                 "-screen", "0", f"{size[0]}x{size[1]}x24"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            xvfb.wait()
            raise Skip("Xvfb cannot start")

        env = dict(os.environ, DISPLAY=":" + number, WINEPREFIX=os.path.join(temp, "prefix"),
                   WINEDEBUG="-all",
                   # No prompts to install Wine's .NET and HTML engines.
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        try:
            prepare_prefix(env, log_pixels)
            yield env, Screen(env["DISPLAY"], folder, size)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
            xvfb.terminate()
            xvfb.wait()


def prepare_prefix(env, log_pixels):
    def wine(*args):
        return subprocess.run(["wine", *args], env=env, capture_output=True, timeout=300)

    started = time.monotonic()
    if subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=300).returncode != 0:
        raise Skip("Wine cannot set up a prefix")
    # Without a window manager Wine waits two seconds for each managed window it hides.
    wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
    if log_pixels != 96:
        wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(log_pixels), "/f")
        # Read when the Wine server starts.
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    print(f"Wine prefix ready in {time.monotonic() - started:.1f} s")


def run_under_wine(exe, env, check, *arguments):
    app = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(app, env, *arguments)
    finally:
        if app.poll() is None:
            app.kill()


def check_wine(exe):
    with wine_on_display("wine-smoke", SCREEN) as (env, screen):
        run_under_wine(exe, env, check_running_application, screen)


def check_wine_scaled(exe):
    with wine_on_display("wine-scaled", SCALED_SCREEN, log_pixels=144) as (env, screen):
        run_under_wine(exe, env, check_window_fits, screen)


def check_running_application(app, env, screen):
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()

    wait_for('a window titled "Orvo"', lambda: xdotool("search", "--onlyvisible", "--name", "^Orvo$"), 60)

    # The editor paints its background around a rounded panel; find it once it is drawn.
    def editor_bounds():
        bounds = screen.find_colour_bounds(screen.grab("start"), BACKGROUND)
        return bounds if bounds and bounds[2:] == EDITOR_SIZE else None

    try:
        left, top, _, _ = wait_for("the editor", editor_bounds, 30, interval=1)
    except Failure:
        raise Failure(f"no {EDITOR_SIZE[0]} x {EDITOR_SIZE[1]} editor background "
                      f"#{bytes(BACKGROUND).hex()} on screen (see {screen.folder}/start.png)")

    before = screen.grab("before")
    panel = screen.pixel(before, left + PANEL_PROBE[0], top + PANEL_PROBE[1])
    if panel != PANEL:
        raise Failure(f"panel colour at editor point {PANEL_PROBE} is #{bytes(panel).hex()}, "
                      f"expected #{bytes(PANEL).hex()}")

    # Turn the output knob up with a vertical drag.
    x, y = left + OUTPUT_KNOB_DIAL[0], top + OUTPUT_KNOB_DIAL[1]
    xdotool("mousemove", str(x), str(y), "mousedown", "1")
    for step in range(1, 7):
        xdotool("mousemove", str(x), str(y - 10 * step))
        time.sleep(0.05)
    xdotool("mouseup", "1")
    time.sleep(0.5)

    after = screen.grab("after")
    knob = (left + OUTPUT_KNOB[0], top + OUTPUT_KNOB[1], OUTPUT_KNOB[2], OUTPUT_KNOB[3])
    changed = screen.count_changed(before, after, knob)
    if changed < 50:
        raise Failure(f"the output knob looks the same after turning it ({changed} pixels changed; "
                      f"see {screen.folder}/before.png and after.png)")
    print(f"editor at {left}, {top}; panel #{bytes(panel).hex()}; knob turn changed {changed} pixels")

    # Alt+F4 goes to the window under the pointer, which asks the application to quit.
    xdotool("key", "alt+F4")
    wait_for("Orvo.exe to quit", lambda: app.poll() is not None, 60)
    if app.returncode != 0:
        raise Failure(f"Orvo.exe exited with {app.returncode}")

    users = os.path.join(env["WINEPREFIX"], "drive_c", "users")
    settings = [os.path.join(users, user, "AppData", "Roaming", "Orvo", "Orvo.settings") for user in os.listdir(users)]
    settings = [path for path in settings if os.path.isfile(path)]
    if not settings:
        raise Failure("no Orvo.settings in the application-data folder Orvo")
    master = saved_parameters(settings[0]).get("master")
    if master is None or master <= 0.0:
        raise Failure(f"the saved state has master = {master}, expected the raised output gain")
    print(f"quit saved {settings[0]} with master = {master:.2f} dB")


def check_window_fits(app, env, screen):
    """The window lies on the screen whole, title bar included, and shows the
    whole editor, drawn smaller at the editor's own proportions."""
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()

    windows = wait_for('a window titled "Orvo"', lambda: xdotool("search", "--onlyvisible", "--name", "^Orvo$"), 60)
    geometry = xdotool("getwindowgeometry", "--shell", windows[0])
    values = dict(item.split("=") for item in geometry)
    x, y, width, height = (int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    print(f"window at {x}, {y}, {width} x {height} on a {screen.size[0]} x {screen.size[1]} screen")
    if x < 0 or y < 0 or x + width > screen.size[0] or y + height > screen.size[1]:
        raise Failure(f"the window ({x}, {y}, {width} x {height}) runs off the {screen.size[0]} x {screen.size[1]} screen")

    # The editor's background around its panel, whole and at its own proportions.
    def editor_bounds():
        bounds = screen.find_colour_bounds(screen.grab("scaled"), BACKGROUND)
        return bounds if bounds and bounds[2] > EDITOR_SIZE[0] else None

    left, top, editor_width, editor_height = wait_for("the editor", editor_bounds, 30, interval=1)
    print(f"editor at {left}, {top}, {editor_width} x {editor_height}")
    if not (x <= left and left + editor_width <= x + width and y < top and top + editor_height <= y + height):
        raise Failure(f"the editor ({left}, {top}, {editor_width} x {editor_height}) is not inside the window "
                      f"(see {screen.folder}/scaled.png)")
    if abs(editor_width / editor_height - EDITOR_SIZE[0] / EDITOR_SIZE[1]) > 0.01:
        raise Failure(f"the editor is {editor_width} x {editor_height}, not in the proportions of {EDITOR_SIZE}")

    xdotool("key", "alt+F4")
    wait_for("Orvo.exe to quit", lambda: app.poll() is not None, 60)


NODE_CLIENTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "Node")


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check_wine_remote(exe):
    require_programs("curl", "node")
    if not os.path.isdir(os.path.join(NODE_CLIENTS, "node_modules", "ws")):
        raise Skip("the npm clients are not installed (npm ci in Tests/Node)")
    port = free_tcp_port()
    with wine_on_display("wine-remote", SCREEN) as (env, screen):
        log_path = os.path.join(screen.folder, "orvo.log")
        with open(log_path, "w") as log:
            app = subprocess.Popen(["wine", exe, "--headless", "--web-port", str(port)], env=env, stdout=log, stderr=log)
        try:
            def logged_url():
                with open(log_path, errors="replace") as log:
                    found = re.search(r"remote page: (http://127\.0\.0\.1:\d+/\?token=[A-Za-z0-9_-]+)", log.read())
                return found.group(1) if found else None

            url = wait_for("the remote page's address in Orvo.exe's log", logged_url, 90)

            def fetch(address):
                return subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", address],
                                      capture_output=True, text=True, timeout=30).stdout.split()

            page = fetch(url)
            refused = fetch(url.split("?")[0] + "?token=wrong")
            if page[0] != "200" or int(page[1]) == 0 or refused[0] != "401":
                raise Failure(f"the page answered {page}, a wrong token {refused}")

            hello = subprocess.run(["node", os.path.join(NODE_CLIENTS, "remote-client.js"), "hello", url],
                                   capture_output=True, text=True, timeout=60)
            facts = json.loads(hello.stdout.splitlines()[-1]) if hello.stdout else {}
            if facts.get("parameters") != 31 or facts.get("master") != -6:
                raise Failure(f"the WebSocket said {hello.stdout!r} {hello.stderr!r}")
            print(f"served {url.split('?')[0]}: page {page[1]} bytes, wrong token {refused[0]}, WebSocket {facts}")
        finally:
            if app.poll() is None:
                app.kill()


def check_installer(setup):
    with wine_on_display("wine-installer", SCREEN) as (env, screen):
        drive = os.path.join(env["WINEPREFIX"], "drive_c")
        program = os.path.join(drive, "Program Files", "Orvo")
        installed = {
            "the application": os.path.join(program, "Orvo.exe"),
            "the uninstaller": os.path.join(program, "Uninstall.exe"),
            "the VST3 plug-in": os.path.join(drive, "Program Files", "Common Files", "VST3", "Orvo.vst3",
                                             "Contents", "x86_64-win", "Orvo.vst3"),
            "the Start-menu shortcut": os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                                    "Programs", "Orvo.lnk"),
        }
        uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvo"

        def silently(program_file):
            subprocess.run(["wine", program_file, "/S"], env=env, capture_output=True, timeout=300)
            # The uninstaller runs on from a copy of itself: wait for every program of the prefix.
            subprocess.run(["wineserver", "-w"], env=env, timeout=300)

        def uninstall_entry():
            query = subprocess.run(["wine", "reg", "query", uninstall_key], env=env, capture_output=True, text=True)
            return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", query.stdout, re.MULTILINE))

        silently(setup)
        missing = [what for what, path in installed.items() if not os.path.isfile(path)]
        if missing:
            raise Failure("the installer did not install " + ", ".join(missing))
        entry = uninstall_entry()
        version = ".".join(str(n) for n in EXPECTED_NUMERIC_VERSION[:3])
        expected = {"DisplayName": "Orvo", "DisplayVersion": version, "Publisher": "tavrin"}
        if any(entry.get(key) != value for key, value in expected.items()) or int(entry.get("EstimatedSize", "0"), 0) <= 0:
            raise Failure(f"Add/Remove Programs lists {entry}")
        print("installed:", ", ".join(installed), "; listed as", {key: entry[key] for key in expected})

        run_under_wine(installed["the application"], env, check_running_application, screen)

        # What the user set stays when Orvo goes.
        users = [user for user in os.listdir(os.path.join(drive, "users")) if user != "Public"]
        settings = os.path.join(drive, "users", users[0], "AppData", "Roaming", "Orvo", "Orvo.settings")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        if not os.path.exists(settings):
            with open(settings, "w") as file:
                file.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES/>\n')

        silently(installed["the uninstaller"])
        left = [what for what, path in installed.items() if os.path.exists(path)]
        if os.path.exists(program):
            left.append("the folder")
        if uninstall_entry():
            left.append("the Add/Remove Programs entry")
        if left:
            raise Failure("the uninstaller left " + ", ".join(left))
        if not os.path.isfile(settings):
            raise Failure("the uninstaller removed the user's settings")
        print("uninstalled; the user's settings stay")


def main():
    checks = {"version": check_version, "imports": check_imports, "wine": check_wine,
              "wine-scaled": check_wine_scaled, "wine-remote": check_wine_remote, "installer": check_installer}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        print(__doc__)
        return 2
    try:
        checks[sys.argv[1]](os.path.abspath(sys.argv[2]))
    except Skip as reason:
        print("SKIPPED:", reason)
        return SKIPPED
    except Failure as problem:
        print("FAILED:", problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
