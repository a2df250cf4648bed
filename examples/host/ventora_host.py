"""An example host of Ventora's bridge, in Python 3 with its standard library only.

It is written to docs/host-guide.md, whose steps make its bundle, seal it and trust its identity;
the bundle's executable is a copy of the Python interpreter and this script lies in its Resources:

    Plovik.app/Contents/MacOS/Plovik Plovik.app/Contents/Resources/ventora_host.py \
        --ventora /path/to/Ventora.app --codesign /path/to/zq-codesign

It hands its bundle to the fan application, passes the greeting, reports the fans and sensors, enables
the control service when the helper is not enabled yet, holds every fan at its maximum, then at a
manual percentage, and keeps that until it is told to stop (SIGINT or SIGTERM); then it hands the fans
back and ends. When the fan application goes away meanwhile, it opens it again and takes the fans
again. Each thing it does is one JSON line on standard output.
"""

import argparse
import base64
import json
import os
import pwd
import re
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import urllib.parse

TIME_LIMIT = 20  # seconds, for every read and write of a connection
SILENCE_LIMIT = 10  # an owner silent for longer loses the fans
HEARTBEAT_EVERY = 3
MAX_PAYLOAD = 1_048_576


def log(step, **values):
    print(json.dumps({"step": step, **values}, ensure_ascii=False), flush=True)


# MARK: Where the bridge is

def runtime_folder():
    """The user's private runtime folder, as docs/protocol.md gives the rule; None while there is none."""
    euid = os.geteuid()

    def absolute(name):
        value = os.environ.get(name)
        return value if value and value.startswith("/") else None

    def private(path):
        try:
            info = os.lstat(path)
        except OSError:
            return False
        return stat.S_ISDIR(info.st_mode) and info.st_uid == euid and info.st_mode & 0o077 == 0

    home = absolute("HOME") or pwd.getpwuid(euid).pw_dir
    name = f"zq-{euid}"
    for folder in (absolute("XDG_RUNTIME_DIR"),
                   os.path.join(absolute("XDG_CACHE_HOME") or os.path.join(home, ".cache"), name),
                   os.path.join(absolute("TMPDIR") or "/tmp", name)):
        if folder and private(folder):
            return folder
    return None


def bridge_socket():
    folder = runtime_folder()
    return os.path.join(folder, f"ZQ-Ventora-bridge-{os.geteuid()}.socket") if folder else None


# MARK: Texts

class Catalog:
    """The fan application's translation catalog: source texts (the keys) and their translations."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.translations = json.load(file)["translations"]
        # A text is its key's, exactly; one with arguments (%@, %d, %lld) matches any text of its form,
        # the pattern with the most fixed text first.
        self.exact, patterns = {}, []
        for key, languages in self.translations.items():
            for text in {key, *languages.values()}:
                if re.search(r"%@|%lld|%d", text):
                    patterns.append((len(re.sub(r"%@|%lld|%d", "", text)), self._pattern(text), key))
                else:
                    self.exact.setdefault(text.replace("%%", "%"), key)
        self.patterns = [(pattern, key) for _, pattern, key in sorted(patterns, key=lambda entry: -entry[0])]

    @staticmethod
    def _pattern(text):
        parts = re.split(r"(%@|%lld|%d|%%)", text)
        regex = "".join("(.+?)" if part in ("%@", "%lld", "%d") else "%" if part == "%%" else re.escape(part)
                        for part in parts)
        return re.compile(regex + r"\Z", re.DOTALL)

    def key(self, text):
        """The key of a text in any of the catalog's languages, with the arguments it carries."""
        if text in self.exact:
            return self.exact[text], []
        for pattern, key in self.patterns:
            found = pattern.match(text)
            if found:
                return key, list(found.groups())
        return None, []

    def translated(self, source, language):
        """A source text (a fan's or a sensor's name) in `language`; the text itself when it has none."""
        key, arguments = self.key(source)
        text = self.translations.get(key, {}).get(language) if key else None
        if text is None:
            return source
        for argument in arguments:
            text = re.sub(r"%@|%lld|%d", lambda _: argument, text, count=1)
        return text.replace("%%", "%")


# The catalog keys of the replies a host tells apart (docs/host-guide.md lists them all).
CONFLICT = "其他程序正在控制风扇，请先将其切回系统模式。"
INVALID_REQUEST = "转速或风扇设置无效。"


