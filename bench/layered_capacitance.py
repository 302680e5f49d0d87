#!/usr/bin/python3
# Capacitance matrix of rectangular electrodes lying on the interface of a two-dielectric stack
# over ground, by the method of moments: an independent reference for the random walk where the
# electrodes sit between two dielectrics (a slider under a cover glass).
#
# Stack, bottom to top: an unbounded ground plane at z = 0, a slab of permittivity `--below`
# (thickness `--h1`), a slab of permittivity `--above` (thickness `--h2`), air. The electrodes are
# boxes standing on the interface z = h1, `--copper` thick; the box bodies stand in the upper
# dielectric (it fills the gaps between them), so with copper the upper slab is h2 + copper thick
# measured from the interface. With no copper the electrodes are sheets on the interface.
#
# Green's function of a charge in the upper slab: the spectral form of the two interfaces and the
# ground, 1/R plus the image in the lower interface at its high-frequency strength
# (above - below) / (above + below) in closed form over every panel, and the rest (smooth on the
# scale of the slab thicknesses) as a Hankel transform tabulated once over the distance and taken
# at the panel's centre.
#
# Panels: every face of every box (for sheets only the one face) is cut into rectangles graded
# towards the edges (cosine spacing), `n` across the electrode's width, n * length / width along
# it (at least 4), `--side-panels` up the side walls; uniform charge per panel, collocation at
# panel centres, capacitance extrapolated from n and 2n (the error falls as 1/n^2 once the edges
# are resolved; both values are printed).
#
#   bench/layered_capacitance.py slider --length 20 --below 4.5 [--copper 0.035] [--n 16,32]
#       three electrodes 5 mm wide with 0.5 mm gaps (the middle one centred), length in mm;
#       prints the Maxwell matrix row of the middle electrode: its self capacitance and its
#       coupling to each neighbour, and the far electrodes' coupling. --strips 5 puts five side by
#       side and prints every one's self capacitance too. With --length 15 --below 4.8
#       (--n 24,32) the sheets give 4.7724 pF and 1.0337 pF; 35 um copper (--copper 0.035, --n 12,16,
#       4 side panels) 4.967 pF and 1.1235 pF.
#   bench/layered_capacitance.py plate --width 10 --length 10 --above 1 [--n 16,32]
#       one electrode: a check against other references (with --above 1 a plate on a slab over
#       ground, bench/staircase_capacitance.py's image series; with --h1 1e6 --h2 1e6 --below 1
#       --above 1 the square plate in free space, 0.3667874 4 pi eps0 a)
#   options: --width 5 --gap 0.5 --h1 1.6 --h2 1.0 --above 7 --side-panels 2 --threads N
#
# Uses /usr/bin/python3 with Debian's python3-numpy and python3-scipy (Bessel function J0).
import argparse
import math
import os
import sys
import time

EPS0_PER_MM = 8.8541878128e-15  # F/mm


def parse():
    p = argparse.ArgumentParser(description="electrodes on a two-dielectric interface over ground, method of moments")
    p.add_argument("case", choices=["slider", "plate"])
    p.add_argument("--length", type=float, default=20.0, help="electrode length, mm")
    p.add_argument("--width", type=float, default=5.0, help="electrode width, mm")
    p.add_argument("--gap", type=float, default=0.5, help="gap between electrodes, mm")
    p.add_argument("--h1", type=float, default=1.6, help="lower dielectric thickness, mm")
    p.add_argument("--h2", type=float, default=1.0, help="upper dielectric thickness over the copper, mm")
    p.add_argument("--below", type=float, default=4.5, help="lower permittivity")
    p.add_argument("--above", type=float, default=7.0, help="upper permittivity")
    p.add_argument("--copper", type=float, default=0.0, help="copper thickness, mm (0: sheets)")
    p.add_argument("--n", default="16,32", help="panels across an electrode's width, refinements")
    p.add_argument("--side-panels", type=int, default=2)
    p.add_argument("--strips", type=int, default=3, help="slider: electrodes side by side (odd, the middle one centred)")
    p.add_argument("--threads", default="3")
    return p.parse_args()


