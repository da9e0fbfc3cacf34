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
    later = [(t, y) for t, y in samples if t >= t0 + 0.3]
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
    print("dancer.py: Bob entered at %.4f (its clip from %.4f); %d heights follow the sine within %.4f" % (t0, start, len(later), worst))
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
