#!/usr/bin/env python3
"""Reads PDF files (pikepdf) and font files (fontTools) for the PDF tests, printing one
fact per line. Any failure to read exits non-zero, so a test that relies on it fails."""
import io
import sys

import pikepdf
from fontTools.ttLib import TTFont


def name_list(resources, kind):
    if resources is None or kind not in resources:
        return []
    return sorted(str(key)[1:] for key in resources[kind].keys())


def drawn(page):
    """The font, image and pattern resources the page's content selects."""
    fonts, images, patterns = set(), set(), set()
    for operands, operator in pikepdf.parse_content_stream(page):
        op = str(operator)
        if op == "Tf":
            fonts.add(str(operands[0])[1:])
        elif op == "Do":
            images.add(str(operands[0])[1:])
        elif op in ("scn", "SCN") and operands and isinstance(operands[-1], pikepdf.Name):
            patterns.add(str(operands[-1])[1:])
    return sorted(fonts), sorted(images), sorted(patterns)


def pages(pdf):
    for number, page in enumerate(pdf.pages, 1):
        res = page.obj.get("/Resources")
        fonts, images, patterns = drawn(page)
        print(f"page {number} listed fonts={','.join(name_list(res, '/Font'))}"
              f" images={','.join(name_list(res, '/XObject'))}"
              f" patterns={','.join(name_list(res, '/Pattern'))}")
        print(f"page {number} drawn fonts={','.join(fonts)} images={','.join(images)}"
              f" patterns={','.join(patterns)}")
    images = [obj for obj in pdf.objects
              if isinstance(obj, pikepdf.Stream) and obj.get("/Subtype") == "/Image"]
    print(f"image objects {len(images)}")
    for page_number, page in enumerate(pdf.pages, 1):
        res = page.obj.get("/Resources")
        if res is not None and "/XObject" in res:
            for key, image in res["/XObject"].items():
                print(f"page {page_number} image {key[1:]} object {image.objgen[0]}")


def info(pdf):
    for key, value in pdf.docinfo.items():
        print(f"{key[1:]}={str(value)}")
    ident = pdf.trailer.get("/ID")
    if ident is not None:
        print("ID=" + " ".join(bytes(part).hex().upper() for part in ident))


def uris(pdf):
    for page in pdf.pages:
        for annot in page.obj.get("/Annots", []):
            action = annot.get("/A")
            if action is not None and "/URI" in action:
                print("uri <" + bytes(action["/URI"]).decode("latin-1") + ">")


def descriptor_of(font):
    if font.get("/Subtype") == "/Type0":
        return font["/DescendantFonts"][0]["/FontDescriptor"]
    return font.get("/FontDescriptor")


def fonts(pdf):
    seen = set()
    for page in pdf.pages:
        res = page.obj.get("/Resources")
        if res is None or "/Font" not in res:
            continue
        for _, font in res["/Font"].items():
            if font.objgen in seen:
                continue
            seen.add(font.objgen)
            line = f"font {str(font['/BaseFont'])[1:]} subtype={str(font['/Subtype'])[1:]}"
            desc = descriptor_of(font)
            if desc is not None:
                line += (f" flags={int(desc['/Flags'])} capheight={int(desc['/CapHeight'])}"
                         f" xheight={int(desc['/XHeight'])} stemv={int(desc['/StemV'])}"
                         f" fontname={str(desc['/FontName'])[1:]}")
                if "/FontFile2" in desc:
                    program = TTFont(io.BytesIO(desc["/FontFile2"].read_bytes()))
                    cmap = program.getBestCmap() or {}
                    line += f" glyphs={len(program.getGlyphOrder())}"
                    line += " cmap=" + ",".join(f"{c:04X}" for c in sorted(cmap))
            print(line)


def fontfile(path):
    font = TTFont(path, fontNumber=0)
    os2 = font["OS/2"]
    upem = font["head"].unitsPerEm
    scale = lambda v: int(round(v * 1000.0 / upem))
    print(f"psname={font['name'].getDebugName(6)}")
    # Tables before OS/2 version 2 hold no heights: the tops of "H" and "x" stand in.
    cmap = font.getBestCmap()
    glyf = font["glyf"]

    def top(char):
        glyph = glyf[cmap[ord(char)]]
        glyph.recalcBounds(glyf)
        return glyph.yMax

    cap = os2.sCapHeight if os2.version >= 2 and os2.sCapHeight else top("H")
    x = os2.sxHeight if os2.version >= 2 and os2.sxHeight else top("x")
    print(f"capheight={scale(cap)}")
    print(f"xheight={scale(x)}")
    print(f"weight={os2.usWeightClass}")
    print(f"fixed={int(font['post'].isFixedPitch != 0)}")


def glyphs_for(path, text):
    """The glyphs a subset holding the characters of text must have: .notdef, the glyph of
    each character and the components of composite glyphs."""
    font = TTFont(path, fontNumber=0)
    cmap = font.getBestCmap()
    wanted = {".notdef"} | {cmap[ord(c)] for c in text if ord(c) in cmap}
    glyf = font["glyf"] if "glyf" in font else None
    todo = list(wanted)
    while todo and glyf is not None:
        glyph = glyf[todo.pop()]
        if glyph.isComposite():
            for component in glyph.getComponentNames(glyf):
                if component not in wanted:
                    wanted.add(component)
                    todo.append(component)
    print(f"glyphs={len(wanted)}")


def main():
    command, target = sys.argv[1], sys.argv[2]
    if command == "fontfile":
        fontfile(target)
    elif command == "glyphs-for":
        glyphs_for(target, sys.argv[3])
    else:
        with pikepdf.open(target) as pdf:
            {"pages": pages, "info": info, "uris": uris, "fonts": fonts}[command](pdf)


if __name__ == "__main__":
    main()
