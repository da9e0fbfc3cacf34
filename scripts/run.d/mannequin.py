#!/usr/bin/env python3
# The humanoid in the demo's log: the Mannequin's Animator loops the Wave
# clip (its right upper arm raised from hanging to 80 degrees and back over
# 2 s), so MannequinProbe's right-hand heights follow
#   y(t) = shoulder - L cos(40 (1 - cos(pi (t - t0))) degrees)
# with L the arm's length (shoulder to wrist) and the shoulder's world
# height from the rig's placement: the range is L (1 - cos 80 degrees),
# the lowest height shoulder - L. The clip's start t0 is fitted; the
# heights go through the avatar's muscle space both ways (the clip's curves
# were read from the posed hierarchy by the pose handler), hence 0.03.
import math
import re
import sys

RIG_Y = -0.6
SHOULDER = 0.82
ARM = 0.34
WAVE = 80.0
PERIOD = 2.0

def expected(t, t0):
    theta = math.radians(0.5 * WAVE * (1.0 - math.cos(2.0 * math.pi * (t - t0) / PERIOD)))
    return RIG_Y + SHOULDER - ARM * math.cos(theta)

def main(log_path):
    text = open(log_path, errors="replace").read()
    if "MannequinProbe: start, hand found" not in text:
        print("mannequin.py: MannequinProbe did not find the right hand")
        return 1
    samples = [(float(m.group(1)), float(m.group(2))) for m in re.finditer(r"MannequinProbe: time ([-0-9.]+), hand y ([-0-9.]+)", text)]
    # The first frame may come before the animator's first evaluation.
    samples = [(t, y) for t, y in samples if t >= samples[0][0] + 0.2] if samples else []
    if len(samples) < 8:
        print("mannequin.py: too few MannequinProbe heights (%d)" % len(samples))
        return 1
    span = max(t for t, _ in samples) - min(t for t, _ in samples)
    if span < PERIOD:
        print("mannequin.py: the heights cover %.2f s, less than one period" % span)
        return 1
    def worst_for(t0):
        return max(abs(y - expected(t, t0)) for t, y in samples)
    t0 = min((PERIOD * k / 400.0 for k in range(400)), key=worst_for)
    worst = worst_for(t0)
    low, high = min(y for _, y in samples), max(y for _, y in samples)
    want = ARM * (1.0 - math.cos(math.radians(WAVE)))
    if worst > 0.03 or abs((high - low) - want) > 0.15 * want:
        print("mannequin.py: the right hand does not follow the wave: worst %.4f from the formula (t0 %.3f), range %.4f against %.4f" % (worst, t0, high - low, want))
        return 1
    print("mannequin.py: %d hand heights follow the wave within %.4f (t0 %.3f), range %.4f against %.4f" % (len(samples), worst, t0, high - low, want))
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
