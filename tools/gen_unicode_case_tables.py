#!/usr/bin/env python3
"""Generate src/foundation/StringUtilsCaseTables.inc: the Unicode 15.1 data of case mapping,
case folding, word breaking (for title case) and canonical normalisation.

The data come from the npm package @unicode/unicode-15.1.0, which holds every mapping and
property as JavaScript modules. Get it once with

    npm install @unicode/unicode-15.1.0      # creates node_modules/@unicode/unicode-15.1.0

and run

    tools/gen_unicode_case_tables.py node_modules/@unicode/unicode-15.1.0 \
        [/usr/share/unicode/UnicodeData.txt] > src/foundation/StringUtilsCaseTables.inc

`node` must be on the PATH. The output is committed; the build needs neither npm nor node.

The package has no Canonical_Combining_Class. It is read from UnicodeData.txt of Debian's
unicode-data package (Unicode 15.0, field 3). Unicode 15.1 added no character with a non-zero
combining class (its new characters are CJK ideographs and ideographic description
characters), so the 15.0 classes are the 15.1 ones; the foundation tests compare every class
with ICU's u_getCombiningClass as well.

Tables (all two-stage: stage1[cp >> 7] names a block of 128, stage2[block * 128 + (cp & 127)]
holds the code point's entry):
  case:  stage 2 holds an index into case_records: the simple lower, upper, title and fold
         mappings as deltas, and offsets into case_special (all BMP: count, code points) for
         the unconditional multi-code-point upper and title mappings of SpecialCasing and
         the full foldings (status F) of CaseFolding.
  word:  one byte: bits 0-6 Word_Break, bit 7 Extended_Pictographic.
  norm:  stage 2 holds an index into norm_records: the offset of the full canonical
         decomposition in norm_decompositions (count, code points; 0 = none), the canonical
         combining class and the stream-safe non-starter count of the compatibility
         decomposition (bit 7 set: it consists of non-starters only and bits 0-6 count them;
         else bits 0-6 count its trailing non-starters). Hangul syllables are left to
         arithmetic.
  composition_pairs: the primary composites (first, second, composite), sorted, for NFC.
"""

import json
import os
import subprocess
import sys

CODE_POINTS = 0x110000
BLOCK_BITS = 7
BLOCK_SIZE = 1 << BLOCK_BITS
BLOCKS = CODE_POINTS >> BLOCK_BITS  # 8704
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3

WORD_BREAKS = {
    "CR": 1, "LF": 2, "Newline": 3, "Extend": 4, "ZWJ": 5, "Format": 6, "Single_Quote": 7,
    "Double_Quote": 8, "MidNumLet": 9, "MidLetter": 10, "MidNum": 11, "ExtendNumLet": 12,
    "WSegSpace": 13, "Numeric": 14, "ALetter": 15, "Hebrew_Letter": 16, "Katakana": 18,
    "Regional_Indicator": 21,
}
COMPAT_KINDS = [
    "Circle", "Compat", "Final", "Font", "Fraction", "Initial", "Isolated", "Medial", "Narrow",
    "Nobreak", "Small", "Square", "Sub", "Super", "Vertical", "Wide",
]
MAPPINGS = (
    ["Simple_Case_Mapping/Lowercase", "Simple_Case_Mapping/Uppercase",
     "Simple_Case_Mapping/Titlecase", "Special_Casing/Uppercase", "Special_Casing/Titlecase",
     "Special_Casing/Lowercase", "Case_Folding/C", "Case_Folding/S", "Case_Folding/F",
     "Decomposition_Mapping/Canonical"]
    + [f"Decomposition_Mapping/{k}" for k in COMPAT_KINDS])
CODE_POINT_SETS = (
    [f"Word_Break/{w}" for w in WORD_BREAKS]
    + ["Binary_Property/Extended_Pictographic", "Binary_Property/Full_Composition_Exclusion"])

NODE_DUMP = r"""
const [pkg, nMappings, ...paths] = process.argv.slice(1);
const out = {};
paths.forEach((p, i) => { out[p] = null; });
for (let i = 0; i < paths.length; ++i) {
  const p = paths[i];
  if (i < Number(nMappings)) {
    const m = (await import(pkg + '/' + p + '/code-points.mjs')).default;
    out[p] = [...m.entries()].map(([k, v]) => [k, Array.isArray(v) ? v : [v]]);
  } else {
    const m = (await import(pkg + '/' + p + '/ranges.mjs')).default;
    out[p] = m.map((r) => [r.begin, r.end]);
  }
}
process.stdout.write(JSON.stringify(out));
"""


def load(package):
    package = os.path.abspath(package)
    paths = MAPPINGS + CODE_POINT_SETS
    result = subprocess.run(
        ["node", "--input-type=module", "-e", NODE_DUMP, "file://" + package,
         str(len(MAPPINGS)), *paths],
        check=True, capture_output=True, text=True)
    data = json.loads(result.stdout)
    maps = {p: {k: v for k, v in data[p]} for p in MAPPINGS}
    sets = {p: data[p] for p in CODE_POINT_SETS}
    return maps, sets


