"""The levels console-sim sends: its travelling half-wave, computed here the
way tools/console-sim/dmx_sender.cpp does, so tests can tell what a console
sent without reading the tool's code."""
import math


def sent_levels(console, port, frame_number, count, fps=44.0):
    """The levels console-sim sends for a port in a frame."""
    seconds = frame_number / fps
    speed = 0.3 + 0.07 * port + 0.11 * console
    offset = 0.37 * console + port / 8.0
    levels = []
    for channel in range(count):
        wave = math.sin(2.0 * math.pi * (seconds * speed + channel / 40.0 + offset))
        levels.append(math.floor(255.0 * wave + 0.5) if wave > 0 else 0)
    return levels
