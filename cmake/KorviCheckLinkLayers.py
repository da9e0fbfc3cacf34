#!/usr/bin/env python3
"""Keeps the areas layered at link level: every symbol an area's library
leaves undefined is defined in its own library, in the library of an area it
depends on (directly or through others), or outside the engine (the system,
Debian's libraries, our stand-ins in External/). Includes alone cannot show
this: a unit may declare a function itself, or call one that a header of its
own area declares but a higher area defines.

    KorviCheckLinkLayers.py --nm <nm> [--cxxfilt <c++filt>] <areas file>

The areas file (written by korvi_finalize_areas()) has one line per area:
    <area> TAB <archive> TAB <area it may use>;<area it may use>;...
Fails with one line per area and undeclared area it reaches, naming a few
of the symbols and the objects that use them.
"""
import argparse
import collections
import re
import subprocess
import sys

# nm's symbol kinds that define a symbol (upper case: global; weak and
# unique ones count as well).
DEFINING = set("ABCDGRSTVWiu")
SHOWN_SYMBOLS = 3
MEMBER_RE = re.compile(r"^(?:\S*\[([^\]]+)\]|(\S+)):$")


def read_archive(nm, archive):
    """(defined, undefined): symbol -> object file, from `nm -P -g`."""
    out = subprocess.run([nm, "-P", "-g", archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True)
    if out.returncode != 0:
        sys.exit("%s: %s" % (archive, out.stderr.strip()))
    defined, undefined = {}, {}
    member = archive
    for line in out.stdout.splitlines():
        # A member's header: "<archive>[<object>]:" (GNU nm) or "<object>:" (LLVM nm).
        header = MEMBER_RE.match(line.strip())
        if header:
            member = header.group(1) or header.group(2)
            continue
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.setdefault(name, member)
        elif kind in DEFINING:
            defined.setdefault(name, member)
    return defined, undefined


def demangle(cxxfilt, names):
    if not cxxfilt or not names:
        return list(names)
    out = subprocess.run([cxxfilt], input="\n".join(names), stdout=subprocess.PIPE, universal_newlines=True)
    shown = out.stdout.splitlines()
    return shown if len(shown) == len(names) else list(names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--cxxfilt", default="")
    parser.add_argument("areas")
    args = parser.parse_args()

    areas = collections.OrderedDict()
    with open(args.areas, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, archive, reach = line.split("\t")
            areas[name] = (archive, set(filter(None, reach.split(";"))) | {name})

    definitions = {}
    undefined_of = {}
    owner_of = {}
    for name, (archive, _) in areas.items():
        defined, undefined = read_archive(args.nm, archive)
        definitions[name] = defined
        undefined_of[name] = undefined
        for symbol in defined:
            owner_of.setdefault(symbol, []).append(name)

    failures = 0
    for name, (_, reach) in areas.items():
        reached = collections.OrderedDict()
        for symbol, member in sorted(undefined_of[name].items()):
            owners = owner_of.get(symbol)
            # Outside the engine's areas: the system, Debian, External/.
            if not owners or any(owner in reach for owner in owners):
                continue
            reached.setdefault(owners[0], []).append((symbol, member))
        for other, uses in reached.items():
            shown = demangle(args.cxxfilt, [symbol for symbol, _ in uses[:SHOWN_SYMBOLS]])
            examples = "; ".join("%s (in %s)" % (text, member) for text, (_, member) in zip(shown, uses))
            more = " and %d more" % (len(uses) - SHOWN_SYMBOLS) if len(uses) > SHOWN_SYMBOLS else ""
            print("area %s uses %d symbol(s) of area %s, which it does not depend on: %s%s"
                  % (name, len(uses), other, examples, more))
            failures += len(uses)
    if failures:
        print("%d reference(s) reach an area that is not a dependency: move the code to the area that owns "
              "what it uses, hand it over through a hook of the lower area, or add the DEPENDS" % failures)
        return 1
    print("Area link layering: %d libraries checked, every undefined symbol is within its area's dependencies"
          % len(areas))
    return 0


if __name__ == "__main__":
    sys.exit(main())
