#!/usr/bin/env python3
"""Prints a table of benchmark figures and, for every workload registered as
NAME/kvt beside NAME/<peer>, the ratio of our time to the peer's."""
import json
import sys


def main(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            rows[b["name"]] = b
    print(f"{'benchmark':60} {'cpu ns':>14} {'items/s':>14}")
    for name, b in rows.items():
        ips = b.get("items_per_second")
        print(f"{name:60} {b['cpu_time']:14.1f} {ips if ips else '':>14}")
    ratios = []
    for name, b in rows.items():
        parts = name.split("/")
        if "kvt" not in parts:
            continue
        i = parts.index("kvt")
        for peer_name, p in rows.items():
            pp = peer_name.split("/")
            if len(pp) == len(parts) and pp[:i] == parts[:i] and pp[i + 1:] == parts[i + 1:] and pp[i] != "kvt":
                ratios.append((name, pp[i], b["cpu_time"] / p["cpu_time"]))
    if ratios:
        print("\nratio (our cpu time / peer cpu time; below 1 is faster)")
        for name, peer, r in ratios:
            print(f"{name:60} vs {peer:10} {r:8.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
