#!/usr/bin/python3
# Capacitance matrix of conductors that are bodies of revolution about one axis, in free space,
# by the method of moments on their generating curves: an independent reference for the touch
# probe's own walks (a round finger over a round ground plane).
#
# Each conductor's meridian (its outline in the r-z half plane) is cut into straight segments,
# graded towards its rims and edges (cosine spacing); every segment carries a uniform surface
# charge, so it is a band of rings. The potential of a ring of radius r' at height z' and charge q
# at (r, z) is q / (4 pi eps0) * (2 / pi) K(m) / sqrt((r + r')^2 + (z - z')^2) with
# m = 4 r r' / ((r + r')^2 + (z - z')^2) (K the complete elliptic integral of the first kind):
# it is integrated along each segment with Gauss-Legendre points, adaptively near the
# collocation point (where K has its logarithmic singularity). Collocation at the segment
# midpoints; the matrix is extrapolated from n and 2n segments (the error falls as 1/n^2 once the
# rims are resolved; all refinements are printed).
#
#   bench/round_body_capacitance.py check [--n 40,80]
#       the sphere (C = 4 pi eps0 R) and the zero-thickness disc (C = 8 eps0 R) of radius 10 mm
#   bench/round_body_capacitance.py finger [--n 40,80] [--diameter 12.7] [--length 50.8]
#                                          [--height 2.065] [--plane 40]
#       a round finger (a solid cylinder, diameter and length in mm) whose bottom stands
#       `height` mm over a zero-thickness ground disc of radius `plane` mm: prints the
#       finger's self capacitance, the coupling finger-ground and the ground's self capacitance
#       in pF; --plane 0 leaves the ground out (the finger alone in free space).
#   bench/round_body_capacitance.py button [--n 40,80] [--diameter 12.7] [--length 50.8]
#                                          [--height 2.065] [--plane 20] [--button 5]
#                                          [--board 1.6]
#       three conductors: the finger (as above), a zero-thickness button disc of radius
#       `button` mm at z = `board` mm and a zero-thickness ground disc of radius `plane` mm at
#       z = 0, all on one axis; prints the 3 x 3 Maxwell matrix in pF (the couplings as
#       positive numbers) for every refinement and extrapolated, with the largest asymmetry.
#
# Uses /usr/bin/python3 with Debian's python3-numpy and python3-scipy.
import argparse
import math
import sys
import warnings

import numpy as np
from scipy import integrate, special

EPS0_PER_MM = 8.8541878128e-15  # F/mm


def graded(a, b, n, left_edge, right_edge):
    """n + 1 points from a to b, crowded towards the ends that are edges (cosine spacing)."""
    t = np.linspace(0.0, 1.0, n + 1)
    if left_edge and right_edge:
        u = 0.5 - 0.5 * np.cos(math.pi * t)
    elif right_edge:
        u = np.sin(0.5 * math.pi * t)
    elif left_edge:
        u = 1.0 - np.cos(0.5 * math.pi * t)
    else:
        u = t
    return a + (b - a) * u


def polyline(points_r, points_z, conductor):
    return [((points_r[k], points_z[k]), (points_r[k + 1], points_z[k + 1]), conductor) for k in range(len(points_r) - 1)]


def ring_potential(r, z, rp, zp):
    """4 r' K(m) / sqrt((r + r')^2 + (z - z')^2): potential at (r, z) per unit charge density
    of a band element at (r', z'), times 4 pi eps0 (ds left out)."""
    s2 = (r + rp) ** 2 + (z - zp) ** 2
    m = np.minimum(4.0 * r * rp / s2, 1.0 - 1e-16)
    return 4.0 * rp * special.ellipk(m) / np.sqrt(s2)


GL_X, GL_W = np.polynomial.legendre.leggauss(12)


