#!/usr/bin/python3
"""Generates the Unicode 9.0.0 character-property tables of the assembler.

Writes assembler/unicode_tables.h and assembler/unicode_tables.cpp: five
three-stage tables (general category, script, and the simple uppercase,
lowercase and titlecase differences).

Sources:
  --npm DIR   the unpacked npm package unicode-9.0.0 (0.7.5), whose
              General_Category/*/code-points.js and Script/*/code-points.js
              hold the exact 9.0.0 category and script of every code point
              (get it with `npm pack unicode-9.0.0@0.7.5` and untar it);
  --ucd DIR   a Unicode character database directory (Debian's unicode-data
              package: /usr/share/unicode) for the case mappings of
              UnicodeData.txt; DerivedAge.txt keeps only mappings whose code
              point and target were both assigned in 9.0 or earlier, which
              gives the 9.0.0 mappings (later versions only added mappings
              to newly assigned characters).

Blocks of 128 code points are numbered in order of first appearance, then
rows of 32 block numbers the same way; stage 1 holds the row of each 4096.
"""
import argparse
import gzip
import json
import os
import re
import sys

CATEGORIES = [
    "Unassigned", "Uppercase_Letter", "Lowercase_Letter", "Titlecase_Letter", "Modifier_Letter", "Other_Letter",
    "Nonspacing_Mark", "Enclosing_Mark", "Spacing_Mark", "Decimal_Number", "Letter_Number", "Other_Number",
    "Space_Separator", "Line_Separator", "Paragraph_Separator", "Control", "Format", "Private_Use", "Surrogate",
    "Dash_Punctuation", "Open_Punctuation", "Close_Punctuation", "Connector_Punctuation", "Other_Punctuation",
    "Math_Symbol", "Currency_Symbol", "Modifier_Symbol", "Other_Symbol", "Initial_Punctuation", "Final_Punctuation",
]

SCRIPTS = """Unknown Common Latin Greek Cyrillic Armenian Hebrew Arabic Syriac Thaana Devanagari Bengali Gurmukhi
Gujarati Oriya Tamil Telugu Kannada Malayalam Sinhala Thai Lao Tibetan Myanmar Georgian Hangul Ethiopic Cherokee
Canadian_Aboriginal Ogham Runic Khmer Mongolian Hiragana Katakana Bopomofo Han Yi Old_Italic Gothic Deseret
Inherited Tagalog Hanunoo Buhid Tagbanwa Limbu Tai_Le Linear_B Ugaritic Shavian Osmanya Cypriot Braille Buginese
Coptic New_Tai_Lue Glagolitic Tifinagh Syloti_Nagri Old_Persian Kharoshthi Balinese Cuneiform Phoenician Phags_Pa
Nko Sundanese Lepcha Ol_Chiki Vai Saurashtra Kayah_Li Rejang Lycian Carian Lydian Cham Tai_Tham Tai_Viet Avestan
Egyptian_Hieroglyphs Samaritan Lisu Bamum Javanese Meetei_Mayek Imperial_Aramaic Old_South_Arabian
Inscriptional_Parthian Inscriptional_Pahlavi Old_Turkic Kaithi Batak Brahmi Mandaic Chakma Meroitic_Cursive
Meroitic_Hieroglyphs Miao Sharada Sora_Sompeng Takri Caucasian_Albanian Bassa_Vah Duployan Elbasan Grantha
Pahawh_Hmong Khojki Linear_A Mahajani Manichaean Mende_Kikakui Modi Mro Old_North_Arabian Nabataean Palmyrene
Pau_Cin_Hau Old_Permic Psalter_Pahlavi Siddham Khudawadi Tirhuta Warang_Citi Ahom Anatolian_Hieroglyphs Hatran
Multani Old_Hungarian SignWriting Adlam Bhaiksuki Marchen Newa Osage Tangut""".split()

CODE_POINTS = 0x110000
BLOCK = 128
ROW = 32


def read_npm_code_points(path):
    """The array of a code-points.js file, plain or as embedded gzip bytes."""
    text = open(path, encoding="utf-8").read()
    if "gunzipSync" in text:
        data = bytes(int(n) for n in re.search(r"Buffer\.from\(\[([0-9,]*)\]\)", text).group(1).split(","))
        return json.loads(gzip.decompress(data))
    return json.loads(re.search(r"(\[[0-9,\s]*\])", text).group(1))


