#!/usr/bin/python3
# The ReportLab side of the PDF comparison (bench_pdf_vs.sh): the text report of
# PdfBenchReport.h drawn with ReportLab's canvas.   bench_pdf_reportlab.py PAGES OUT.pdf
import sys

from reportlab.pdfgen import canvas

LINES_PER_PAGE = 60
LEFT_INCH, TOP_INCH, LINE_INCH = 0.5, 0.75, 0.15
CYCLE = "The quick brown fox jumps over the lazy dog 0123456789 "


def report_line(page, line):
    text = "%04d-%02d " % (page, line)
    at = (page * LINES_PER_PAGE + line) % len(CYCLE)
    while len(text) < 80:
        text += CYCLE[at]
        at = (at + 1) % len(CYCLE)
    return text


def main():
    pages, out = int(sys.argv[1]), sys.argv[2]
    c = canvas.Canvas(out, pagesize=(612, 792), pageCompression=0)
    for page in range(1, pages + 1):
        c.setFont("Helvetica", 10)
        for line in range(LINES_PER_PAGE):
            y = 792 - (TOP_INCH + line * LINE_INCH) * 72
            c.drawString(LEFT_INCH * 72, y, report_line(page, line))
        c.showPage()
    c.save()


if __name__ == "__main__":
    main()
