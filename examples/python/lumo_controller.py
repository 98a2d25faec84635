#!/usr/bin/python3
"""A LUMO controller in plain Python, as a template for writing your own.

It dials the simulator at 127.0.0.1:12345 (again every second until it answers, and again after
the connection is lost) and speaks its wire: one JSON object per line each way. Its rule:

  BUTTON_ON   suction on, drive forward
  INTERRUPT   stop; turn towards the side that reads farther, or, when both sides are close,
              back up and then turn; then drive forward again
  dust        suction boosted while the dust reading is above zero
  BUTTON_OFF  stop, suction off

Time is read only through time.monotonic() and the socket's time-out, never the date, so that it
runs the same on a sped-up clock (lumo_sim --speed).

    lumo_sim --app examples/python/lumo_controller.py --autostart
"""
import json
import socket
import sys
import time

HOST, PORT = "127.0.0.1", 12345
REDIAL_S = 1.0
PING_S = 0.2  # asks for the sensors this often, so the wire never falls silent
RIGHT_ANGLE_S = 1.02  # a turn in place this long is a right angle
BACK_UP_S = 1.0
OPEN_CM = 40  # a side farther than this has room to turn into
WIDE_OPEN_CM = 100  # towards a side this open a right angle is enough


def say(text):
    print("[python] " + text, flush=True)


def drive(move=False, backward=False, turn=0):
    return {"type": "SET_CONTROL", "move": move, "backward": backward, "turn": turn}


def suction(mode):
    return {"type": "SET_CONTROL", "clean": mode != "OFF", "mode": mode}


MOVES = {"forward": drive(move=True), "back up": drive(backward=True), "stop": drive(),
         "left": drive(turn=-1), "right": drive(turn=1)}


def escape_plan(left, right):
    """The moves, each with its length in seconds, that take the robot away from an obstacle."""
    turn, far = ("left", left) if left >= right else ("right", right)
    if far > OPEN_CM:
        return [(turn, RIGHT_ANGLE_S if far >= WIDE_OPEN_CM else 1.5 * RIGHT_ANGLE_S)]
    return [("back up", BACK_UP_S), (turn, 2 * RIGHT_ANGLE_S)]


class Robot:
    """The robot as the controller sees it over one connection."""

    def __init__(self, conn):
        self.conn = conn
        self.on = False
        self.suction = "OFF"
        self.readings = {"front": 127, "left": 127, "right": 127, "dust": 0}
        self.plan = []  # the escape moves still to make, the current one first
        self.move_ends = None  # when the current escape move is over
        self.next_ping = time.monotonic()

    def send(self, message):
        self.conn.sendall((json.dumps(message) + "\n").encode())

    def set_suction(self, mode):
        if mode != self.suction:
            self.suction = mode
            self.send(suction(mode))

    def next_deadline(self):
        return self.next_ping if self.move_ends is None else min(self.next_ping, self.move_ends)

    def on_line(self, line, now):
        try:
            message = json.loads(line)
        except ValueError:
            return  # not one of ours; the next line will be
        if not isinstance(message, dict):
            return
        kind = message.get("type")
        if kind == "SENSORS":
            self.on_sensors(message)
        elif kind == "INTERRUPT":
            self.on_interrupt(now)
        elif kind == "EVENT" and message.get("name") == "BUTTON_ON":
            self.switch_on()
        elif kind == "EVENT" and message.get("name") == "BUTTON_OFF":
            self.switch_off()

    def on_sensors(self, message):
        for key in self.readings:
            if isinstance(message.get(key), int):
                self.readings[key] = message[key]
        if self.on:
            self.set_suction("UP" if self.readings["dust"] > 0 else "ON")

    def switch_on(self):
        say("button on: cleaning")
        self.on = True
        self.plan, self.move_ends = [], None
        self.set_suction("ON")
        self.send(MOVES["forward"])

    def switch_off(self):
        say("button off: stopping")
        self.on = False
        self.plan, self.move_ends = [], None
        self.send(MOVES["stop"])
        self.set_suction("OFF")

    def on_interrupt(self, now):
        if not self.on:
            return
        self.send(MOVES["stop"])
        left, right = self.readings["left"], self.readings["right"]
        self.plan = escape_plan(left, right)
        names = " then ".join(name for name, _ in self.plan)
        say("obstacle (left %d cm, right %d cm): %s" % (left, right, names))
        self.start_move(now)

    def start_move(self, now):
        name, seconds = self.plan[0]
        self.send(MOVES[name])
        self.move_ends = now + seconds

    def tick(self, now):
        if self.move_ends is not None and now >= self.move_ends:
            self.plan.pop(0)
            if self.plan:
                self.start_move(now)
            else:
                self.move_ends = None
                self.send(MOVES["forward"])
        if now >= self.next_ping:
            self.send({"type": "GET_SENSORS"})
            self.next_ping = now + PING_S


def serve(conn):
    """Runs the robot until the connection is lost."""
    robot = Robot(conn)
    pending = b""
    while True:
        conn.settimeout(max(0.001, robot.next_deadline() - time.monotonic()))
        try:
            data = conn.recv(4096)
        except socket.timeout:
            data = None  # nothing came: time for the next move or sensor request
        if data == b"":
            return
        if data:
            *lines, pending = (pending + data).split(b"\n")
            for line in lines:
                if line.strip():
                    robot.on_line(line, time.monotonic())
        robot.tick(time.monotonic())


def dial():
    """A connection to the simulator, waited for as long as it takes."""
    waiting = False
    while True:
        try:
            conn = socket.create_connection((HOST, PORT), timeout=REDIAL_S)
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return conn
        except OSError:
            if not waiting:
                say("waiting for the simulator at %s:%d" % (HOST, PORT))
                waiting = True
            time.sleep(REDIAL_S)


def main():
    while True:
        conn = dial()
        say("connected")
        try:
            serve(conn)
            say("the simulator closed the connection")
        except OSError as error:
            say("connection lost: %s" % error)
        finally:
            conn.close()
        time.sleep(REDIAL_S)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