def property_from_npm(root, names):
    values = [0] * CODE_POINTS
    for value, name in enumerate(names):
        if value == 0:
            continue
        path = os.path.join(root, name, "code-points.js")
        for cp in read_npm_code_points(path):
            values[cp] = value
    return values


def assigned_in_9(ucd):
    assigned = [False] * CODE_POINTS
    for line in open(os.path.join(ucd, "DerivedAge.txt"), encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        codes, age = (part.strip() for part in line.split(";"))
        major, minor = (int(x) for x in age.split("."))
        if (major, minor) > (9, 0):
            continue
        first, _, last = codes.partition("..")
        for cp in range(int(first, 16), int(last or first, 16) + 1):
            assigned[cp] = True
    return assigned


def case_deltas(ucd, assigned):
    upper, lower, title = ([0] * CODE_POINTS for _ in range(3))
    for line in open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8"):
        fields = line.rstrip("\n").split(";")
        cp = int(fields[0], 16)
        if not assigned[cp]:
            continue
        for table, field in ((upper, fields[12]), (lower, fields[13]), (title, fields[14])):
            if field and assigned[int(field, 16)]:
                table[cp] = int(field, 16) - cp
    return upper, lower, title


def three_stage(values):
    blocks, block_index, block_numbers = [], {}, []
    for b in range(CODE_POINTS // BLOCK):
        content = tuple(values[b * BLOCK:(b + 1) * BLOCK])
        if content not in block_index:
            block_index[content] = len(blocks)
            blocks.append(content)
        block_numbers.append(block_index[content])
    rows, row_index, stage1 = [], {}, []
    for r in range(len(block_numbers) // ROW):
        content = tuple(block_numbers[r * ROW:(r + 1) * ROW])
        if content not in row_index:
            row_index[content] = len(rows)
            rows.append(content)
        stage1.append(row_index[content])
    return stage1, [n for row in rows for n in row], [v for block in blocks for v in block], len(rows), len(blocks)


def c_array(kind, name, size, values, per_line=24):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return f"const {kind} {name}[{size}] = {{\n" + "\n".join(lines) + "\n};\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--npm", required=True)
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assembler"))
    args = parser.parse_args()

    assigned = assigned_in_9(args.ucd)
    category = property_from_npm(os.path.join(args.npm, "General_Category"), CATEGORIES)
    for cp in range(CODE_POINTS):
        if category[cp] != 0 and not assigned[cp]:
            sys.exit(f"U+{cp:04X} has a category but no 9.0 age")
    script = property_from_npm(os.path.join(args.npm, "Script"), SCRIPTS)
    upper, lower, title = case_deltas(args.ucd, assigned)

    tables = [("Category", "uint8_t", category), ("Script", "uint8_t", script), ("UpperDelta", "int32_t", upper),
              ("LowerDelta", "int32_t", lower), ("TitleDelta", "int32_t", title)]
    header = ["// Generated by tools/gen_unicode_tables.py from the Unicode 9.0.0 data; do not edit.",
              "#pragma once", "", "#include <cstdint>", ""]
    source = ["// Generated by tools/gen_unicode_tables.py from the Unicode 9.0.0 data; do not edit.",
              '#include "assembler/unicode_tables.h"', ""]
    for name, kind, values in tables:
        stage1, stage2, stage3, rows, blocks = three_stage(values)
        print(f"{name}: {blocks} blocks, {rows} rows")
        header += [f"inline constexpr int Unicode{name}Rows = {rows};",
                   f"inline constexpr int Unicode{name}Blocks = {blocks};",
                   f"extern const uint8_t Unicode{name}Stage1[272];",
                   f"extern const uint8_t Unicode{name}Stage2[Unicode{name}Rows * 32];",
                   f"extern const {kind} Unicode{name}Stage3[Unicode{name}Blocks * 128];", ""]
        source += [c_array("uint8_t", f"Unicode{name}Stage1", 272, stage1),
                   c_array("uint8_t", f"Unicode{name}Stage2", f"Unicode{name}Rows * 32", stage2),
                   c_array(kind, f"Unicode{name}Stage3", f"Unicode{name}Blocks * 128", stage3, 16 if kind == "int32_t" else 24)]
    with open(os.path.join(args.out, "unicode_tables.h"), "w", encoding="utf-8") as f:
        f.write("\n".join(header))
    with open(os.path.join(args.out, "unicode_tables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(source))


main()
