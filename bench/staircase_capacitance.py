#!/usr/bin/python3
# Free-space capacitance of a zero-thickness conductor made of whole pixels, by the method of
# moments: an independent reference for the random walk on the exact pixel staircase the rasteriser
# gives a round disc (and on the square plate, whose exact value 0.3667874 * 4 pi eps0 a checks the
# method).
#
# Each pixel is split into s x s square panels of uniform charge; the potential of a panel at the
# centre of every panel is integrated in closed form (the self term included), the collocation
# system is solved for unit potential, and the capacitance is extrapolated in the panel size
# h = 1/s from s = 1, 2, 3 (C = C0 + a h + b h^2). The mask's eight-fold symmetry (mirrors in x, y
# and the diagonal about the disc's centre) keeps one unknown per orbit of panels.
#
#   bench/staircase_capacitance.py disc 50 [100 ...]     round disc R = 0.5 in as the accuracy
#                                                          bench rasterises it (centre 0.75 in)
#   bench/staircase_capacitance.py plate 20 [40 ...]     1 in square plate
#   options: --subdivisions 1,2,3  --threads N (numpy's BLAS threads)
#
# Uses /usr/bin/python3 with Debian's python3-numpy.
import math
import os
import sys
import time

threads = "2"
if "--threads" in sys.argv:
    threads = sys.argv[sys.argv.index("--threads") + 1]
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, threads)

import numpy as np  # noqa: E402

EPS0_PER_INCH = 8.8541878128e-12 * 0.0254  # F/in
SQUARE_PLATE_EXACT = 0.3667874 * 4 * math.pi * EPS0_PER_INCH  # 1 in side


def disc_mask(dpi, side=1.5, centre=0.75, radius=0.5):
    """Pixels whose centre lies inside the circle, with the bench's own arithmetic."""
    n = int(round(side * dpi))
    rows = []
    for y in range(n):
        yy = (y + 0.5) / dpi
        rows.append([((x + 0.5) / dpi - centre) * ((x + 0.5) / dpi - centre) +
                     (yy - centre) * (yy - centre) < radius * radius for x in range(n)])
    return np.array(rows, dtype=bool)


def plate_mask(dpi, side=1.5, lo=0.25, hi=1.25):
    n = int(round(side * dpi))
    c = (np.arange(n) + 0.5) / dpi
    inside = (c >= lo) & (c < hi)
    return inside[None, :] & inside[:, None]


def _transform(mask, fx, fy, t):
    m = mask[:, ::-1] if fx else mask
    m = m[::-1, :] if fy else m
    return m.T if t else m


def rect_integral(u1, u2, v1, v2):
    """Integral of 1/sqrt(u^2+v^2) over [u1,u2] x [v1,v2] (arrays broadcast)."""
    def F(u, v):
        au, av = np.abs(u), np.abs(v)
        with np.errstate(divide="ignore", invalid="ignore"):
            a = np.where(au > 0, u * np.arcsinh(v / np.where(au > 0, au, 1.0)), 0.0)
            b = np.where(av > 0, v * np.arcsinh(u / np.where(av > 0, av, 1.0)), 0.0)
        return a + b
    return F(u2, v2) - F(u1, v2) - F(u2, v1) + F(u1, v1)


