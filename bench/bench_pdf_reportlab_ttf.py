#!/usr/bin/python3
# The ReportLab side of the embedded-fonts comparison (pdf_embedded_fonts.sh): the text
# report of PdfBenchReport.h with its lines alternating between DejaVu Sans and Liberation
# Serif, both embedded as subsets, pages compressed.
#   bench_pdf_reportlab_ttf.py PAGES OUT.pdf
import sys

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

from bench_pdf_reportlab import LEFT_INCH, LINE_INCH, LINES_PER_PAGE, TOP_INCH, report_line

FACES = [("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
         ("LiberationSerif", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf")]


def main():
    pages, out = int(sys.argv[1]), sys.argv[2]
    for name, path in FACES:
        pdfmetrics.registerFont(TTFont(name, path))
    c = canvas.Canvas(out, pagesize=(612, 792), pageCompression=1)
    for page in range(1, pages + 1):
        for line in range(LINES_PER_PAGE):
            c.setFont(FACES[line % 2][0], 10)
            y = 792 - (TOP_INCH + line * LINE_INCH) * 72
            c.drawString(LEFT_INCH * 72, y, report_line(page, line))
        c.showPage()
    c.save()


if __name__ == "__main__":
    main()
