#!/usr/bin/env python3
"""Generate src/foundation/StringUtilsUnicodeTables.inc: the two-stage property tables
(general category with Alphabetic and White_Space, case properties, grapheme cluster break
with Extended_Pictographic and Indic_Conjunct_Break) of Unicode 15.1.

The data come from the npm package @unicode/unicode-15.1.0, which holds the code point
ranges of every property value as JavaScript modules. Get it once with

    npm install @unicode/unicode-15.1.0      # creates node_modules/@unicode/unicode-15.1.0

and run

    tools/gen_unicode_property_tables.py node_modules/@unicode/unicode-15.1.0 \
        > src/foundation/StringUtilsUnicodeTables.inc

`node` must be on the PATH. The output is committed; the build needs neither npm nor node.
"""

import json
import os
import subprocess
import sys

CODE_POINTS = 0x110000
BLOCK_BITS = 7
BLOCK_SIZE = 1 << BLOCK_BITS
BLOCKS = CODE_POINTS >> BLOCK_BITS  # 8704

# Bits 0..4 of the general table; the order is the one the C++ enumeration uses.
GENERAL_CATEGORIES = [
    ("Cn", "Unassigned"), ("Lu", "Uppercase_Letter"), ("Ll", "Lowercase_Letter"),
    ("Lt", "Titlecase_Letter"), ("Lm", "Modifier_Letter"), ("Lo", "Other_Letter"),
    ("Mn", "Nonspacing_Mark"), ("Mc", "Spacing_Mark"), ("Me", "Enclosing_Mark"),
    ("Nd", "Decimal_Number"), ("Nl", "Letter_Number"), ("No", "Other_Number"),
    ("Pc", "Connector_Punctuation"), ("Pd", "Dash_Punctuation"), ("Ps", "Open_Punctuation"),
    ("Pe", "Close_Punctuation"), ("Pi", "Initial_Punctuation"), ("Pf", "Final_Punctuation"),
    ("Po", "Other_Punctuation"), ("Sm", "Math_Symbol"), ("Sc", "Currency_Symbol"),
    ("Sk", "Modifier_Symbol"), ("So", "Other_Symbol"), ("Zs", "Space_Separator"),
    ("Zl", "Line_Separator"), ("Zp", "Paragraph_Separator"), ("Cc", "Control"),
    ("Cf", "Format"), ("Cs", "Surrogate"), ("Co", "Private_Use"),
]
GENERAL_FLAGS = [("Alphabetic", 5), ("White_Space", 6)]
CASE_FLAGS = [("Cased", 0), ("Case_Ignorable", 1), ("Lowercase", 2), ("Uppercase", 3)]
# Bits 0..5 of the grapheme table; Extended_Pictographic is folded in as value 14.
GRAPHEME_BREAKS = [
    "Other", "Prepend", "CR", "LF", "Control", "Extend", "Regional_Indicator", "SpacingMark",
    "L", "V", "T", "LV", "LVT", "ZWJ",
]
EXTENDED_PICTOGRAPHIC = 14
# Bits 6..7 of the grapheme table.
CONJUNCT_BREAKS = [("Linker", 1), ("Consonant", 2), ("Extend", 3)]

NODE_DUMP = r"""
const [pkg, ...paths] = process.argv.slice(1);
const out = {};
for (const p of paths) {
  const m = await import(pkg + '/' + p + '/ranges.mjs');
  out[p] = m.default.map((r) => [r.begin, r.end]);
}
process.stdout.write(JSON.stringify(out));
"""


def load_ranges(package, paths):
    package = os.path.abspath(package)
    result = subprocess.run(
        ["node", "--input-type=module", "-e", NODE_DUMP, "file://" + package, *paths],
        check=True, capture_output=True, text=True)
    return json.loads(result.stdout)


def fill(table, ranges, value, mask, name):
    """Sets `value` (within `mask`) for every code point of the ranges; overlapping values
    within the same mask mean the data are not what this script expects."""
    for begin, end in ranges:
        for cp in range(begin, end):
            if table[cp] & mask:
                sys.exit(f"U+{cp:04X} has two values where {name} is exclusive")
            table[cp] |= value


