#!/usr/bin/env python3
"""Hostile peers and stray paths, tried from outside as a careless user or a
hostile peer would: modem-sim's control socket and line, files given as the
serial port or as modem-sim's link, stale board folders that cannot be
removed (in a private mount namespace, as another user), and the trace file
followed while a program runs.

usage: hostile_edges.py BIN_DIR [--no-memory-bound]
--no-memory-bound leaves out the bound on modem-sim's resident size (the
sanitizers keep freed memory). Each case prints PASS, FAIL or SKIP with its reason; the status is 1 when a
case failed.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
FLAGS = sys.argv[2:]
INSIDE = "--inside-namespace"
MEMORY_BOUND = "--no-memory-bound" not in FLAGS
MB = 1 << 20
RSS_LIMIT_KB = 64 * 1024
CONTROL_LINE_LIMIT = 4096
LARGEST_NETWORK_MTU = 65521
WAIT_S = 20  # the longest any step waits for something that should come at once


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def program(name):
    return os.path.join(BIN, name)


def board_env(clock="virtual", **extra):
    """The environment with no board setting but extra, on virtual time
    unless clock is None (modem-sim serves on the wall clock)."""
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("HWSIM_"):
            del env[name]
    if clock:
        env["HWSIM_CLOCK"] = clock
    env.update(extra)
    return env


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class ModemSim:
    """modem-sim as a child, its first line (where it serves) read."""

    def __init__(self, args, cwd=None, umask=None):
        self.process = subprocess.Popen(
            [program("modem-sim")] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=cwd, env=board_env(clock=None, HWSIM_MODEM_REG_MS="0"), preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        self.where = self.process.stdout.readline().decode().strip()
        if not self.where:
            raise Failure("modem-sim did not start: " + self.process.stderr.read().decode())

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def event(control, text, timeout=WAIT_S):
    r = subprocess.run([program("modem-sim"), "--event", control] + text.split(), capture_output=True,
                       timeout=timeout, env=board_env(clock=None))
    return r.returncode, r.stdout.decode()


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def read_until(s, text, timeout=WAIT_S):
    got = b""
    s.settimeout(timeout)
    end = time.monotonic() + timeout
    while text not in got and time.monotonic() < end:
        try:
            b = s.recv(65536)
        except socket.timeout:
            break
        if not b:
            break
        got += b
    return got


def flood(s, total, chunk=MB):
    """Sends total bytes without a line end; the count sent before the peer closed."""
    block = b"A" * chunk
    sent = 0
    try:
        while sent < total:
            s.sendall(block)
            sent += chunk
    except (BrokenPipeError, ConnectionResetError):
        pass
    return sent


class Sampler:
    """The largest resident size of a process while something runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done:
            try:
                self.peak = max(self.peak, rss_kb(self.pid))
            except OSError:
                return
            time.sleep(0.02)

    def stop(self):
        self.done = True
        self.thread.join()
        return self.peak


# ---- PPP's framing, enough for one LCP request ----

def fcs16(data):
    fcs = 0xFFFF
    for byte in data:
        fcs ^= byte
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs ^ 0xFFFF


def hdlc(content):
    content += bytes([fcs16(content) & 0xFF, fcs16(content) >> 8])
    out = bytearray(b"\x7e")
    for byte in content:
        if byte in (0x7E, 0x7D) or byte < 0x20:
            out += bytes([0x7D, byte ^ 0x20])
        else:
            out.append(byte)
    return bytes(out + b"\x7e")


def lcp_frames(data):
    """The LCP packets in what the module sent: (code, options) each."""
    packets = []
    for frame in data.split(b"\x7e"):
        raw, escaped = bytearray(), False
        for byte in frame:
            if byte == 0x7D:
                escaped = True
            else:
                raw.append(byte ^ 0x20 if escaped else byte)
                escaped = False
        if len(raw) < 8 or fcs16(bytes(raw[:-2])) != (raw[-2] | raw[-1] << 8):
            continue
        body = bytes(raw[:-2])
        if body[:2] == b"\xff\x03":
            body = body[2:]
        if body[:2] == b"\xc0\x21":
            packets.append((body[2], body[6:]))
    return packets


def lcp_request(ident, options):
    packet = bytes([1, ident]) + (4 + len(options)).to_bytes(2, "big") + options
    return hdlc(b"\xff\x03\xc0\x21" + packet)


# ---- the cases ----

