#!/usr/bin/env python3
"""Checks that the translation file holds every text the code looks up.

Run from the repository root (or give it as the first argument). Fails, listing what is wrong:
- a dotted key, or a text kept in a constant, that reaches a lookup without a QT_TRANSLATE_NOOP
  marker (lupdate cannot see it);
- a looked-up text missing from the .ts file (the update was not run or not committed);
- a context other than the two tables, or a key of the table "Ostrabel" without its English text.
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

TABLES = {"Localization", "Ostrabel"}
TS_FILE = Path("Ostrabel/Resources/translations/ostrabel_en.ts")
SOURCE_DIRS = ["Platform", "Ostrabel", "Shared"]

LITERAL = r'"(?:[^"\\\n]|\\.)*"'
LITERALS = rf'{LITERAL}(?:\s*{LITERAL})*'
MARKER = re.compile(rf'QT_TRANSLATE_NOOP\(\s*({LITERAL})\s*,\s*({LITERALS})\s*\)')
DIRECT = re.compile(rf'Localization::string\(\s*({LITERALS})\s*\)')
UNMARKED_KEY = re.compile(rf'Localization::ostrabel\(\s*{LITERAL}')
BY_NAME = re.compile(r'Localization::(?:string|ostrabel)\(\s*(k[A-Z]\w*)\s*\)')


def decode(literals):
    """The text of adjacent C++ string literals."""
    text = ""
    for literal in re.findall(LITERAL, literals):
        body = literal[1:-1]
        text += re.sub(r'\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]+|.)', unescape, body)
    return text


def unescape(match):
    code = match.group(1)
    simple = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}
    if code in simple:
        return simple[code]
    if code[0] in "uUx":
        return chr(int(code[1:], 16))
    return code


def sources(root):
    return sorted(path for folder in SOURCE_DIRS for path in (root / folder).rglob("*")
                  if path.suffix in (".cpp", ".h"))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    wanted = set()

    for path in sources(root):
        text = path.read_text(encoding="utf-8")
        where = path.relative_to(root)
        for match in MARKER.finditer(text):
            context, source = decode(match.group(1)), decode(match.group(2))
            wanted.add((context, source))
            if context not in TABLES:
                problems.append(f"{where}: unknown table {context!r} for {source!r}")
        for match in DIRECT.finditer(text):
            wanted.add(("Localization", decode(match.group(1))))
        for match in UNMARKED_KEY.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            problems.append(f"{where}:{line}: a dotted key needs QT_TRANSLATE_NOOP(\"Ostrabel\", …)")
        for match in BY_NAME.finditer(text):
            name = match.group(1)
            if re.search(rf'\b{name}\s*=\s*{LITERAL}', text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{where}:{line}: the text of {name} needs a QT_TRANSLATE_NOOP marker where it is defined")

    present = {}
    for context in ET.parse(root / TS_FILE).getroot().iter("context"):
        name = context.findtext("name")
        if name not in TABLES:
            problems.append(f"{TS_FILE}: unknown context {name!r} (texts go through Localization)")
        for message in context.iter("message"):
            present[(name, message.findtext("source"))] = message.findtext("translation") or ""

    for context, source in sorted(wanted):
        if (context, source) not in present:
            problems.append(f"{TS_FILE}: missing {context} text {source!r}")
    for (context, source), translation in sorted(present.items()):
        if context == "Ostrabel" and not translation.strip():
            problems.append(f"{TS_FILE}: the key {source!r} has no English text")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("After adding texts run: cmake --build build --target update_translations "
              "(then write the English text of any new dotted key) and commit the .ts file.", file=sys.stderr)
        return 1
    print(f"translations: {len(wanted)} texts looked up, all in {TS_FILE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
