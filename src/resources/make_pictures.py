#!/usr/bin/env python3
"""Writes the switch and Connect button pictures as XPM files.

Each picture is defined pixel by pixel; run this after changing a definition.
"""

WHITE, SILVER, BLACK, GREY = "w", "s", "k", "g"
RED, GREEN, MASK = "r", "n", "m"
COLOURS = {
    WHITE: "#FFFFFF", SILVER: "#C0C0C0", BLACK: "#000000", GREY: "#808080",
    RED: "#FF0000", GREEN: "#00FF00", MASK: "#FF00FF",
}


def switch_off():
    rows = []
    for r in range(18):
        row = []
        for c in range(10):
            if r in (0, 17) or c in (0, 9):
                row.append(WHITE)
            elif r <= 9:
                row.append(SILVER)
            elif r in (10, 14, 16) or c in (1, 8):
                row.append(BLACK)
            elif 11 <= r <= 13:
                row.append(GREY)
            else:  # row 15
                row.append(BLACK if c in (1, 2, 7, 8) else RED)
        rows.append(row)
    return rows


def switch_on():
    rows = [list(r) for r in reversed(switch_off())]
    return [[GREEN if p == RED else p for p in r] for r in rows]


def switch_unknown():
    return [[WHITE if r in (0, 17) or c in (0, 9) else SILVER for c in range(10)]
            for r in range(18)]


def play():
    rows = [[MASK] * 14 for _ in range(14)]
    spans = {  # row: (last grey column, black columns after it)
        2: None, 3: (3, (4, 5)), 4: (5, (6, 7, 8)), 5: (8, (9, 10)), 6: (10, (11, 12)),
    }
    for r, span in spans.items():
        for row in (r, 13 - r):
            if span is None:
                rows[row][2] = rows[row][3] = BLACK
                continue
            last_grey, blacks = span
            rows[row][2] = BLACK
            for c in range(3, last_grey + 1):
                rows[row][c] = GREY
            for c in blacks:
                rows[row][c] = BLACK
    return rows


def stop():
    rows = [[MASK] * 14 for _ in range(14)]
    for r in range(2, 12):
        for c in range(2, 12):
            rows[r][c] = BLACK if r in (2, 11) or c in (2, 11) else GREY
    return rows


def write_xpm(name, rows):
    used = sorted({p for r in rows for p in r})
    with open(f"{name}.xpm", "w") as f:
        f.write("/* XPM */\n")
        f.write(f"static const char *bitmap_{name}[] = {{\n")
        f.write(f'"{len(rows[0])} {len(rows)} {len(used)} 1",\n')
        for p in used:
            f.write(f'"{p} c {COLOURS[p]}",\n')
        f.write(",\n".join(f'"{"".join(r)}"' for r in rows))
        f.write("};\n")


if __name__ == "__main__":
    write_xpm("143", switch_off())
    write_xpm("144", switch_on())
    write_xpm("146", switch_unknown())
    write_xpm("110", play())
    write_xpm("109", stop())