def modem_sim_outlives_its_peers(work):
    line, control = os.path.join(work, "line"), os.path.join(work, "control")
    sim = ModemSim(["--unix", line, "--control", control, "--burst"], umask=0)
    try:
        for path in (line, control):
            mode = os.stat(path).st_mode & 0o777
            check(mode == 0o600, "%s made with mode %o under umask 0, not 600" % (path, mode))

        # Clients that send an event and go before its answer.
        for _ in range(20):
            s = connect(control)
            s.sendall(b"signal 10\n")
            s.close()
        time.sleep(0.2)
        check(sim.alive(), "modem-sim died of a client that went (status %s)" % sim.process.poll())

        # An idle client holds nobody up, and is let go after a while.
        idle = connect(control)
        status, answer = event(control, "signal 12", timeout=5)
        check((status, answer) == (0, "OK\n"), "an idle client held the next up: %r" % answer)
        check(read_until(idle, b"\n", timeout=15) == b"", "the idle client was not let go")
        idle.close()

        # A 100 MB line: refused as soon as it passes the limit.
        sampler = Sampler(sim.process.pid)
        s = connect(control)
        sent = flood(s, 100 * MB)
        answer = read_until(s, b"\n", timeout=5)
        s.close()
        peak = sampler.stop()
        check(answer == b"ERROR line too long\n", "the long control line got %r" % answer[:80])
        check(sent < 100 * MB, "the connection stayed open for the whole 100 MB")
        check(peak < RSS_LIMIT_KB or not MEMORY_BOUND, "resident size %d kB during the long control line" % peak)
        print("    the long control line: refused after %d MB sent; resident size at most %d kB" % (sent // MB, peak))

        # 100 MB on the line without a CR, then a command as usual.
        s = connect(line)
        echoed = bytearray()

        def take_echo():
            try:
                while True:
                    b = s.recv(65536)
                    if not b:
                        return
                    echoed.extend(b)
            except OSError:
                return

        drain = threading.Thread(target=take_echo, daemon=True)
        sampler = Sampler(sim.process.pid)
        drain.start()
        flood(s, 100 * MB, chunk=64 * 1024)
        s.sendall(b"\rAT\r")
        end = time.monotonic() + WAIT_S
        while b"OK\r\n" not in echoed and time.monotonic() < end:
            time.sleep(0.05)
        peak = sampler.stop()
        check(b"AT\r\r\nOK\r\n" in echoed, "no OK after the 100 MB line: %r" % bytes(echoed[-40:]))
        check(peak < RSS_LIMIT_KB or not MEMORY_BOUND, "resident size %d kB during the 100 MB line" % peak)
        print("    modem-sim's resident size through the 100 MB line: at most %d kB" % peak)
        s.shutdown(socket.SHUT_RDWR)  # the reading thread lets it go
        drain.join(WAIT_S)
        s.close()

        # The largest MRU a peer can ask for: nak'ed with what the network carries.
        s = connect(line)
        s.sendall(b"ATD*99#\r")
        got = read_until(s, b"CONNECT")
        check(b"CONNECT" in got, "no CONNECT to ATD*99#: %r" % got)
        s.sendall(lcp_request(7, bytes([1, 4, 0xFF, 0xFF])))
        got, naks = b"", []
        end = time.monotonic() + WAIT_S
        while not naks and time.monotonic() < end:
            got += read_until(s, b"\x7e", timeout=1)
            naks = [options for code, options in lcp_frames(got) if code == 3]
        check(naks == [bytes([1, 4]) + LARGEST_NETWORK_MTU.to_bytes(2, "big")],
              "MRU 65535 answered %r" % naks)
        s.close()
        time.sleep(0.2)
        check(sim.alive(), "modem-sim died after the MRU (status %s)" % sim.process.poll())

        # And the next client is served as ever.
        status, answer = event(control, "signal 15")
        check((status, answer) == (0, "OK\n"), "the next control client got %r" % answer)
        s = connect(line)
        s.sendall(b"AT+CSQ\r")
        check(b"+CSQ: 15," in read_until(s, b"OK\r\n"), "the next host was not answered")
        s.close()
    finally:
        status = sim.stop()
    check(status == 0, "modem-sim ended with %s" % status)
    check(not os.path.exists(line) and not os.path.exists(control), "its sockets were left")


def link_never_replaces_a_file(work):
    notes = os.path.join(work, "notes.txt")
    with open(notes, "wb") as f:
        f.write(b"my notes\n")
    r = subprocess.run([program("modem-sim"), "--link", notes], capture_output=True, timeout=WAIT_S,
                       env=board_env(clock=None))
    check(r.returncode == 2, "--link over a file ended with %d" % r.returncode)
    check(r.stderr.decode() == "modem-sim: --link %s: it exists and is not a symbolic link; it is left as "
          "it is\n" % notes, "said %r" % r.stderr.decode())
    check(open(notes, "rb").read() == b"my notes\n", "the file was changed")

    # A start that fails makes no link.
    link = os.path.join(work, "modem")
    r = subprocess.run([program("modem-sim"), "--link", link, "--control", os.path.join(work, "c" * 120)],
                       capture_output=True, timeout=WAIT_S, env=board_env(clock=None))
    check(r.returncode == 1 and "longer than 107 bytes" in r.stderr.decode(), "said %r" % r.stderr.decode())
    check(not os.path.lexists(link), "the failed start left its link")

    # An earlier link is taken over, and removed at exit; one that is no
    # longer its own is left.
    os.symlink("/nonexistent", link)
    sim = ModemSim(["--link", link])
    check(os.readlink(link) == sim.where, "the link points to %s, not %s" % (os.readlink(link), sim.where))
    check(sim.stop() == 0, "modem-sim did not end well")
    check(not os.path.lexists(link), "the link was left at exit")
    sim = ModemSim(["--link", link])
    os.unlink(link)
    os.symlink(notes, link)
    sim.stop()
    check(os.path.lexists(link) and os.readlink(link) == notes, "a link that was not its own was removed")
    os.unlink(link)


def serial_port_must_be_a_terminal(work):
    notes = os.path.join(work, "notes.txt")
    with open(notes, "wb") as f:
        f.write(b"my notes\n")
    r = subprocess.run([program("gsm-console"), "--device", "notes.txt"], cwd=work, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=WAIT_S, env=board_env(HWSIM_MODEM="on"))
    check(r.returncode == 255, "gsm-console --device notes.txt ended with %d" % r.returncode)
    check(r.stderr.decode() == "Unable to open the serial port notes.txt - notes.txt is not a serial device\n",
          "said %r" % r.stderr.decode())
    check(open(notes, "rb").read() == b"my notes\n", "notes.txt was changed")
    r = subprocess.run([program("gsm-console")], cwd=work, capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=WAIT_S, env=board_env(HWSIM_TTY="notes.txt"))
    check(r.returncode == 1, "HWSIM_TTY=notes.txt ended with %d" % r.returncode)
    check(r.stderr.decode() == "hwsim: HWSIM_TTY names notes.txt, which is not a serial device\n",
          "said %r" % r.stderr.decode())
    check(open(notes, "rb").read() == b"my notes\n", "notes.txt was changed through HWSIM_TTY")


def trace_follows_the_program(work):
    trace = os.path.join(work, "trace.txt")
    console = subprocess.Popen([program("gsm-console")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=board_env(HWSIM_TRACE=trace))
    out = bytearray()
    reader = threading.Thread(target=lambda: out.extend(console.stdout.read()), daemon=True)
    reader.start()
    try:
        end = time.monotonic() + 60
        text = ""
        while time.monotonic() < end and console.poll() is None:
            text = open(trace).read() if os.path.exists(trace) else ""
            if " GPIO " in text and " PIN 4 1\n" in text:
                break
            time.sleep(0.05)
        # The start-up's press of the power key, while the console runs on.
        check(console.poll() is None, "the console ended early")
        check(" GPIO " in text and " PIN 4 1\n" in text,
              "no power key pressed in the trace while the console runs: %r" % text[-300:])
        check(text.endswith("\n"), "the trace ends inside a line")
    finally:
        console.stdin.close()
        try:
            console.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            console.kill()
            console.wait()


# ---- in a private mount namespace: stale board folders ----

def plant_stale(name, owner_pid=2 ** 22 + 1):
    folder = "/tmp/" + name
    os.mkdir(folder)
    with open(folder + "/.owner", "w") as f:
        f.write("%d\nlocked\n" % owner_pid)
    return folder


def run_board_probe(user=None):
    command = [program("board_probe")]
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    start = time.monotonic()
    r = subprocess.run(command, capture_output=True, timeout=30, env=board_env())
    return r, time.monotonic() - start


def stale_folders_never_hold_up_a_start(_work):
    # One that cannot be emptied (a mount point inside), one deeper than
    # any path may be long.
    stuck = plant_stale("hwsim-stuck")
    for depth in ("a", "a/b", "a/b/c"):
        os.mkdir(os.path.join(stuck, depth))
        open(os.path.join(stuck, depth, "file"), "w").close()
    os.mkdir(stuck + "/busy")
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", stuck + "/busy"], check=True)
    deep = plant_stale("hwsim-deep")
    fd = os.open(deep, os.O_RDONLY)
    for _ in range(3000):
        os.mkdir("dd", dir_fd=fd)
        below = os.open("dd", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(fd)

    r, took = run_board_probe()
    err = r.stderr.decode()
    check(r.returncode == 0, "the next program ended with %d: %s" % (r.returncode, err))
    check(took < 5, "the next program took %.1f s to start and end" % took)
    print("    the program after the planted folders: %.2f s" % took)
    said = "hwsim: cannot remove the stale board folder %s (%s/busy: " % (stuck, stuck)
    check(err.count("hwsim: cannot remove the stale board folder") == 1 and said in err, "said %r" % err)
    check(not os.path.exists(deep), "the deep folder was left")
    check(os.listdir(stuck) == ["busy"], "left of the stuck folder: %s" % os.listdir(stuck))
    r, _ = run_board_probe()
    check(r.returncode == 0 and r.stderr.decode() == "", "the next start said %r" % r.stderr.decode())
    subprocess.run(["umount", stuck + "/busy"], check=True)
    shutil.rmtree(stuck)


def other_users_stale_folder_is_left(_work):
    other = plant_stale("hwsim-others")
    os.mkdir(other + "/dev")
    try:
        r, took = run_board_probe(user=65534)
    except subprocess.TimeoutExpired:
        raise Failure("a program of another user hung at start")
    check(r.returncode == 0, "as another user: ended with %d: %s" % (r.returncode, r.stderr.decode()))
    check(took < 5, "as another user: took %.1f s" % took)
    check(os.path.isdir(other + "/dev") and os.path.exists(other + "/.owner"), "another user's folder was touched")
    shutil.rmtree(other)


def owner_in_another_pid_namespace_keeps_its_folder(_work):
    # Its pid there is one that no process of this namespace has.
    probe = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                              "for i in $(seq 300); do true; done; " + program("record_probe")],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=board_env(),
                             start_new_session=True)
    root = ""
    try:
        for line in probe.stdout:
            text = line.decode()
            if text.startswith("root "):
                root = text.split()[1]
            if text == "ready\n":
                break
        if not root or not os.path.isdir(root):
            raise Failure("record_probe did not start")
        r, _ = run_board_probe()
        check(r.returncode == 0, "board_probe ended with %d" % r.returncode)
        check(os.path.isdir(root), "the folder of a board alive in another pid namespace was swept")
    finally:
        os.killpg(probe.pid, signal.SIGKILL)  # the namespace's first process takes no other
        probe.wait(WAIT_S)


NAMESPACE_CASES = [stale_folders_never_hold_up_a_start, other_users_stale_folder_is_left,
                   owner_in_another_pid_namespace_keeps_its_folder]
CASES = [modem_sim_outlives_its_peers, link_never_replaces_a_file, serial_port_must_be_a_terminal,
         trace_follows_the_program]


def run(cases):
    failed = 0
    for case in cases:
        work = tempfile.mkdtemp(prefix="hostile-")
        try:
            case(work)
            print("PASS", case.__name__)
        except Skip as why:
            print("SKIP", case.__name__ + ":", why)
        except (Failure, subprocess.TimeoutExpired, OSError, subprocess.CalledProcessError) as why:
            print("FAIL", case.__name__ + ":", why)
            failed += 1
        finally:
            shutil.rmtree(work, ignore_errors=True)
        sys.stdout.flush()
    return failed


def main():
    if not os.path.exists(program("modem-sim")):
        print("usage: hostile_edges.py BIN_DIR (with modem-sim, gsm-console, board_probe, record_probe)")
        return 2
    if INSIDE in FLAGS:
        # A /tmp of our own, that every user may write to, as the real one.
        # The programs come along into it: a build under /tmp is hidden by it.
        global BIN
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        build = os.open(BIN, os.O_RDONLY | os.O_DIRECTORY)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        BIN = "/tmp/hostile-programs"
        os.mkdir(BIN, 0o755)
        for name in ("board_probe", "record_probe"):
            source = os.open(name, os.O_RDONLY, dir_fd=build)
            with os.fdopen(source, "rb") as src, open(program(name), "wb") as dst:
                shutil.copyfileobj(src, dst)
            os.chmod(program(name), 0o755)
        os.close(build)
        return 1 if run(NAMESPACE_CASES) else 0
    failed = run(CASES)
    allowed = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc", "mount", "-t", "tmpfs",
                              "tmpfs", "/mnt"], capture_output=True)
    if allowed.returncode != 0 or not shutil.which("setpriv"):
        why = allowed.stderr.decode().strip() or "no setpriv"
        for case in NAMESPACE_CASES:
            print("SKIP", case.__name__ + ": no private mount and pid namespaces here (unshare, as root):", why)
        return 1 if failed else 0
    sys.stdout.flush()
    inside = subprocess.run(["unshare", "--mount", sys.executable, os.path.abspath(__file__), BIN, INSIDE])
    sys.stdout.flush()
    return 1 if failed or inside.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