def load_combining_classes(path):
    ccc = [0] * CODE_POINTS
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cls = int(fields[3])
            if cls:
                ccc[int(fields[0], 16)] = cls
    return ccc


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
    return stage1, [v for block in blocks for v in block]


def c_type(values):
    lo, hi = min(values), max(values)
    for t, tlo, thi in (("std::uint8_t", 0, 0xFF), ("std::uint16_t", 0, 0xFFFF),
                        ("std::int32_t", -(1 << 31), (1 << 31) - 1),
                        ("std::uint32_t", 0, 0xFFFFFFFF)):
        if tlo <= lo and hi <= thi:
            return t
    sys.exit("value out of range")


def emit_array(out, name, values, per_line=24, ctype=None):
    ctype = ctype or c_type(values)
    out.append(f"inline constexpr {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        out.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")


def emit_records(out, name, struct, records, per_line=4):
    out.append(f"inline constexpr {struct} {name}[{len(records)}] = {{")
    for i in range(0, len(records), per_line):
        out.append("    " + " ".join("{" + ",".join(str(v) for v in r) + "},"
                              for r in records[i:i + per_line]))
    out.append("};")


class Pool:
    """Sequences stored as count followed by the code points; offset 0 is the empty entry."""

    def __init__(self):
        self.values = [0]
        self.index = {}

    def add(self, seq):
        seq = tuple(seq)
        if seq not in self.index:
            self.index[seq] = len(self.values)
            self.values.extend((len(seq),) + seq)
        return self.index[seq]


def build_case(maps):
    lower = maps["Simple_Case_Mapping/Lowercase"]
    upper = maps["Simple_Case_Mapping/Uppercase"]
    title = maps["Simple_Case_Mapping/Titlecase"]
    fold_c = maps["Case_Folding/C"]
    fold_s = maps["Case_Folding/S"]
    fold_f = maps["Case_Folding/F"]

    def simple(m, cp):
        v = m.get(cp, [cp])
        if len(v) != 1:
            sys.exit(f"simple mapping of U+{cp:04X} is not one code point")
        return v[0]

    def special(name, simple_map):
        multi = {}
        for cp, v in maps[name].items():
            if len(v) > 1:
                multi[cp] = v
            elif v[0] != simple(simple_map, cp):
                sys.exit(f"{name} of U+{cp:04X} differs from the simple mapping")
        return multi

    special_upper = special("Special_Casing/Uppercase", upper)
    special_title = special("Special_Casing/Titlecase", title)
    special_lower = special("Special_Casing/Lowercase", lower)
    if list(special_lower) != [0x130] or special_lower[0x130] != [0x69, 0x307]:
        sys.exit("the one multi-code-point lowercase mapping is not U+0130")
    expected = {"upper": (special_upper, 102), "title": (special_title, 48),
                "fold": (fold_f, 104)}
    for what, (m, count) in expected.items():
        if len(m) != count:
            sys.exit(f"{len(m)} multi-code-point {what} mappings, expected {count}")
        for cp, v in m.items():
            if cp > 0xFFFF or len(v) > 3 or any(x > 0xFFFF for x in v):
                sys.exit(f"{what} mapping of U+{cp:04X} leaves the BMP or is too long")
    if set(fold_c) & set(fold_s):
        sys.exit("a code point has both status C and S")

    pool = Pool()
    records, record_index, stage = [], {}, [0] * CODE_POINTS
    for cp in range(CODE_POINTS):
        fold = fold_c.get(cp) or fold_s.get(cp) or [cp]
        rec = (simple(lower, cp) - cp, simple(upper, cp) - cp, simple(title, cp) - cp,
               fold[0] - cp,
               pool.add(special_upper[cp]) if cp in special_upper else 0,
               pool.add(special_title[cp]) if cp in special_title else 0,
               pool.add(fold_f[cp]) if cp in fold_f else 0)
        if rec not in record_index:
            record_index[rec] = len(records)
            records.append(rec)
        stage[cp] = record_index[rec]
    if len(pool.values) > 0xFFFF:
        sys.exit("case_special does not fit 16-bit offsets")
    return stage, records, pool.values


def build_word(sets):
    word = [0] * CODE_POINTS
    for name, value in WORD_BREAKS.items():
        for begin, end in sets[f"Word_Break/{name}"]:
            for cp in range(begin, end):
                if word[cp]:
                    sys.exit(f"U+{cp:04X} has two Word_Break values")
                word[cp] = value
    for begin, end in sets["Binary_Property/Extended_Pictographic"]:
        for cp in range(begin, end):
            word[cp] |= 0x80
    return word