def capacitance(mask, dpi, s, chunk_entries=20_000_000):
    """Capacitance in farads of the pixel mask with s x s panels per pixel."""
    # Crop to the metal's bounding box: panel centres are taken relative to its centre, and the
    # symmetry needs the metal to be symmetric about it.
    ys, xs = np.nonzero(mask)
    mask = mask[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    ys, xs = np.nonzero(mask)
    n = mask.shape[0]
    assert mask.shape[0] == mask.shape[1], "the metal's bounding box is not square"
    # The mirrors that map the metal onto itself (rounding can make a rasterised disc lose some).
    ops = [(fx, fy, t) for fx in (False, True) for fy in (False, True) for t in (False, True)
           if np.array_equal(mask, _transform(mask, fx, fy, t))]
    sub = (np.arange(s) + 0.5)
    px = (xs[:, None, None] * s + sub[None, None, :]) - n * s / 2.0
    py = (ys[:, None, None] * s + sub[None, :, None]) - n * s / 2.0
    px = np.broadcast_to(px, (len(xs), s, s)).ravel()
    py = np.broadcast_to(py, (len(xs), s, s)).ravel()
    # Orbit of each panel: the smallest code of its images (coordinates are half-integers).
    span = 4 * n * s + 8
    def code(x, y):
        return np.round(2 * x + span // 2).astype(np.int64) * span + np.round(2 * y + span // 2).astype(np.int64)
    keys = None
    for fx, fy, t in ops:
        x, y = (-px if fx else px), (-py if fy else py)
        if t:
            x, y = y, x
        k = code(x, y)
        keys = k if keys is None else np.minimum(keys, k)
    uniq, orbit, count = np.unique(keys, return_inverse=True, return_counts=True)
    m = len(uniq)
    # One representative panel per orbit (the first one found).
    rep = np.full(m, -1)
    rep[orbit[::-1]] = np.arange(len(orbit))[::-1]
    order = np.argsort(orbit, kind="stable")
    starts = np.searchsorted(orbit[order], np.arange(m))
    # Panels sit on a unit grid, so a panel's potential at another's centre depends only on the
    # integer offset |dx|, |dy|: one table of the closed-form integral serves the whole matrix.
    ix = np.round(px - px.min()).astype(np.int64)
    iy = np.round(py - py.min()).astype(np.int64)
    span_t = int(max(ix.max(), iy.max())) + 1
    d = np.arange(span_t, dtype=float)
    table = rect_integral(d[None, :] - 0.5, d[None, :] + 0.5, d[:, None] - 0.5, d[:, None] + 0.5)  # [dy, dx]
    sxi, syi = ix[order], iy[order]
    A = np.empty((m, m))
    rows = max(1, chunk_entries // len(px))
    for r0 in range(0, m, rows):
        r = rep[r0:r0 + rows]
        P = table[np.abs(iy[r][:, None] - syi[None, :]), np.abs(ix[r][:, None] - sxi[None, :])]
        A[r0:r0 + rows] = np.add.reduceat(P, starts, axis=1)
    # Unit potential: sum_j A_ij sigma_j * h / (4 pi eps0) = 1 with h the panel side in inches
    # (the integral in panel units scales by h).
    h = 1.0 / (dpi * s)
    sigma = np.linalg.solve(A, np.full(m, 4 * math.pi * EPS0_PER_INCH / h))
    return float(np.sum(sigma * count) * h * h)


def extrapolate(subs, values):
    """C0 of C = C0 + sum_k a_k h^k through the points (h = 1/s), polynomial of degree len-1."""
    h = 1.0 / np.asarray(subs, dtype=float)
    V = np.vander(h, len(h), increasing=True)
    return float(np.linalg.solve(V, np.asarray(values))[0])


def main():
    args = [a for a in sys.argv[1:]]
    subs = [1, 2, 3]
    if "--subdivisions" in args:
        i = args.index("--subdivisions")
        subs = [int(x) for x in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--threads" in args:
        i = args.index("--threads")
        del args[i:i + 2]
    if len(args) < 2 or args[0] not in ("disc", "plate"):
        print(__doc__ if __doc__ else "usage: staircase_capacitance.py disc|plate dpi [dpi ...]")
        print("usage: staircase_capacitance.py disc|plate dpi [dpi ...] [--subdivisions 1,2,3]")
        return 2
    case = args[0]
    ref = 8 * EPS0_PER_INCH * 0.5 if case == "disc" else SQUARE_PLATE_EXACT
    ref_name = "8 eps0 R" if case == "disc" else "exact square"
    print(f"{case}: method of moments on the pixel mask, panels 1/s pixel, extrapolated in 1/s; "
          f"reference {ref_name} = {ref * 1e12:.5f} pF")
    print(f"{'dpi':>5} {'pixels':>7} {'area/ref':>9} " + " ".join(f"{'C(s=%d) pF' % s:>12}" for s in subs) +
          f" {'C0 pF':>10} {'C0(lin) pF':>11} {'C0/ref-1 %':>11} {'time s':>7}")
    for dpi in (float(a) for a in args[1:]):
        t0 = time.time()
        mask = plate_mask(dpi) if case == "plate" else disc_mask(dpi)
        area = mask.sum() / dpi ** 2
        area_ref = math.pi * 0.25 if case == "disc" else 1.0
        values = [capacitance(mask, dpi, s) for s in subs]
        c0 = extrapolate(subs, values)
        c_lin = extrapolate(subs[-2:], values[-2:])
        print(f"{dpi:5.0f} {int(mask.sum()):7d} {area / area_ref:9.5f} " +
              " ".join(f"{v * 1e12:12.6f}" for v in values) +
              f" {c0 * 1e12:10.6f} {c_lin * 1e12:11.6f} {(c0 / ref - 1) * 100:11.3f} {time.time() - t0:7.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