args = parse()
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, args.threads)

import numpy as np  # noqa: E402
from scipy.special import j0  # noqa: E402


def rect_potential(u1, u2, v1, v2, h):
    """Integral of 1/sqrt(u^2 + v^2 + h^2) over [u1,u2] x [v1,v2], h >= 0 (arrays broadcast),
    finite on the rectangle's own plane and edges."""
    def F(u, v):
        a = np.sqrt(u * u + h * h)
        b = np.sqrt(v * v + h * h)
        r = np.sqrt(u * u + v * v + h * h)
        with np.errstate(divide="ignore", invalid="ignore"):
            t1 = np.where(a > 0, u * np.arcsinh(v / np.where(a > 0, a, 1.0)), 0.0)
            t2 = np.where(b > 0, v * np.arcsinh(u / np.where(b > 0, b, 1.0)), 0.0)
            t3 = np.where((h > 0) & (r > 0), h * np.arctan(u * v / np.where((h > 0) & (r > 0), h * r, 1.0)), 0.0)
        return t1 + t2 - t3
    return F(u2, v2) - F(u1, v2) - F(u2, v1) + F(u1, v1)


class Stack:
    """Charge and observer in the upper slab, heights u measured from the interface."""

    def __init__(self, h1, h2, e1, e2):
        self.h1, self.h2, self.e1, self.e2 = h1, h2, e1, e2
        self.g_inf = (e2 - e1) / (e2 + e1)
        self.g_top = (e2 - 1.0) / (e2 + 1.0)
        # The smooth part's spectrum falls as exp(-2 k min(h1, h2)); 60 decay lengths are far
        # below double precision. The step resolves J0's oscillation at the largest distance.
        self.k_max = 60.0 / (2 * min(h1, h2))

    def smooth_spectrum(self, k, s):
        """The reflected spectrum minus the interface image's high-frequency part, for a charge
        and an observer at heights u, u' with u + u' = s (cosh of k (u - u') taken as 1: the
        heights differ by at most the copper thickness, far below 1/k over the spectrum)."""
        with np.errstate(over="ignore"):
            coth = 1.0 / np.tanh(np.maximum(k, 1e-300) * self.h1)
        yd = self.e1 * coth
        gb = (self.e2 - yd) / (self.e2 + yd)
        e2h = np.exp(-2 * k * self.h2)
        n = gb * np.exp(-k * s) + self.g_top * np.exp(-k * (2 * self.h2 - s)) + 2 * gb * self.g_top * e2h
        return n / (1 - gb * self.g_top * e2h) - self.g_inf * np.exp(-k * s)

    def smooth_table(self, rho_max, s_values, d_rho=0.002):
        rho = np.arange(0.0, rho_max + 2 * d_rho, d_rho)
        dk = min(0.2 / rho_max, 0.02 / max(self.h1, self.h2))
        # Simpson's rule over k.
        nk = int(math.ceil(self.k_max / dk / 2)) * 2 + 1
        k = np.linspace(0.0, self.k_max, nk)
        w = np.full(nk, 2.0)
        w[1::2] = 4.0
        w[0] = w[-1] = 1.0
        w *= (k[1] - k[0]) / 3
        tables = []
        for s in s_values:
            f = self.smooth_spectrum(k, s) * w
            out = np.empty_like(rho)
            step = max(1, 20_000_000 // nk)
            for i in range(0, len(rho), step):
                out[i:i + step] = j0(np.outer(rho[i:i + step], k)) @ f
            tables.append(out)
        return rho, np.array(s_values), np.array(tables)


def graded(a, b, n):
    """Panel edges on [a, b], n panels, fine at both ends."""
    i = np.arange(n + 1)
    return a + (b - a) * (1 - np.cos(np.pi * i / n)) / 2


def panels_for_box(x0, x1, y0, y1, t, nx, ny, nz):
    """Rectangles as (normal axis, fixed coordinate, lo1, hi1, lo2, hi2) plus centres (x, y, u),
    normal axis 2: the rectangle spans x, y at height fixed; 0: spans y, u at x fixed; 1: x, u."""
    xs, ys = graded(x0, x1, nx), graded(y0, y1, ny)
    out = []
    faces = [0.0] if t == 0 else [0.0, t]
    for u in faces:
        for i in range(nx):
            for j in range(ny):
                out.append((2, u, xs[i], xs[i + 1], ys[j], ys[j + 1]))
    if t > 0:
        us = np.linspace(0.0, t, nz + 1)
        for x in (x0, x1):
            for j in range(ny):
                for k in range(nz):
                    out.append((0, x, ys[j], ys[j + 1], us[k], us[k + 1]))
        for y in (y0, y1):
            for i in range(nx):
                for k in range(nz):
                    out.append((1, y, xs[i], xs[i + 1], us[k], us[k + 1]))
    return out


def solve(stack, boxes, t, n, side_panels, table):
    """Maxwell capacitance matrix (F) of the boxes, n panels across the narrowest side."""
    pan, owner = [], []
    for b, (x0, x1, y0, y1) in enumerate(boxes):
        w, l = x1 - x0, y1 - y0
        nx = max(4, int(round(n * w / min(w, l))))
        ny = max(4, int(round(n * l / min(w, l))))
        p = panels_for_box(x0, x1, y0, y1, t, nx, ny, side_panels)
        pan += p
        owner += [b] * len(p)
    P = np.array(pan)
    owner = np.array(owner)
    axis, fixed, a1, b1, a2, b2 = (P[:, i] for i in range(6))
    axis = axis.astype(int)
    c1, c2 = (a1 + b1) / 2, (a2 + b2) / 2
    cx = np.where(axis == 2, c1, np.where(axis == 0, fixed, c1))
    cy = np.where(axis == 2, c2, np.where(axis == 0, c1, fixed))
    cu = np.where(axis == 2, fixed, c2)
    area = (b1 - a1) * (b2 - a2)
    N = len(P)
    rho_t, s_t, tab = table
    A = np.empty((N, N))
    rows = max(1, 4_000_000 // N)
    for r0 in range(0, N, rows):
        r = slice(r0, min(N, r0 + rows))
        X, Y, U = cx[r, None], cy[r, None], cu[r, None]
        direct = np.zeros((X.shape[0], N))
        image = np.zeros_like(direct)
        for ax in (0, 1, 2):
            m = axis == ax
            if not m.any():
                continue
            if ax == 2:   # horizontal: spans x, y at height u; its image at -u
                du, dv = (a1[m] - X, b1[m] - X), (a2[m] - Y, b2[m] - Y)
                direct[:, m] = rect_potential(du[0], du[1], dv[0], dv[1], np.abs(U - fixed[m]))
                image[:, m] = rect_potential(du[0], du[1], dv[0], dv[1], U + fixed[m])
            else:         # vertical: spans (y or x), u at x or y fixed; its image spans -u
                q, fixed_q = (Y, X) if ax == 0 else (X, Y)
                du = (a1[m] - q, b1[m] - q)
                h = np.abs(fixed_q - fixed[m])
                direct[:, m] = rect_potential(du[0], du[1], a2[m] - U, b2[m] - U, h)
                image[:, m] = rect_potential(du[0], du[1], -b2[m] - U, -a2[m] - U, h)
        rho = np.hypot(X - cx[None, :], Y - cy[None, :])
        s = U + cu[None, :]
        # Linear in s between the tabulated heights, linear in rho on the fine grid.
        if len(s_t) == 1:
            smooth = np.interp(rho, rho_t, tab[0])
        else:
            j = np.clip(np.searchsorted(s_t, s, side="right") - 1, 0, len(s_t) - 2)
            f = (s - s_t[j]) / (s_t[j + 1] - s_t[j])
            lo = np.zeros_like(rho)
            hi = np.zeros_like(rho)
            for jj in range(len(s_t) - 1):
                m = j == jj
                if m.any():
                    lo[m] = np.interp(rho[m], rho_t, tab[jj])
                    hi[m] = np.interp(rho[m], rho_t, tab[jj + 1])
            smooth = lo + f * (hi - lo)
        A[r] = (direct + stack.g_inf * image) / area[None, :] + smooth
    A /= 4 * math.pi * EPS0_PER_MM * stack.e2
    nb = len(boxes)
    V = np.zeros((N, nb))
    V[np.arange(N), owner] = 1.0
    q = np.linalg.solve(A, V)
    C = np.zeros((nb, nb))
    for b in range(nb):
        C[b] = q[owner == b].sum(axis=0)
    return C, N


def main():
    t = args.copper
    w, g, L = args.width, args.gap, args.length
    stack = Stack(args.h1, args.h2 + t, args.below, args.above)
    if args.case == "plate":
        boxes = [(0.0, w, 0.0, L)]
    else:
        m = args.strips // 2
        boxes = [(k * (w + g) - 0.5 * w, k * (w + g) + 0.5 * w, 0.0, L) for k in range(-m, m + 1)]
    t0 = time.time()
    s_values = [0.0] if t == 0 else list(np.linspace(0.0, 2 * t, 5))
    rho_max = math.hypot(boxes[-1][1] - boxes[0][0], L) * 1.01
    table = stack.smooth_table(rho_max, s_values)
    ns = [int(x) for x in args.n.split(",")]
    if args.case == "plate":
        for n in ns:
            C, N = solve(stack, boxes, t, n, args.side_panels, table)
            print(f"plate {w} x {L} mm, n {n} ({N} panels): {C[0, 0] * 1e12:.5f} pF", flush=True)
        return 0
    print(f"slider: {len(boxes)} {w} x {L} mm electrodes, {g} mm gaps, on {args.h1} mm of permittivity {args.below} "
          f"over ground under {args.h2} mm of permittivity {args.above}, copper {t * 1000:.0f} um "
          f"(table {time.time() - t0:.1f} s)", flush=True)
    results = []
    for n in ns:
        t1 = time.time()
        C, N = solve(stack, boxes, t, n, args.side_panels, table)
        results.append(C)
        c = len(boxes) // 2
        print(f"  n {n:3d} ({N} panels): middle self {C[c, c] * 1e12:.5f} pF, coupling to a neighbour "
              f"{-C[c - 1, c] * 1e12:.5f} / {-C[c + 1, c] * 1e12:.5f} pF, outer self {C[0, 0] * 1e12:.5f} pF, "
              f"outer-outer {-C[0, -1] * 1e12:.5f} pF  ({time.time() - t1:.1f} s)", flush=True)
        if len(boxes) > 3:
            print("    self from left to right " + ", ".join(f"{C[k, k] * 1e12:.5f}" for k in range(len(boxes))) + " pF")
    if len(ns) >= 2:
        a, b = ns[-2], ns[-1]
        Ce = (results[-1] * b * b - results[-2] * a * a) / (b * b - a * a)
        c = len(boxes) // 2
        print(f"  extrapolated in 1/n^2: middle self {Ce[c, c] * 1e12:.5f} pF, coupling to a neighbour "
              f"{-Ce[c - 1, c] * 1e12:.5f} pF, outer self {Ce[0, 0] * 1e12:.5f} pF, outer-outer {-Ce[0, -1] * 1e12:.5f} pF")
        if len(boxes) > 3:
            print("    self from left to right " + ", ".join(f"{Ce[k, k] * 1e12:.5f}" for k in range(len(boxes))) + " pF")
    return 0


if __name__ == "__main__":
    sys.exit(main())
