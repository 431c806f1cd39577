#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Keeps app/translations/*.ts in step with the user texts in the code, and
builds the English catalogue every program carries from them.

User texts are Spanish literals passed to localized(...), localizable(...) or
uiText(...); Qt's lupdate cannot see those calls, so this script collects them
instead, from every program's sources.

  translations.py --check    fail if a text has no finished translation, or one
                             whose leading or trailing blanks differ from the text's
  translations.py --update   add new texts (unfinished), drop ones no longer used
  translations.py --catalogue TS OUT
                             write OUT, the C++ table of TS's finished translations
                             behind englishText() (common/english_catalogue.h)
"""
import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Every program's texts: the agent's, the tray application's, the daemon's,
# the client's and the relay's.
SOURCES = ["src", "app", "daemon", "client", "relay"]
CONTEXT = "kelomar"
CALLS = {"localized", "localizable", "uiText"}

PREFIX = r"(?:u8|u|U|L)?"
TOKEN = re.compile(
    r"(?P<comment>//[^\n]*|/\*.*?\*/)"
    rf"|(?P<raw>{PREFIX}R\"(?P<delimiter>[^()\\\s]{{0,16}})\()"
    rf"|(?P<string>{PREFIX}\"(?:[^\"\\\n]|\\.)*\")"
    r"|(?P<number>\.?\d(?:[eEpP][+-]|[\w.'])*)"
    rf"|(?P<char>{PREFIX}'(?:[^'\\\n]|\\.)*')"
    r"|(?P<name>[A-Za-z_]\w*)"
    r"|(?P<other>\S)",
    re.S,
)
ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "a": b"\a", "b": b"\b", "f": b"\f",
           "v": b"\v", "\\": b"\\", "'": b"'", '"': b'"', "?": b"?"}
ESCAPE = re.compile(r"\\(?:([0-7]{1,3})|x([0-9A-Fa-f]+)|u([0-9A-Fa-f]{4})|U([0-9A-Fa-f]{8})|(.))",
                    re.S)


def decode(body):
    """The text of an ordinary literal's body, its escapes resolved."""
    out, last = bytearray(), 0
    for match in ESCAPE.finditer(body):
        out += body[last:match.start()].encode("utf-8")
        octal, hexadecimal, short, long, simple = match.groups()
        if octal or hexadecimal:
            out.append(int(octal or hexadecimal, 8 if octal else 16))
        elif short or long:
            out += chr(int(short or long, 16)).encode("utf-8")
        else:
            out += ESCAPES[simple]
        last = match.end()
    out += body[last:].encode("utf-8")
    return out.decode("utf-8")


def tokens(code):
    """(kind, value) for each token: literals as their text; comments dropped."""
    position = 0
    while True:
        match = TOKEN.search(code, position)
        if match is None:
            return
        kind = match.lastgroup if match.lastgroup != "delimiter" else "raw"
        position = match.end()
        if match.group("raw"):
            end = code.index(")" + match.group("delimiter") + '"', position)
            yield "string", code[position:end]
            position = end + len(match.group("delimiter")) + 2
        elif kind == "string":
            literal = match.group()
            yield "string", decode(literal[literal.index('"') + 1:-1])
        elif kind != "comment":
            yield kind, match.group()


def texts_of(code):
    """The texts given to the calls in `code`: adjacent literals joined, as
    the compiler joins them; every literal among a call's arguments counts."""
    found = []
    stream = list(tokens(code))
    for i, (kind, value) in enumerate(stream):
        if kind != "name" or value not in CALLS or stream[i + 1:i + 2] != [("other", "(")]:
            continue
        depth, current = 0, None
        for kind, value in stream[i + 1:]:
            if kind == "string":
                current = value if current is None else current + value
                continue
            if current is not None:
                found.append(current)
                current = None
            depth += {"(": 1, ")": -1}.get(value, 0) if kind == "other" else 0
            if depth == 0:
                break
    return found


