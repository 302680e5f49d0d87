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
#   bench/staircase_capacitance.py diamond 10 [...]      the square of half-diagonal 0.5 in turned
#                                                          by 45 degrees, centre 0.75 in
#   bench/staircase_capacitance.py button 127 [254]      the 10 mm button on 1.6 mm of permittivity 4.8
#                                                          over ground, slab and ground unbounded
#   bench/staircase_capacitance.py plates 40             the two 1 in plates on both faces of a 0.0625 in
#                                                          slab of permittivity 4.8 in free space (slab
#                                                          unbounded): C11 and Cm from the mode with both
#                                                          plates at 1 V and the one at 1 V and -1 V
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


def diamond_mask(dpi, side=1.5, centre=0.75, half_diagonal=0.5):
    """Pixels whose centre lies inside the square turned by 45 degrees (all steps, no flat edge)."""
    n = int(round(side * dpi))
    rows = []
    for y in range(n):
        yy = (y + 0.5) / dpi
        rows.append([abs((x + 0.5) / dpi - centre) + abs(yy - centre) < half_diagonal for x in range(n)])
    return np.array(rows, dtype=bool)


def button_mask(dpi, side=40 / 25.4, radius=5 / 25.4):
    """The touch button of button_world.h: a 10 mm disc in the middle of a 40 mm board."""
    n = int(round(side * dpi))
    c = side / 2
    rows = []
    for y in range(n):
        dy = (y + 0.5) / dpi - c
        rows.append([((x + 0.5) / dpi - c) * ((x + 0.5) / dpi - c) + dy * dy < radius * radius for x in range(n)])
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


def rect_integral_at_height(u1, u2, v1, v2, z):
    """Integral of 1/sqrt(u^2+v^2+z^2) over [u1,u2] x [v1,v2] for z > 0 (arrays broadcast)."""
    def F(u, v):
        r = np.sqrt(u * u + v * v + z * z)
        return (u * np.arcsinh(v / np.sqrt(u * u + z * z)) + v * np.arcsinh(u / np.sqrt(v * v + z * z)) -
                z * np.arctan(u * v / (z * r)))
    return F(u2, v2) - F(u1, v2) - F(u2, v1) + F(u1, v1)


def two_face_table(d, t_panels, er, sign):
    """Panel table for the same mask on both faces of an unbounded slab (thickness t_panels in
    panel units, permittivity er) in free space, without ground: the potential on one face of the
    face's own panels plus sign times that of the other face's panels at the same offset. With
    k = (er - 1) / (er + 1), a charge on one face gives, on that face,
    (1 - k) [1/r + (1 + k) sum_{m>=1} k^(2m-1) / sqrt(r^2 + (2mt)^2)], and on the other face
    (1 - k^2) sum_{n>=0} k^(2n) / sqrt(r^2 + ((2n+1)t)^2), from the spectral form of the two
    interfaces expanded in exp(-2kt). Every image is integrated over its panel exactly."""
    k = (er - 1) / (er + 1)
    lo_u, hi_u = d[None, :] - 0.5, d[None, :] + 0.5
    lo_v, hi_v = d[:, None] - 0.5, d[:, None] + 0.5
    same = rect_integral(lo_u, hi_u, lo_v, hi_v)
    other = np.zeros_like(same)
    n = 0
    while k ** (2 * n) > 1e-13:
        other += k ** (2 * n) * rect_integral_at_height(lo_u, hi_u, lo_v, hi_v, (2 * n + 1) * t_panels)
        m = n + 1
        same = same + (1 + k) * k ** (2 * m - 1) * rect_integral_at_height(lo_u, hi_u, lo_v, hi_v, 2 * m * t_panels)
        n += 1
    return (1 - k) * same + sign * (1 - k * k) * other


def capacitance(mask, dpi, s, chunk_entries=20_000_000, slab=None, two_faces=None):
    """Capacitance in farads of the pixel mask with s x s panels per pixel. slab = (thickness in
    inches, permittivity): the mask lies on an unbounded slab over an unbounded ground plane
    instead of in free space. two_faces = (thickness in inches, permittivity, sign): the mask lies
    on both faces of an unbounded slab in free space, at potentials 1 and sign; the charge of one
    face is returned."""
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
    if two_faces is not None:
        t, er, sign = two_faces
        table = two_face_table(d, t * dpi * s, er, sign)
    if slab is not None:
        # A charge on top of a slab (thickness t, permittivity er) over ground: with
        # k = (er - 1) / (er + 1) the potential on the top face is 2 / (1 + er) times
        # 1/r - (1 + k) sum_n (-k)^(n-1) / sqrt(r^2 + (2 n t)^2) (images of the slab's faces and
        # the ground). The images are far from the panel (2t against a panel of 1/s pixel), so
        # they are taken at the panel's centre.
        t, er = slab
        k = (er - 1) / (er + 1)
        rho2 = d[None, :] ** 2 + d[:, None] ** 2
        images = np.zeros_like(table)
        n = 1
        while abs(k) ** (n - 1) > 1e-12:
            hn = 2 * n * t * dpi * s  # in panel units
            images += (-k) ** (n - 1) / np.sqrt(rho2 + hn * hn)
            n += 1
        table = 2 / (1 + er) * (table - (1 + k) * images)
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


