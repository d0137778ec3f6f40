#!/usr/bin/python3
"""Writes the hand-made seeds of the level fuzzer (fuzz/corpus/level_fuzzer/seed-*).

Each seed is encoded for level_fuzzer.cpp's decode(): the same fields in
the same order, every value given as the one it must decode to. The seeds
aim at the kernels' fallback and tail branches: rows longer than the
look-ahead distance, cells on and next to both ends of the clamp range,
corners on and next to the frame's edges, one-row and one-column frames,
odd frames for the mosaic. Run it after changing decode(), then check the
kernels' coverage with scripts/kernel_coverage.sh.

Usage: fuzz/level_seeds.py [corpus-dir]
"""

import os
import sys


class Encoder:
    def __init__(self):
        self.data = bytearray()

    def byte(self, value):
        self.data.append(value & 0xFF)

    def in_range(self, low, high, value):
        assert low <= value <= high, (low, high, value)
        pick = value - low
        self.data += bytes([pick >> 8, pick & 0xFF])

    def flag(self, value):
        self.byte(1 if value else 0)


def side(enc, value):
    if value <= 9:
        enc.byte(0)
        enc.in_range(1, 9, value)
    elif value <= 40:
        enc.byte(1)
        enc.in_range(1, 40, value)
    elif value <= 140:
        enc.byte(2)
        enc.in_range(1, 140, value)
    else:
        enc.byte(3)
        enc.in_range(2040, 2100, value)


def corner(enc, value, extent):
    if value == 0:
        enc.byte(0)
    elif value == extent:
        enc.byte(1)
    else:
        enc.byte(2)
        enc.in_range(0, extent, value)


def tilt(enc, value):
    if value == 0:
        enc.byte(0)
    elif -20 <= value <= 20:
        enc.byte(1)
        enc.in_range(-20, 20, value)
    elif value in (180, 360):
        enc.byte(3)
        enc.flag(value == 180)
    else:
        enc.byte(2)
        enc.in_range(-400, 400, value)


def encode(origin, grid, target, quality=0, tone=0, uniform=0, dark_kind=0, filter_mode=0,
           invert=0, swap=0, mirror=(0, 0), tilts=(0, 0, 0, 0), full_frame=None, window=None,
           longer=None, edits=(), frame=None):
    """longer: None, or 0 ... 15 for 120 + 2 * longer more output columns.
    edits: (cell, kind, value, frac_x, frac_y) with kind 0 lower, 1 upper,
    2 upper - 1, 3 lower + value.
    frame: None for the generated frame, or a byte pattern that feeds it."""
    enc = Encoder()
    ow, oh = origin
    side(enc, ow)
    enc.in_range(1, 48, oh if ow <= 200 else 1)
    if ow > 200:
        enc.in_range(1, 6, oh)
    if full_frame is None:
        enc.byte(1)
    else:
        cut_x, cut_y, extra_w, extra_h = full_frame
        enc.byte(0)
        enc.in_range(0, 7, cut_x)
        enc.in_range(0, 7, cut_y)
        enc.in_range(1, 9, extra_w)
        enc.in_range(1, 9, extra_h)
    for k in range(0, 8, 2):
        corner(enc, grid[k], ow)
        corner(enc, grid[k + 1], oh)
    for t in tilts:
        tilt(enc, t)
    tw, th = target
    enc.in_range(1, 70, tw)
    enc.in_range(1, 40, th)
    enc.byte(quality)
    enc.flag(tone == 0)
    if tone != 0:
        enc.in_range(-64, 63, tone)
    enc.byte(uniform)
    enc.byte(dark_kind)
    enc.in_range(0, 4, filter_mode)
    enc.byte(invert)
    enc.byte(swap)
    enc.byte(mirror[0])
    enc.byte(mirror[1])
    enc.flag(window is not None)
    if window is not None:
        out_w, out_h = (th, tw) if swap else (tw, th)
        x, y, w, h = window
        enc.in_range(1, out_w, w)
        enc.in_range(1, out_h, h)
        enc.in_range(0, out_w - w, x)
        enc.in_range(0, out_h - h, y)
    enc.byte(0 if longer is None else 0xF0 | longer)
    # Bytes that feed the frame generator, then the 64-byte edit block.
    body = bytes(frame) if frame is not None else bytes(range(7, 251, 3))
    tail = Encoder()
    tail.byte(len(edits))
    for cell, kind, value, fx, fy in edits:
        tail.in_range(0, 65535, cell)
        tail.byte(kind)
        if kind == 3:
            tail.in_range(0, 65535, value)
        tail.byte(fx)
        tail.byte(fy)
    assert len(edits) < 16 and len(tail.data) <= 64
    tail.data += bytes(64 - len(tail.data))
    return bytes(enc.data) + body + bytes(tail.data)


def corners_on(w, h, inset=0):
    """Corners on the frame's outermost pixels, or `inset` pixels inside."""
    a, bx, by = inset, w - 1 - inset, h - 1 - inset
    return (a, a, bx, a, a, by, bx, by)