def matrix(segments):
    n = len(segments)
    p0 = np.array([s[0] for s in segments])
    p1 = np.array([s[1] for s in segments])
    mid = 0.5 * (p0 + p1)
    length = np.hypot(*(p1 - p0).T)
    A = np.empty((n, n))
    # Far pairs: Gauss-Legendre along every segment at once.
    t = 0.5 * (GL_X + 1.0)
    qr = p0[:, 0][:, None] + (p1 - p0)[:, 0][:, None] * t[None, :]
    qz = p0[:, 1][:, None] + (p1 - p0)[:, 1][:, None] * t[None, :]
    w = 0.5 * GL_W[None, :] * length[:, None]
    for i in range(n):
        A[i, :] = np.sum(ring_potential(mid[i, 0], mid[i, 1], qr, qz) * w, axis=1)
    # Near pairs (and the segment itself): adaptive integration, split at the closest point.
    for i in range(n):
        d = np.hypot(*(mid - mid[i]).T)
        for j in np.nonzero(d < 3.0 * np.maximum(length, length[i]))[0]:
            a, b = p0[j], p1[j]
            seg = b - a
            L = length[j]
            tc = np.clip(np.dot(mid[i] - a, seg) / (L * L), 0.0, 1.0)

            def f(tt):
                q = a + seg * tt
                return float(ring_potential(mid[i, 0], mid[i, 1], q[0], q[1])) * L

            pts = [tc] if 0.0 < tc < 1.0 else None
            with warnings.catch_warnings():
                # Near the singular point the rule stops at the rounding of the kernel itself.
                warnings.simplefilter("ignore", integrate.IntegrationWarning)
                A[i, j] = integrate.quad(f, 0.0, 1.0, points=pts, limit=200, epsabs=0, epsrel=1e-10)[0]
    return A, mid, length


def capacitance_matrix(segments, count):
    """Maxwell matrix in pF; lengths in mm."""
    A, mid, length = matrix(segments)
    conductor = np.array([s[2] for s in segments])
    # Charge of a band of unit density: its area 2 pi r ds.
    area = 2.0 * math.pi * mid[:, 0] * length
    C = np.zeros((count, count))
    for j in range(count):
        sigma = np.linalg.solve(A, (conductor == j).astype(float))
        for i in range(count):
            C[i, j] = np.sum(sigma[conductor == i] * area[conductor == i])
    return C * 4.0 * math.pi * EPS0_PER_MM * 1e12


def sphere(R, n):
    th = graded(math.pi, 0.0, n, False, False)
    return polyline(R * np.sin(th), R * np.cos(th), 0)


def disc(R, n, z=0.0, conductor=0):
    r = graded(0.0, R, n, False, True)
    return polyline(r, np.full_like(r, z), conductor)


