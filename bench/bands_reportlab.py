#!/usr/bin/python3
"""The list of bench/bands_vs_reportlab.sh drawn with ReportLab: the rows of the table
rows in the SQLite database DB, read with Python's sqlite3, four strings a row (id, name,
quantity, price) at the positions Lumo's data band gives them, 50 rows a page.

    bands_reportlab.py DB OUT.pdf
"""
import sqlite3
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

ROWS_PER_PAGE = 50
REGION_LEFT, REGION_TOP, ROW_HEIGHT = 0.5, 0.5, 0.2  # inches, as in the Lumo project
COLUMNS = (0.1, 1.0, 4.0, 5.5)  # left of each data text inside the band, inches
TEXT_TOP = 0.02
ASCENT = 0.905 * 10 / 72  # Arial 10 pt: baseline below the top of the line, inches


def main():
    db, out = sys.argv[1], sys.argv[2]
    connection = sqlite3.connect(db)
    pdf = canvas.Canvas(out, pagesize=letter, pageCompression=0)
    pdf.setFont("Helvetica", 10)
    height = letter[1]
    row_on_page = 0
    for row in connection.execute("SELECT id, name, qty, price FROM rows ORDER BY id"):
        if row_on_page == ROWS_PER_PAGE:
            pdf.showPage()
            pdf.setFont("Helvetica", 10)
            row_on_page = 0
        top = REGION_TOP + row_on_page * ROW_HEIGHT + TEXT_TOP + ASCENT
        y = height - top * 72
        texts = (str(row[0]), row[1], str(row[2]), "%.2f" % row[3])
        for left, text in zip(COLUMNS, texts):
            pdf.drawString((REGION_LEFT + left) * 72, y, text)
        row_on_page += 1
    pdf.showPage()
    pdf.save()


if __name__ == "__main__":
    main()