# MARK: The connection

class Refused(Exception):
    """The fan application did not admit this host (yet)."""


class NotTheApplication(Exception):
    """The bridge's socket is served by something else than the fan application's build."""


class Connection:
    def __init__(self, path, codesign, requirement):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(TIME_LIMIT)
        try:
            self.socket.connect(path)
            # The server: the same user, and running the fan application's build (checked once, here;
            # the pid stays that of the process that holds the connection).
            pid, uid, _ = struct.unpack("3i", self.socket.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                                     struct.calcsize("3i")))
            if uid != os.geteuid():
                raise NotTheApplication(f"the bridge is served by user {uid}")
            checked = subprocess.run([codesign, "verify", "--requirement", requirement, "--pid", str(pid)],
                                     capture_output=True, text=True)
            if checked.returncode != 0:
                raise NotTheApplication("the bridge's server is not the fan application: " + checked.stderr.strip())
            self.server = pid
            greeting = self._read()
            if greeting == b"refused":
                raise Refused()
            if not greeting.startswith(b"hello:") or len(greeting) != 42:
                raise ConnectionError("no greeting: %r" % greeting)
            self._write(greeting)
        except BaseException:
            self.socket.close()
            raise

    def close(self):
        self.socket.close()

    def _read_exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.socket.recv(count - len(data))
            if not piece:
                raise ConnectionError("the connection ended")
            data += piece
        return data

    def _read(self):
        (length,) = struct.unpack(">I", self._read_exactly(4))
        if not 1 <= length <= MAX_PAYLOAD:
            raise ConnectionError(f"a frame of {length} bytes")
        return self._read_exactly(length)

    def _write(self, payload):
        self.socket.sendall(struct.pack(">I", len(payload)) + payload)

    def request(self, operation, **members):
        """One request and its reply, both JSON objects."""
        self._write(json.dumps({"operation": operation, **members}, separators=(",", ":")).encode())
        return json.loads(self._read())

    def report(self):
        reply = self.request("report")
        if "data" not in reply:
            raise RuntimeError("no report: " + reply.get("error", ""))
        return json.loads(base64.b64decode(reply["data"]))

    def apply(self, mode, percentages=None, curve=None):
        # All three members are required; the curve counts (and must be whole) whatever the mode.
        command = {"mode": mode, "percentages": percentages or {},
                   "curve": curve or {"sensor": "cpuHottest", "lowerTemperature": 45, "upperTemperature": 80,
                                      "lowerPercent": 25}}
        data = base64.b64encode(json.dumps(command, separators=(",", ":")).encode()).decode()
        return self.request("apply", data=data)


# MARK: The host

