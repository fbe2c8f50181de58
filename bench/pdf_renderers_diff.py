#!/usr/bin/python3
"""How alike three PDF renderers draw page 1 of a file: renders it at 72 dpi in grey with
pdftoppm (poppler), mutool draw (MuPDF) and Ghostscript and prints, for each pair, the
fraction of pixels whose grey levels differ by more than 64 of 255, over the page or over
a box given in inches from the top-left corner.

    bench/pdf_renderers_diff.py FILE.pdf [LEFT,TOP,RIGHT,BOTTOM]"""
import os
import subprocess
import sys
import tempfile


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P5" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit PGM file")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height]


def main():
    pdf = sys.argv[1]
    box = [float(v) * 72 for v in sys.argv[2].split(",")] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory() as work:
        outputs = {
            "poppler": os.path.join(work, "poppler.pgm"),
            "mupdf": os.path.join(work, "mupdf.pgm"),
            "ghostscript": os.path.join(work, "gs.pgm"),
        }
        subprocess.run(["pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", "-singlefile",
                        pdf, outputs["poppler"][:-4]], check=True)
        subprocess.run(["mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", outputs["mupdf"],
                        pdf, "1"], check=True)
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r72",
                        "-dFirstPage=1", "-dLastPage=1", "-dTextAlphaBits=4",
                        "-dGraphicsAlphaBits=4", "-sOutputFile=" + outputs["ghostscript"], pdf],
                       check=True, stdout=subprocess.DEVNULL)
        pages = {name: read_pgm(path) for name, path in outputs.items()}
    names = list(pages)
    for i, first in enumerate(names):
        for second in names[i + 1:]:
            w1, h1, a = pages[first]
            w2, h2, b = pages[second]
            left, top, right, bottom = (int(v) for v in box) if box else (0, 0, min(w1, w2),
                                                                          min(h1, h2))
            differing = sum(1 for y in range(top, bottom) for x in range(left, right)
                            if abs(a[y * w1 + x] - b[y * w2 + x]) > 64)
            area = (right - left) * (bottom - top)
            print(f"{first:>11} vs {second:<11} {differing / area:.4%} of the pixels differ")


if __name__ == "__main__":
    main()
