"""The boards looked for when no pattern is given (no OpenCV needed here,
so that --help can list them)."""

# Inner-corner counts (columns, rows) of the usual printed boards, the most
# corners first: a board is found at its own size before any smaller one.
COMMON_PATTERNS = ((11, 8), (10, 7), (9, 7), (9, 6), (8, 6), (7, 7), (8, 5), (7, 6), (7, 5),
                   (6, 5), (6, 4), (5, 4), (4, 3))


def shown(patterns=COMMON_PATTERNS):
    """"11x8, 10x7, ..." for messages."""
    return ", ".join(f"{columns}x{rows}" for columns, rows in patterns)