class Host:
    def __init__(self, arguments):
        self.ventora = os.path.abspath(arguments.ventora)
        self.codesign = arguments.codesign
        self.language = arguments.language
        self.percent = arguments.percent
        self.catalog = Catalog(os.path.join(self.ventora, "Contents/Resources/Localizations.json"))
        # This host's bundle: the interpreter runs from its Contents/MacOS.
        self.bundle = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(sys.executable))))
        shown = subprocess.run([self.codesign, "display", self.ventora], capture_output=True, text=True, check=True)
        self.requirement = next(line.split("=", 1)[1] for line in shown.stdout.splitlines()
                                if line.startswith("Requirement="))
        self.connection = None
        self.held = None  # the mode this host holds, with its percentages
        self.stopping = False

    def error_key(self, reply):
        return self.catalog.key(reply["error"])[0] if "error" in reply else None

    def open_application(self):
        """Starts the fan application with this host's URL, or hands the URL to the one that runs."""
        url = "ventora://perch-connect?host=" + urllib.parse.quote(self.bundle, safe="/-._~")
        subprocess.Popen([os.path.join(self.ventora, "Contents/MacOS/Ventora"), "--perch-host", url],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        log("open", url=url)

    def connect(self, seconds=90):
        """A connection that passed the greeting, opening the fan application when it is needed; False
        when the host was told to stop meanwhile."""
        deadline = time.monotonic() + seconds
        opened_at = None
        while time.monotonic() < deadline and not self.stopping:
            path = bridge_socket()
            try:
                if path is None:
                    raise FileNotFoundError("no runtime folder")
                self.connection = Connection(path, self.codesign, self.requirement)
                log("connected", socket=path, server=self.connection.server)
                return True
            except (Refused, OSError) as failure:
                # Not running, or running without this host admitted: hand it the URL, then give its
                # check of this bundle a moment.
                if opened_at is None or time.monotonic() - opened_at > 15:
                    log("not admitted", reason=type(failure).__name__)
                    self.open_application()
                    opened_at = time.monotonic()
                time.sleep(0.5)
        if self.stopping:
            return False
        raise SystemExit("the fan application could not be reached")

    def enable_control_service(self):
        state = self.connection.report()
        if state["helperStatus"] == 1:
            return
        reply = self.connection.request("controlService", enabled=True)
        log("controlService", error=reply.get("error"), key=self.error_key(reply))
        for _ in range(60):
            state = self.connection.report()
            if state["helperStatus"] == 1:
                return
            time.sleep(0.5)
        raise SystemExit("the control service was not enabled (helper status %d)" % state["helperStatus"])

    def take(self, mode, percentages=None):
        reply = self.connection.apply(mode, percentages)
        log("apply", mode=mode, error=reply.get("error"), key=self.error_key(reply))
        if "error" not in reply:
            self.held = (mode, percentages)
        return reply

    def manual_percentages(self, state):
        return {str(fan["id"]): self.percent for fan in state["snapshot"]["fans"]}

    def hold(self, seconds):
        """Heartbeats while the fans are held; a lost connection is taken up again."""
        end = time.monotonic() + seconds
        while not self.stopping and time.monotonic() < end:
            time.sleep(min(HEARTBEAT_EVERY, max(0, end - time.monotonic())))
            if self.stopping:
                return
            try:
                reply = self.connection.request("heartbeat")
            except (OSError, ValueError) as failure:
                log("connection lost", reason=str(failure))
                # Nobody owns the fans now: they went back to the system with the connection.
                self.connection.close()
                self.connection = None
                if not self.connect():
                    return
                self.enable_control_service()
                self.take(*self.held)
                log("reconnected", server=self.connection.server)
                continue
            if "ownershipEnded" in reply:
                log("lost the fans", reason=reply["ownershipEnded"], mode=reply.get("mode"))
                return
            log("heartbeat", mode=reply.get("mode"), error=reply.get("error"))

    def run(self):
        for ending in (signal.SIGINT, signal.SIGTERM):
            signal.signal(ending, lambda *_: setattr(self, "stopping", True))
        if not self.connect():
            return 0
        state = self.connection.report()
        log("report", mode=state["mode"], helperStatus=state["helperStatus"],
            fans=[{"id": fan["id"], "name": self.catalog.translated(fan["name"], self.language), "rpm": fan.get("rpm")}
                  for fan in state["snapshot"]["fans"]],
            sensors=[{"id": sensor["id"], "name": self.catalog.translated(sensor["name"], self.language),
                      "celsius": sensor["celsius"]} for sensor in state["snapshot"]["temperatures"]])
        self.enable_control_service()

        # Replies are told apart by their catalog key, never by their translated text.
        log("unknown operation", key=self.error_key(self.connection.request("fly")))
        log("manual without percentages", key=self.error_key(self.connection.apply("manual", {})))

        if self.take("maximum").get("error") is None:
            log("holding", mode="maximum")
            # The helper ramps the fans up: the targets reach the maximum over a few seconds.
            for _ in range(60):
                if all(fan.get("target") == fan.get("maximum") for fan in self.connection.report()["snapshot"]["fans"]):
                    log("at maximum")
                    break
                time.sleep(1)
            self.hold(6)
        state = self.connection.report()
        if self.take("manual", self.manual_percentages(state)).get("error") is None:
            log("holding", mode="manual", percent=self.percent)
            self.hold(float("inf"))

        if self.connection is None:
            return 0  # the connection ended, and the fans went back with it
        reply = self.connection.request("restore")
        log("restore", error=reply.get("error"), key=self.error_key(reply))
        self.connection.close()
        return 0 if "error" not in reply else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ventora", required=True, help="the fan application's bundle")
    parser.add_argument("--codesign", required=True, help="the zq-codesign tool")
    parser.add_argument("--percent", type=float, default=40, help="the manual percentage for every fan")
    parser.add_argument("--language", default="en", help="the language fan and sensor names are shown in")
    return Host(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