def two_stage(values, name):
    stage1, blocks, index = [], [], {}
    for b in range(BLOCKS):
        block = tuple(values[b * BLOCK_SIZE:(b + 1) * BLOCK_SIZE])
        if block not in index:
            index[block] = len(blocks)
            blocks.append(block)
        stage1.append(index[block])
    if len(blocks) > 256:
        sys.exit(f"{name}: {len(blocks)} distinct blocks do not fit one byte")
    return stage1, blocks


def emit_array(out, name, values, per_line=32):
    out.append(f"constexpr std::uint8_t {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    package = sys.argv[1]
    paths = ([f"General_Category/{long}" for _, long in GENERAL_CATEGORIES]
             + [f"Binary_Property/{p}" for p, _ in GENERAL_FLAGS + CASE_FLAGS]
             + ["Binary_Property/Extended_Pictographic"]
             + [f"Grapheme_Cluster_Break/{v}" for v in GRAPHEME_BREAKS]
             + [f"Indic_Conjunct_Break/{v}" for v, _ in CONJUNCT_BREAKS])
    data = load_ranges(package, paths)

    general = [0] * CODE_POINTS
    assigned = [False] * CODE_POINTS
    for value, (_, long) in enumerate(GENERAL_CATEGORIES):
        for begin, end in data[f"General_Category/{long}"]:
            for cp in range(begin, end):
                if assigned[cp]:
                    sys.exit(f"U+{cp:04X} has two general categories")
                assigned[cp] = True
                general[cp] = value
    if not all(assigned):
        sys.exit("some code point has no general category")
    for prop, bit in GENERAL_FLAGS:
        fill(general, data[f"Binary_Property/{prop}"], 1 << bit, 1 << bit, prop)

    case = [0] * CODE_POINTS
    for prop, bit in CASE_FLAGS:
        fill(case, data[f"Binary_Property/{prop}"], 1 << bit, 1 << bit, prop)

    grapheme = [0] * CODE_POINTS
    for value, gcb in enumerate(GRAPHEME_BREAKS):
        if value:
            fill(grapheme, data[f"Grapheme_Cluster_Break/{gcb}"], value, 0x3F, "GCB")
    for begin, end in data["Binary_Property/Extended_Pictographic"]:
        for cp in range(begin, end):
            if grapheme[cp] & 0x3F:
                sys.exit(f"U+{cp:04X} is Extended_Pictographic with a GCB other than Other")
            grapheme[cp] |= EXTENDED_PICTOGRAPHIC
    for value, (incb, shift_value) in enumerate(CONJUNCT_BREAKS):
        fill(grapheme, data[f"Indic_Conjunct_Break/{incb}"], shift_value << 6, 0xC0, "InCB")

    # Code points at or above U+110000 are looked up as U+FFFD; nothing to store for them.
    out = [
        "// Generated by tools/gen_unicode_property_tables.py from @unicode/unicode-15.1.0.",
        "// Do not edit; regenerate instead.",
        "// Two-stage tables: stage1[cp >> 7] names a block, stage2[block * 128 + (cp & 127)]",
        "// holds the code point's byte.",
        "// general:  bits 0-4 general category, bit 5 Alphabetic, bit 6 White_Space",
        "// case:     bit 0 Cased, bit 1 Case_Ignorable, bit 2 Lowercase, bit 3 Uppercase",
        "// grapheme: bits 0-5 Grapheme_Cluster_Break (14 = Extended_Pictographic),",
        "//           bits 6-7 Indic_Conjunct_Break (1 Linker, 2 Consonant, 3 Extend)",
        "",
    ]
    for name, values in (("general", general), ("case", case), ("grapheme", grapheme)):
        stage1, blocks = two_stage(values, name)
        emit_array(out, f"{name}_stage1", stage1)
        emit_array(out, f"{name}_stage2", [v for block in blocks for v in block])
        out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
