"""A private X server (Xvfb) on a display number no other test holds.

Xvfb's -displayfd takes the lowest number whose socket it can bind. That
socket is an abstract one, and abstract sockets belong to the network
namespace: suites that run side by side, each in a namespace of its own,
all got display :0. Their servers then shared whatever is named after the
number, such as the keymap each compiles into /var/lib/xkb/server-0.xkm,
and a setxkbmap on one display now and then loaded the keymap another
server was writing ("Error loading new keyboard description").

So each server here takes its number from a lock of ours in the shared
/tmp, held for as long as the server runs, and is told that number.
"""

import fcntl
import os
import select
import subprocess

FIRST_DISPLAY = 120
LAST_DISPLAY = 999
STARTUP_TIMEOUT = 15  # seconds for the server to say it is ready
LOCK_PATTERN = "/tmp/.orvane-x{}.lock"


class XServer:
    """Xvfb with `arguments` on a display of its own; `name` is ":N"."""

    def __init__(self, *arguments):
        for number in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
            lock = open(LOCK_PATTERN.format(number), "a")  # held while the server runs
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                lock.close()
                continue
            process = self._start(number, arguments)
            if process:
                self.process, self.lock, self.name = process, lock, f":{number}"
                return
            # Held by a server that is none of ours (a desktop of the machine's own).
            lock.close()
        raise RuntimeError(f"no display from :{FIRST_DISPLAY} to :{LAST_DISPLAY} could be had")

    @staticmethod
    def _start(number, arguments):
        """The running server, or None when it could not take the number."""
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), *arguments],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            ready, _, _ = select.select([pipe], [], [], STARTUP_TIMEOUT)
            line = pipe.readline().strip() if ready else ""
        if line == str(number):
            return process
        process.kill()
        process.wait(10)
        if not ready:
            raise RuntimeError(f"Xvfb did not start on :{number} within {STARTUP_TIMEOUT} s")
        return None  # it ended at once: the number is taken

    def close(self):
        """Ends the server (killed if it does not end within 10 s) and frees the number."""
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
        self.lock.close()