def finger(a, length, z0, n, conductor):
    nb = max(4, n // 4)
    rb = graded(0.0, a, nb, False, True)
    zs = graded(z0, z0 + length, n, True, True)
    rt = graded(a, 0.0, nb, True, False)
    r = np.concatenate([rb, np.full(len(zs) - 1, a), rt[1:]])
    z = np.concatenate([np.full(len(rb), z0), zs[1:], np.full(len(rt) - 1, z0 + length)])
    return polyline(r, z, conductor)


def extrapolate(ns, values):
    if len(ns) < 2:
        return values[-1]
    n1, n2 = ns[-2], ns[-1]
    v1, v2 = values[-2], values[-1]
    return (n2 * n2 * v2 - n1 * n1 * v1) / (n2 * n2 - n1 * n1)


def print_matrix(label, C, names):
    print(label)
    for i, name in enumerate(names):
        row = "  ".join(f"{(C[i, j] if i == j else -C[i, j]):9.5f}" for j in range(len(names)))
        print(f"  {name:7s} {row}")
    asym = max(abs(C[i, j] - C[j, i]) / abs(C[i, j]) for i in range(len(names)) for j in range(len(names)) if i != j)
    print(f"  largest asymmetry {asym * 100:.4f} %")


def button_case(args, ns):
    """Finger (0), button disc (1) and ground disc (2) on one axis."""
    names = ["finger", "button", "ground"]
    print(f"finger {args.diameter} x {args.length} mm, bottom at {args.height} mm; button r {args.button} mm at "
          f"{args.board} mm; ground r {args.plane} mm at 0 (rows/columns: {', '.join(names)}; pF)")
    results = []
    for n in ns:
        segs = (finger(args.diameter / 2, args.length, args.height, n, 0) + disc(args.button, n, args.board, 1)
                + disc(args.plane, n, 0.0, 2))
        results.append(capacitance_matrix(segs, 3))
        print_matrix(f"n={n}", results[-1], names)
        sys.stdout.flush()
    ex = extrapolate(ns, results)
    print_matrix("extrapolated", ex, names)
    if len(ns) >= 2:
        change = np.max(np.abs(ex - results[-1]) / np.abs(ex))
        print(f"  largest change from n={ns[-1]} to the extrapolation {change * 100:.4f} %")


def main():
    p = argparse.ArgumentParser(description="bodies of revolution in free space, method of moments")
    p.add_argument("case", choices=["check", "finger", "button"])
    p.add_argument("--n", default="40,80", help="segments per body, refinements")
    p.add_argument("--diameter", type=float, default=12.7)
    p.add_argument("--length", type=float, default=50.8)
    p.add_argument("--height", type=float, default=2.065, help="finger bottom over the ground disc, mm")
    p.add_argument("--plane", type=float, default=None, help="ground disc radius, mm (40; 20 for button)")
    p.add_argument("--button", type=float, default=5.0, help="button disc radius, mm")
    p.add_argument("--board", type=float, default=1.6, help="button height over the ground disc, mm")
    args = p.parse_args()
    if args.plane is None:
        args.plane = 20.0 if args.case == "button" else 40.0
    ns = [int(v) for v in args.n.split(",")]
    if args.case == "check":
        R = 10.0
        for name, build, exact in [("sphere", lambda n: sphere(R, n), 4 * math.pi * EPS0_PER_MM * R * 1e12),
                                   ("disc", lambda n: disc(R, n), 8 * EPS0_PER_MM * R * 1e12)]:
            vals = []
            for n in ns:
                vals.append(capacitance_matrix(build(n), 1)[0, 0])
                print(f"{name:7s} n={n:4d}  C = {vals[-1]:.6f} pF  ({(vals[-1] / exact - 1) * 100:+.4f} %)")
            ex = extrapolate(ns, vals)
            print(f"{name:7s} extrapolated {ex:.6f} pF, exact {exact:.6f} pF ({(ex / exact - 1) * 100:+.4f} %)")
        return
    if args.case == "button":
        button_case(args, ns)
        return
    results = []
    alone = args.plane <= 0
    for n in ns:
        segs = finger(args.diameter / 2, args.length, args.height, n, 0)
        if alone:
            C = capacitance_matrix(segs, 1)
            results.append(C)
            print(f"n={n:4d}  finger self {C[0, 0]:.6f} pF")
        else:
            C = capacitance_matrix(segs + disc(args.plane, n, 0.0, 1), 2)
            results.append(C)
            print(f"n={n:4d}  finger self {C[0, 0]:.5f} pF  finger-ground {-C[0, 1]:.5f} pF  "
                  f"ground self {C[1, 1]:.5f} pF  (ground-finger {-C[1, 0]:.5f})")
        sys.stdout.flush()
    ex = extrapolate(ns, results)
    if alone:
        print(f"extrapolated  finger self {ex[0, 0]:.6f} pF")
    else:
        print(f"extrapolated  finger self {ex[0, 0]:.5f} pF  finger-ground {-ex[0, 1]:.5f} pF  ground self {ex[1, 1]:.5f} pF")


if __name__ == "__main__":
    main()
