#!/usr/bin/env python3
"""Prints, for each benchmark binary's JSON results: its figures; the ratio
of each of our workloads against its peers; and how the cost per item grows
from one table size to the next.

Names are split at '/'. Our variant is the part that starts with "kvt"
(kvt, kvt_cursor, kvt_table, ...); a peer is any name of the same binary that
differs from ours only in that part and whose part there does not start with
"kvt". Results are never merged across binaries, so a workload of the same
name in two binaries keeps both figures.

Growth: names with a part "rows:R" are grouped by the rest of the name; for
each step to the next larger R the script prints the time per item at the
larger size over the time per item at the smaller (1.00 is linear growth,
2.00 means each item costs twice as much at the larger size).

Counters: where ours and a peer both report a size counter (file_bytes,
peak_bytes), the script prints ours over the peer's as well."""
import json
import os
import sys

SIZE_COUNTERS = ("file_bytes", "peak_bytes")


def per_item_ns(b):
    ips = b.get("items_per_second")
    if ips:
        return 1e9 / ips
    return None


def cpu_ns(b):
    # cpu_time is given in the benchmark's own unit.
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale


def report(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        rows[b["name"]] = b
    if not rows:
        return
    print(f"\n== {os.path.basename(path)}")
    print(f"{'benchmark':64} {'cpu ms':>12} {'items/s':>14}")
    for name, b in rows.items():
        ips = b.get("items_per_second")
        ips_text = f"{ips:14.0f}" if ips else f"{'':>14}"
        print(f"{name:64} {cpu_ns(b) / 1e6:12.3f} {ips_text}")

    ratios = []
    for name, b in rows.items():
        parts = name.split("/")
        ours = [i for i, p in enumerate(parts) if p.startswith("kvt")]
        if len(ours) != 1:
            continue
        i = ours[0]
        for peer_name, p in rows.items():
            pp = peer_name.split("/")
            if (len(pp) == len(parts) and pp[:i] == parts[:i] and pp[i + 1:] == parts[i + 1:]
                    and not pp[i].startswith("kvt")):
                a, z = per_item_ns(b), per_item_ns(p)
                if a is None or z is None:
                    a, z = cpu_ns(b), cpu_ns(p)
                ratios.append((name, pp[i], a / z))
                for c in SIZE_COUNTERS:
                    ca, cz = b.get(c), p.get(c)
                    if ca is not None and cz and cz > 0 and ca >= 0:
                        ratios.append((f"{name} [{c}]", pp[i], ca / cz))
    if ratios:
        print("\nratio (our time per item / peer's; below 1 is faster)")
        for name, peer, r in ratios:
            print(f"{name:64} vs {peer:10} {r:8.2f}")

    groups = {}
    for name, b in rows.items():
        parts = name.split("/")
        sized = [i for i, p in enumerate(parts) if p.startswith("rows:")]
        if len(sized) != 1 or per_item_ns(b) is None:
            continue
        i = sized[0]
        key = "/".join(parts[:i] + parts[i + 1:])
        groups.setdefault(key, []).append((int(parts[i][5:]), per_item_ns(b)))
    steps = []
    for key, sizes in groups.items():
        sizes.sort()
        for (r0, t0), (r1, t1) in zip(sizes, sizes[1:]):
            steps.append((key, r0, r1, t1 / t0))
    if steps:
        print("\ngrowth (time per item at the larger size / at the smaller; 1.00 is linear)")
        for key, r0, r1, g in steps:
            print(f"{key:56} {r0:>9} -> {r1:<9} {g:8.2f}")


def main(paths):
    for path in paths:
        report(path)


if __name__ == "__main__":
    main(sys.argv[1:])
