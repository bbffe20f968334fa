#!/usr/bin/env bash
# The Windows builder's key wait under wine, on a pseudo-terminal as in a terminal window: a
# plain key, Enter and Ctrl-C each end it at once with exit status 0, and without a key it goes
# on waiting. Usage: wine_key_wait.sh BUILDER.exe EMULATOR...
set -euo pipefail
builder=$(realpath "$1")
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p data out
echo "<p>page</p>" >data/index.html
python3 - "$builder" "$@" <<'PY'
import os, pty, select, signal, sys, time

builder, emulator = sys.argv[1], sys.argv[2:]

def run(key):
    """Starts the builder on a pseudo-terminal, waits for its prompt, sends `key` (if any) and
    gives it a minute to end after a key (a busy machine is slow to wind wine down, but a key
    that did not end the wait never does) or 5 seconds without one. Returns its exit status, or
    None when it was still waiting."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(emulator[0], emulator + [builder])
    seen = b""
    deadline = time.time() + 120
    # wine's console draws the prompt letter by letter; the checksum line comes after it.
    while b"CRC" not in seen.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b""):
        if time.time() > deadline:
            break
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    time.sleep(1)
    if key:
        os.write(fd, key)
    end = time.time() + (60 if key else 5)
    while time.time() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                os.read(fd, 4096)
            except OSError:
                pass
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            os.close(fd)
            return os.waitstatus_to_exitcode(status)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    return None

failed = False
for label, key, want in [("z", b"z", 0), ("Enter", b"\r", 0), ("Ctrl-C", b"\x03", 0),
                         ("no key", b"", None)]:
    got = run(key)
    print(f"{label}: {'still waiting after 5 s' if got is None else f'ended, status {got}'}")
    if got != want:
        failed = True
sys.exit(1 if failed else 0)
PY