def build_norm(maps, sets, ccc):
    canonical = {cp: v for cp, v in maps["Decomposition_Mapping/Canonical"].items()
                 if not HANGUL_FIRST <= cp <= HANGUL_LAST}
    compat = dict(canonical)
    for kind in COMPAT_KINDS:
        for cp, v in maps[f"Decomposition_Mapping/{kind}"].items():
            if cp in compat:
                sys.exit(f"U+{cp:04X} has two decompositions")
            compat[cp] = v

    def full(m, cp, memo):
        if cp in memo:
            return memo[cp]
        if HANGUL_FIRST <= cp <= HANGUL_LAST:
            s = cp - HANGUL_FIRST
            r = [0x1100 + s // 588, 0x1161 + (s % 588) // 28] + ([0x11A7 + s % 28] if s % 28 else [])
        elif cp in m:
            r = [x for c in m[cp] for x in full(m, c, memo)]
        else:
            r = [cp]
        memo[cp] = r
        return r

    nfd_memo, nfkd_memo = {}, {}
    pool = Pool()
    records, record_index, stage = [], {}, [0] * CODE_POINTS
    longest = 0
    for cp in range(CODE_POINTS):
        offset = 0
        if cp in canonical:
            d = full(canonical, cp, nfd_memo)
            longest = max(longest, len(d))
            offset = pool.add(d)
        k = full(compat, cp, nfkd_memo)
        if all(ccc[c] for c in k):
            safe = 0x80 | len(k)
        else:
            trailing = 0
            for c in reversed(k):
                if not ccc[c]:
                    break
                trailing += 1
            safe = trailing
        if len(k) > 0x7F:
            sys.exit("stream-safe count does not fit seven bits")
        rec = (offset, ccc[cp], safe)
        if rec not in record_index:
            record_index[rec] = len(records)
            records.append(rec)
        stage[cp] = record_index[rec]
    if longest > 4:
        sys.exit(f"a canonical decomposition has {longest} code points")
    if len(pool.values) > 0xFFFF or len(records) > 0xFFFF:
        sys.exit("normalisation tables do not fit 16-bit indices")
    for cp in range(0xA0):
        if records[stage[cp]] != (0, 0, 0):
            sys.exit(f"U+{cp:04X} is not a plain starter")

    excluded = set()
    for begin, end in sets["Binary_Property/Full_Composition_Exclusion"]:
        excluded.update(range(begin, end))
    pairs = []
    for cp, v in canonical.items():
        if cp in excluded:
            continue
        if len(v) != 2:
            sys.exit(f"U+{cp:04X} composes from {len(v)} code points")
        pairs.append((v[0], v[1], cp))
    pairs.sort()
    return stage, records, pool.values, pairs


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    package = sys.argv[1]
    unicode_data = sys.argv[2] if len(sys.argv) == 3 else "/usr/share/unicode/UnicodeData.txt"
    maps, sets = load(package)
    ccc = load_combining_classes(unicode_data)

    case_stage, case_records, case_special = build_case(maps)
    word = build_word(sets)
    norm_stage, norm_records, norm_decompositions, pairs = build_norm(maps, sets, ccc)

    out = [
        "// Generated by tools/gen_unicode_case_tables.py from @unicode/unicode-15.1.0",
        "// (combining classes from UnicodeData.txt). Do not edit; regenerate instead.",
        "// Two-stage tables: stage1[cp >> 7] names a block, stage2[block * 128 + (cp & 127)]",
        "// holds the code point's entry. Inline: several files include the tables, one copy stays.",
        "",
        "struct case_record {",
        "  std::int32_t lower, upper, title, fold;  // simple mappings as deltas",
        "  std::uint16_t full_upper, full_title, full_fold;  // offsets into case_special, 0 none",
        "};",
        "struct norm_record {",
        "  std::uint16_t decomposition;  // offset into norm_decompositions, 0 none",
        "  std::uint8_t ccc;",
        "  std::uint8_t stream_safe;  // bit 7: only non-starters; bits 0-6: their count",
        "};",
        "struct composition_pair {",
        "  char32_t first, second, composite;",
        "};",
        "",
    ]
    stage1, stage2 = two_stage(case_stage, "case")
    emit_array(out, "case_stage1", stage1)
    emit_array(out, "case_stage2", stage2)
    emit_records(out, "case_records", "case_record", case_records)
    out.append("// count, then the code points")
    emit_array(out, "case_special", case_special, ctype="char16_t")
    out.append("")
    out.append("// bits 0-6 Word_Break, bit 7 Extended_Pictographic")
    stage1, stage2 = two_stage(word, "word")
    emit_array(out, "word_stage1", stage1)
    emit_array(out, "word_stage2", stage2)
    out.append("")
    stage1, stage2 = two_stage(norm_stage, "norm")
    emit_array(out, "norm_stage1", stage1)
    emit_array(out, "norm_stage2", stage2)
    emit_records(out, "norm_records", "norm_record", norm_records)
    out.append("// count, then the code points")
    emit_array(out, "norm_decompositions", norm_decompositions, ctype="char32_t")
    emit_records(out, "composition_pairs", "composition_pair", pairs)
    out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