def texts_in_code():
    texts = set()
    for folder in SOURCES:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                texts.update(texts_of(path.read_text(encoding="utf-8")))
    return texts


def load(ts):
    tree = ET.parse(ts)
    return tree, {m.findtext("source"): m for m in tree.getroot().iter("message")}


def finished(message):
    """The message's translation, or None while it has no finished one."""
    translation = message.find("translation") if message is not None else None
    if translation is None or translation.get("type") in ("unfinished", "vanished", "obsolete"):
        return None
    return translation.text or None


def blanks(text):
    return text[:len(text) - len(text.lstrip())], text[len(text.rstrip()):]


def check(ts, messages, texts):
    status = 0
    for text in sorted(texts):
        translation = finished(messages.get(text))
        if translation is None:
            print(f"{ts.name}: no translation for {text!r}")
            status = 1
        elif blanks(translation) != blanks(text):
            # The texts are pieces joined to names and numbers: a blank lost or
            # added runs words together or apart.
            print(f"{ts.name}: the translation of {text!r} begins or ends otherwise")
            status = 1
    return status


def update(ts, tree, messages, texts):
    context = tree.getroot().find("context")
    for source, message in messages.items():
        if source not in texts:
            context.remove(message)
    for text in sorted(texts - messages.keys()):
        message = ET.SubElement(context, "message")
        ET.SubElement(message, "source").text = text
        ET.SubElement(message, "translation", type="unfinished")
    ET.indent(tree)
    with open(ts, "wb") as out:
        out.write(b'<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n')
        tree.write(out, encoding="utf-8")


def cpp_literal(text):
    """`text` as C++ literals, one line of text to each."""
    pieces = []
    for line in text.splitlines(keepends=True):
        escaped = "".join(
            "\\" + c if c in '"\\' else "\\n" if c == "\n" else f"\\{ord(c):03o}" if ord(c) < 32
            else c for c in line)
        pieces.append(f'"{escaped}"')
    return "\n        ".join(pieces) or '""'


def catalogue(ts, out):
    entries = {}
    for message in ET.parse(ts).getroot().iter("message"):
        source, translation = message.findtext("source"), finished(message)
        if source and translation:
            # Even the same translation twice: the second of two parallel
            # edits that each added it, which the check would pass over.
            if source in entries:
                sys.exit(f"{ts}: {source!r} is translated twice")
            entries[source] = translation
    # Sorted as std::string_view compares, for a binary search.
    rows = "\n".join(f"    {{{cpp_literal(source)},\n     {cpp_literal(entries[source])}}},"
                     for source in sorted(entries, key=lambda s: s.encode("utf-8")))
    text = f"""// SPDX-License-Identifier: Apache-2.0
// Generated by scripts/translations.py from {ts.name}: edit that file instead.
#include <algorithm>
#include <utility>

#include "common/english_catalogue.h"

namespace kelomar {{
namespace {{

using Entry = std::pair<std::string_view, std::string_view>;

constexpr Entry kEntries[] = {{
{rows}
}};
static_assert(std::ranges::is_sorted(kEntries, {{}}, &Entry::first));

}}  // namespace

std::optional<std::string_view> englishText(std::string_view spanish) {{
    const auto* found = std::ranges::lower_bound(kEntries, spanish, {{}}, &Entry::first);
    if (found == std::end(kEntries) || found->first != spanish) {{
        return std::nullopt;
    }}
    return found->second;
}}

}}  // namespace kelomar
"""
    pathlib.Path(out).write_text(text, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--catalogue", nargs=2, metavar=("TS", "OUT"))
    args = parser.parse_args()
    if args.catalogue:
        catalogue(pathlib.Path(args.catalogue[0]), args.catalogue[1])
        return 0
    texts = texts_in_code()
    status = 0
    for ts in sorted((ROOT / "app" / "translations").glob("*.ts")):
        tree, messages = load(ts)
        if args.update:
            update(ts, tree, messages, texts)
        else:
            status |= check(ts, messages, texts)
    return status


if __name__ == "__main__":
    sys.exit(main())
