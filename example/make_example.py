#!/usr/bin/env python3
"""Writes the bundled example: three chromosomes of markers with a known correlation structure.

Each chromosome is a first-order autoregressive chain: neighbouring marker statistics have
correlation rho, markers d apart rho**d. Given the statistics of the w markers before it, the
exact conditional model of marker j is coefficient rho on the marker just before it (the last
column of its row, w - 1), zero on the others, and conditional standard deviation
sqrt(1 - rho**2); marker 0 has no predecessor and deviation 1. Every tenth marker carries a
mild scale table on both sides, so the files show that part of the format too.

Files written (into example/data, or the directory given as the only argument):
  chr<c>.txt_polySNPs .txt_wsize .bin_convec .bin_constd .txt_nsec .bin_scale
                      the prep file set of chromosome c
  pvalues.txt         one pointwise p-value per marker, chromosomes in order
  map.txt             a comment header, then "chr rsid pos" for every marker, same order
  thresholds.txt      significance thresholds for the per-marker threshold report

The p-values are drawn from the same chains with a few association signals added, so the
report shows strong, moderate and null markers. Only the standard library is used and the
random numbers come from a fixed seed: the output is the same byte for byte on every run.
"""

import math
import os
import random
import struct
import sys

WINDOW = 4
SEED = 20240517

# (chromosome, marker count, neighbour correlation, {marker index: mean shift of its statistic})
CHROMOSOMES = [
    (1, 150, 0.9, {40: 6.0}),
    (2, 100, 0.8, {70: 4.2}),
    (3, 50, 0.6, {25: 8.0}),
]

# Scale tables, on every tenth marker counting from marker 5: breakpoints run away from 0.0.
SCALED_MARKER_STEP = 10
SCALED_MARKER_OFFSET = 5
POSITIVE_TABLE = ([1.0, 2.5, 4.0], [1.0, 0.98, 0.95])
NON_POSITIVE_TABLE = ([-1.0, -3.0], [1.0, 0.97])

THRESHOLDS = [0.1, 0.05, 0.01]


def doubles(values):
    return struct.pack("<%dd" % len(values), *values)


def has_scale_tables(j):
    return j % SCALED_MARKER_STEP == SCALED_MARKER_OFFSET


def coefficient_rows(n, rho):
    """n rows of WINDOW coefficients: rho on the marker just before, zero elsewhere."""
    rows = []
    for j in range(n):
        row = [0.0] * WINDOW
        if j > 0:
            row[WINDOW - 1] = rho
        rows.extend(row)
    return rows


def deviations(n, rho):
    return [1.0] + [math.sqrt(1.0 - rho * rho)] * (n - 1)


def section_count_lines(n):
    lines = []
    for j in range(n):
        if has_scale_tables(j):
            lines.append("%d %d\n" % (len(NON_POSITIVE_TABLE[0]), len(POSITIVE_TABLE[0])))
        else:
            lines.append("0 0\n")
    return "".join(lines)


def scale_table_values(n):
    values = []
    for j in range(n):
        if has_scale_tables(j):
            for breakpoints, factors in (NON_POSITIVE_TABLE, POSITIVE_TABLE):
                values.extend(breakpoints)
                values.extend(factors)
    return values


def standard_normal(rng):
    """Box-Muller from two uniforms of the fixed-seed generator."""
    u1 = 1.0 - rng.random()
    u2 = rng.random()
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def chain_statistics(rng, n, rho, signals):
    """One draw of the chain's statistics, each signal spreading to its neighbours as rho**d."""
    deviation = math.sqrt(1.0 - rho * rho)
    z = []
    for j in range(n):
        noise = standard_normal(rng)
        z.append(noise if j == 0 else rho * z[-1] + deviation * noise)
    for centre, shift in signals.items():
        for j in range(n):
            z[j] += shift * rho ** abs(j - centre)
    return z


def two_sided_p(z):
    return math.erfc(abs(z) / math.sqrt(2.0))


def marker_ids(rng, count, seen):
    """count new rsids, none of them in seen (which takes them in)."""
    ids = []
    while len(ids) < count:
        rsid = "rs%d" % rng.randrange(1000, 80000000)
        if rsid not in seen:
            seen.add(rsid)
            ids.append(rsid)
    return ids


def write(path, content):
    if isinstance(content, str):
        content = content.encode("ascii")
    with open(path, "wb") as f:
        f.write(content)


def write_chromosome(directory, chromosome, n, rho, ids):
    prefix = os.path.join(directory, "chr%d" % chromosome)
    write(prefix + ".txt_polySNPs", "".join(rsid + "\n" for rsid in ids))
    write(prefix + ".txt_wsize", "%d\n" % WINDOW)
    write(prefix + ".bin_convec", doubles(coefficient_rows(n, rho)))
    write(prefix + ".bin_constd", doubles(deviations(n, rho)))
    write(prefix + ".txt_nsec", section_count_lines(n))
    write(prefix + ".bin_scale", doubles(scale_table_values(n)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data")
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(SEED)

    map_lines = ["#chr\trsid\tpos\n"]
    pvalue_lines = []
    seen_ids = set()
    for chromosome, n, rho, signals in CHROMOSOMES:
        ids = marker_ids(rng, n, seen_ids)
        write_chromosome(directory, chromosome, n, rho, ids)
        position = 10000
        for rsid, z in zip(ids, chain_statistics(rng, n, rho, signals)):
            position += rng.randrange(200, 5000)
            map_lines.append("%d\t%s\t%d\n" % (chromosome, rsid, position))
            pvalue_lines.append("%.6e\n" % two_sided_p(z))

    write(os.path.join(directory, "map.txt"), "".join(map_lines))
    write(os.path.join(directory, "pvalues.txt"), "".join(pvalue_lines))
    write(os.path.join(directory, "thresholds.txt"), "".join("%g\n" % t for t in THRESHOLDS))


if __name__ == "__main__":
    main()