def far_corners(w, h):
    """Right and bottom corners on x = w and y = h: just past the last pixel."""
    return (0, 0, w, 0, 0, h, w, h)


def seeds():
    s = {}
    # Rows past the look-ahead distance, every sampler, interior cells so
    # that the vector paths (and their prefetches) run, plus both clamp ends.
    for quality in (0, 1, 2):
        s[f"seed-long-rows-mode{quality}"] = encode(
            (40, 30), corners_on(40, 30, 3), (60, 20), quality=quality, longer=quality * 5,
            edits=[(3, 0, 0, 255, 255), (150, 1, 0, 255, 255), (151, 2, 0, 128, 255)])
    s["seed-long-rows-mosaic-even"] = encode((40, 30), corners_on(40, 30), (60, 20), longer=9)
    s["seed-long-rows-mosaic-odd-lock"] = encode((41, 31), far_corners(41, 31), (70, 30), filter_mode=3,
                                                 longer=15, invert=1)
    s["seed-long-rows-swapped-bicubic"] = encode((64, 48), corners_on(64, 48, 1), (30, 40), quality=2,
                                                 swap=1, longer=7)
    # Corners on and next to the frame's edges, every sampler, odd and even
    # frames: groups that touch the buffer's last bytes.
    for quality in (0, 1, 2):
        for name, grid, size in (("on", far_corners(17, 13), (17, 13)),
                                 ("next-to", corners_on(17, 13), (17, 13)),
                                 ("inset", corners_on(24, 10, 1), (24, 10))):
            w, h = size
            s[f"seed-corners-{name}-edges-mode{quality}"] = encode(
                size, grid, (w + 16, h + 3), quality=quality, filter_mode=3 if quality == 0 else 1,
                edits=[(0, 0, 0, 0, 0), (1, 1, 0, 255, 255), (2, 2, 0, 255, 1), (w + 5, 1, 0, 7, 250)])
    # Every cell of a group on the clamp range's two ends.
    for quality in (1, 2):
        edits = [(k, 1, 0, 200, 200) for k in range(0, 12, 2)] + [(k, 2, 0, 60, 90) for k in range(1, 11, 2)]
        s[f"seed-group-on-upper-end-mode{quality}"] = encode((9, 7), corners_on(9, 7), (8, 2),
                                                             quality=quality, edits=edits)
    # One-row, one-column and two-row frames.
    s["seed-one-row-bilinear"] = encode((37, 1), (0, 0, 36, 0, 0, 0, 36, 0), (40, 3), quality=1)
    s["seed-two-rows-bicubic"] = encode((37, 2), (0, 0, 36, 0, 0, 1, 36, 1), (40, 3), quality=2)
    s["seed-one-column-mosaic-lock"] = encode((1, 9), (0, 0, 1, 0, 0, 8, 1, 8), (20, 9), filter_mode=3)
    s["seed-one-row-mosaic"] = encode((37, 1), (0, 0, 37, 0, 0, 1, 37, 1), (40, 2), filter_mode=3)
    # Left and right tilts past 90: points below the frame but not right of it.
    s["seed-points-below-the-frame"] = encode((30, 20), corners_on(30, 20, 2), (40, 24), quality=1,
                                              tilts=(150, 0, 150, 0))
    s["seed-two-columns-mosaic"] = encode((2, 5), far_corners(2, 5), (33, 6), filter_mode=2)
    # Bicubic on frames too narrow for any cell to take the vector path.
    for w, h in ((3, 4), (2, 4), (1, 6), (4, 4)):
        s[f"seed-bicubic-narrow-{w}x{h}"] = encode((w, h), far_corners(w, h), (21, 5), quality=2,
                                                   edits=[(1, 0, 0, 255, 0), (2, 1, 0, 0, 255)])
    # An odd mosaic frame whose bottom edge slopes into the last row along
    # long output rows: cells ahead in the last row, cells here not.
    s["seed-long-rows-mosaic-odd-sloped"] = encode((41, 31), (0, 0, 40, 0, 0, 27, 41, 31), (60, 12),
                                                   longer=12)
    # Conditioning with every reference case on frames wider than a vector.
    for kind in (1, 2, 3):
        s[f"seed-references-{kind}-wide"] = encode((70, 9), corners_on(70, 9), (50, 9), uniform=1,
                                                  dark_kind=kind, tone=-40, filter_mode=1 + kind % 2)
    # A frame wider than 2048 and rows that cross the mosaic mask.
    s["seed-wide-mosaic-odd"] = encode((2061, 3), (2040, 0, 2061, 0, 2040, 3, 2061, 3), (70, 4),
                                       filter_mode=3)
    return s


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                                  "level_fuzzer")
    for name, data in seeds().items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(seeds())} seeds to {corpus}")


if __name__ == "__main__":
    main()
