#!/usr/bin/python3
# The ReportLab side of the label-sheet comparison (bench_labels_vs.sh): the sheet of
# LabelBenchSheet.h drawn with reportlab.graphics.barcode, the same codes at the same size
# (module widths, bar heights, human-readable text) and places.
#   bench_labels_reportlab.py LABELS OUT.pdf
import sys

from reportlab.graphics import renderPDF
from reportlab.graphics.barcode import code128, eanbc
from reportlab.graphics.shapes import Drawing
from reportlab.pdfgen import canvas

INCH = 72.0
COLUMNS, ROWS = 3, 10
LABEL_LEFT, LABEL_TOP, LABEL_WIDTH, LABEL_HEIGHT = 0.5, 0.5, 2.5, 1.0
EAN_MODULE, EAN_HEIGHT = 0.010, 0.45
CODE128_MODULE, CODE128_HEIGHT, CODE128_OFFSET = 0.008, 0.2, 0.55
MARGIN_X, MARGIN_Y = 0.15, 0.05
PAGE_HEIGHT = 11 * INCH


def ean_data(n):
    return "400%09d" % n


def code128_text(n):
    return "LBL-%06d-K" % n


def main():
    labels, out = int(sys.argv[1]), sys.argv[2]
    c = canvas.Canvas(out, pagesize=(8.5 * INCH, PAGE_HEIGHT), pageCompression=0)
    c.setTitle("Label sheet")
    per_page = COLUMNS * ROWS
    for n in range(labels):
        if n > 0 and n % per_page == 0:
            c.showPage()
        slot = n % per_page
        left = LABEL_LEFT + (slot % COLUMNS) * LABEL_WIDTH + MARGIN_X
        top = LABEL_TOP + (slot // COLUMNS) * LABEL_HEIGHT + MARGIN_Y
        ean = eanbc.Ean13BarcodeWidget(ean_data(n), barWidth=EAN_MODULE * INCH,
                                       barHeight=EAN_HEIGHT * INCH, fontSize=8, quiet=False)
        drawing = Drawing(95 * EAN_MODULE * INCH, EAN_HEIGHT * INCH)
        drawing.add(ean)
        renderPDF.draw(drawing, c, left * INCH, PAGE_HEIGHT - (top + EAN_HEIGHT + 0.12) * INCH)
        code = code128.Code128(code128_text(n), barWidth=CODE128_MODULE * INCH,
                               barHeight=CODE128_HEIGHT * INCH, humanReadable=True,
                               quiet=False)
        code.drawOn(c, left * INCH,
                    PAGE_HEIGHT - (top + CODE128_OFFSET + CODE128_HEIGHT + 0.12) * INCH)
    c.showPage()
    c.save()


if __name__ == "__main__":
    main()