def plates_main(dpis, subs, t=0.0625, er=4.8):
    """The two 1 in plates on both faces of the slab: C11 (Maxwell) and Cm = -C12 from the even
    mode (both at 1 V) and the odd mode (1 V and -1 V): C11 = (Qe + Qo) / 2, Cm = (Qo - Qe) / 2."""
    print(f"plates: 1 in squares on both faces of an unbounded slab ({t} in, permittivity {er}) in free space, "
          f"method of moments, panels 1/s pixel, extrapolated in 1/s; references for 35 um copper "
          f"C11 19.14 pF, Cm 18.48 pF")
    print(f"{'dpi':>5} {'mode':>5} " + " ".join(f"{'Q(s=%d) pF' % s:>12}" for s in subs) +
          f" {'Q0 pF':>10} {'Q0(lin) pF':>11}")
    for dpi in (float(a) for a in dpis):
        t0 = time.time()
        mask = plate_mask(dpi, side=2.0, lo=0.5, hi=1.5)
        q0 = {}
        for name, sign in (("even", 1.0), ("odd", -1.0)):
            values = [capacitance(mask, dpi, s, two_faces=(t, er, sign)) for s in subs]
            q0[name] = (extrapolate(subs, values), extrapolate(subs[-2:], values[-2:]))
            print(f"{dpi:5.0f} {name:>5} " + " ".join(f"{v * 1e12:12.6f}" for v in values) +
                  f" {q0[name][0] * 1e12:10.6f} {q0[name][1] * 1e12:11.6f}", flush=True)
        for i, label in ((0, "extrapolated"), (1, "linear from the last two")):
            e, o = q0["even"][i], q0["odd"][i]
            print(f"{dpi:5.0f} {label}: C11 {(e + o) / 2 * 1e12:.5f} pF, Cm {(o - e) / 2 * 1e12:.5f} pF "
                  f"(35 um refs: {((e + o) / 2 / 19.14e-12 - 1) * 100:+.3f} %, {((o - e) / 2 / 18.48e-12 - 1) * 100:+.3f} %)"
                  f"  {time.time() - t0:.1f} s", flush=True)
    return 0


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
    if len(args) >= 2 and args[0] == "plates":
        return plates_main(args[1:], subs)
    if len(args) < 2 or args[0] not in ("disc", "plate", "diamond", "button"):
        print(__doc__ if __doc__ else "usage: staircase_capacitance.py disc|plate dpi [dpi ...]")
        print("usage: staircase_capacitance.py disc|plate|diamond|button|plates dpi [dpi ...] [--subdivisions 1,2,3]")
        return 2
    case = args[0]
    # The diamond's reference is the exact square of its side (0.5 sqrt 2 in).
    ref = {"disc": 8 * EPS0_PER_INCH * 0.5, "plate": SQUARE_PLATE_EXACT, "diamond": SQUARE_PLATE_EXACT * math.sqrt(0.5),
           "button": 2.980e-12}[case]
    ref_name = {"disc": "8 eps0 R", "plate": "exact square", "diamond": "exact square of side 0.707 in",
                "button": "35 um boundary elements on the 40 mm board (the slab here is unbounded)"}[case]
    slab = (1.6 / 25.4, 4.8) if case == "button" else None
    print(f"{case}: method of moments on the pixel mask, panels 1/s pixel, extrapolated in 1/s; "
          f"reference {ref_name} = {ref * 1e12:.5f} pF")
    print(f"{'dpi':>5} {'pixels':>7} {'area/ref':>9} " + " ".join(f"{'C(s=%d) pF' % s:>12}" for s in subs) +
          f" {'C0 pF':>10} {'C0(lin) pF':>11} {'C0/ref-1 %':>11} {'time s':>7}")
    for dpi in (float(a) for a in args[1:]):
        t0 = time.time()
        mask = {"plate": plate_mask, "disc": disc_mask, "diamond": diamond_mask, "button": button_mask}[case](dpi)
        area = mask.sum() / dpi ** 2
        area_ref = {"disc": math.pi * 0.25, "plate": 1.0, "diamond": 0.5, "button": math.pi * (5 / 25.4) ** 2}[case]
        values = [capacitance(mask, dpi, s, slab=slab) for s in subs]
        c0 = extrapolate(subs, values)
        c_lin = extrapolate(subs[-2:], values[-2:])
        print(f"{dpi:5.0f} {int(mask.sum()):7d} {area / area_ref:9.5f} " +
              " ".join(f"{v * 1e12:12.6f}" for v in values) +
              f" {c0 * 1e12:10.6f} {c_lin * 1e12:11.6f} {(c0 / ref - 1) * 100:11.3f} {time.time() - t0:7.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
