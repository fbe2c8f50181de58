#!/usr/bin/python3
"""Writes the text form of a report project of PAGES pages of text components for
bench/pdf_pages.sh: report Report1 with pages Page1 .. PageN chained by GotoPage, each
page holding LINES text components (one line of about 80 characters, Arial 10 pt) and a
footer with the page-number macros.

usage: pdf_pages_project.py PAGES [LINES] > project.txt   (then: lumo build project.txt)
"""
import sys

WORDS = ("lamp shade brass copper oak linen amber glass northern evening light "
         "harbour fjord lantern wick candle ember glow bergen autumn").split()


def line_text(page, line):
    words, n = [], page * 131 + line * 17
    while sum(len(w) + 1 for w in words) < 80:
        words.append(WORDS[n % len(WORDS)])
        n = (n * 31 + 7) % 10007
    return f"{page}.{line} " + " ".join(words)


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def page_text(page, pages, lines):
    out = [f"    page Page{page}", f"      object Page{page}: TLumoPage"]
    if page < pages:
        out.append(f"        GotoPage = Report1.Page{page + 1}")
    out += ["        PaperSize = 256", "        PageWidth = 8.27", "        PageHeight = 11.69",
            "        Orientation = poPortrait"]
    for line in range(1, lines + 1):
        out += [f"        object Line{line}: TLumoText",
                f"          Text = {quoted(line_text(page, line))}",
                "          Font = (", "            Name = 'Arial'", "            Size = 10",
                "          )", "          Left = 0.5", f"          Top = {0.5 + 0.16 * line:.2f}",
                "          Width = 7.27", "        end"]
    out += ["        object FooterPage: TLumoText",
            "          Text = 'Page '#253'$KWCM11 of '#253'$KWCM10'",
            "          FontJustify = pjRight", "          Left = 5.77", "          Top = 10.9",
            "          Width = 2", "        end", "      end", "    end"]
    return "\n".join(out)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: pdf_pages_project.py PAGES [LINES]")
    pages = int(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) == 3 else 60
    if pages < 1 or not 1 <= lines <= 62:
        sys.exit("pdf_pages_project.py: PAGES must be at least 1 and LINES 1 to 62")
    print("project\n  Version = 40005\n  ActiveReport = 'Report1'\n"
          "  object '': TLumoProjectManager\n  end\n  report Report1\n    ActivePage = Page1\n"
          "    object Report1: TLumoReport\n      FirstPage = Report1.Page1\n    end")
    for page in range(1, pages + 1):
        print(page_text(page, pages, lines))
    print("  end\nend")


main()
