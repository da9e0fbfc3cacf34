#!/usr/bin/env python3
# The animator in the demo's log: the dancer controller starts in Idle and
# enters Bob once Idle has played (StateLogger logs Bob at its exit time of
# 1 s, less the 0.25 s blend; a state without a motion gets no state
# messages from the controller, so Idle's own enter is checked only when
# logged: before Bob), and from Bob's start on the cube "Dancer" follows the
# Bob clip's y = 0.5 sin(pi (t - t0)), checked here from the formula and not
# from the clip. The first 0.3 s after the enter time are the cross-fade
# from Idle (no motion) and are left out; within a frame (1/60 s at the
# steepest) the logged height may lag, hence 0.03.
import math
import re
import sys
import zlib

def main(log_path):
    text = open(log_path, errors="replace").read()
    enters = [(m.group(1), float(m.group(2))) for m in re.finditer(r"StateLogger: enter (\w+) at ([-0-9.]+)", text)]
    names = [n for n, _ in enters]
    if "Bob" not in names or ("Idle" in names and names.index("Idle") > names.index("Bob")):
        print("dancer.py: StateLogger did not log Bob after Idle (%s)" % names)
        return 1
    t0 = dict((n, t) for n, t in reversed(enters))["Bob"]
    if t0 < 0.7:
        print("dancer.py: Bob entered at %.4f, before Idle played out" % t0)
        return 1
    samples = [(float(m.group(1)), float(m.group(2))) for m in re.finditer(r"DancerProbe: time ([-0-9.]+), y ([-0-9.]+)", text)]
    # AnimatorDriver cross-fades to Sway (no motion) at 6 s through the
    # script API: the sine holds until then, and the state it reaches
    # carries the hash of "Sway" (zlib's CRC-32, as a signed 32-bit value).
    fade = re.search(r"AnimatorDriver: cross-fade at ([-0-9.]+), speed ([-0-9.]+)", text)
    sway = re.search(r"AnimatorDriver: in Sway (-?[0-9]+) at ([-0-9.]+)", text)
    expected = zlib.crc32(b"Sway")
    expected = expected - (1 << 32) if expected >= (1 << 31) else expected
    if not fade or not sway or float(fade.group(2)) != 0.5:
        print("dancer.py: AnimatorDriver did not log its cross-fade at speed 0.50 and its arrival in Sway")
        return 1
    if int(sway.group(1)) != expected or float(sway.group(2)) < float(fade.group(1)):
        print("dancer.py: AnimatorDriver reached Sway with hash %s at %s, not %d after the cross-fade" % (sway.group(1), sway.group(2), expected))
        return 1
    faded = float(fade.group(1))
    later = [(t, y) for t, y in samples if t >= t0 + 0.3 and t < faded]
    if len(later) < 4:
        print("dancer.py: too few DancerProbe heights after Bob began at %.4f (%d)" % (t0, len(later)))
        return 1
    # The state machine names a state entered once it has weight, one
    # frame after its clip started: the clip's start is taken within the
    # 0.1 s before the logged enter, where the sine fits best.
    def worst_for(start):
        return max(abs(y - 0.5 * math.sin(math.pi * (t - start))) for t, y in later)
    start = min((t0 - 0.001 * k for k in range(101)), key=worst_for)
    worst = worst_for(start)
    spread = max(y for _, y in later) - min(y for _, y in later)
    if worst > 0.03 or spread < 0.3:
        print("dancer.py: the Dancer does not follow 0.5 sin(pi (t - t0)) for t0 within 0.1 s before %.4f: worst %.4f, spread %.4f" % (t0, worst, spread))
        return 1
    print("dancer.py: Bob entered at %.4f (its clip from %.4f); %d heights follow the sine within %.4f; AnimatorDriver cross-faded at %.4f and reached Sway %d"
          % (t0, start, len(later), worst, faded, expected))
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
