#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Keeps app/translations/*.ts in step with the user texts in the code.

User texts are Spanish literals passed to localized(...) or uiText(...); Qt's
lupdate cannot see those calls, so this script collects them instead.

  translations.py --check    fail if a text has no finished translation
  translations.py --update   add new texts (unfinished), drop ones no longer used
"""
import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The texts the tray application shows: the agent's and its own.
SOURCES = ["src", "app"]
CONTEXT = "kelomar"
CALL = re.compile(r"\b(?:localized|uiText)\s*\(")
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def call_arguments(text, start):
    """The text between the call's opening parenthesis and its match."""
    depth, i = 1, start
    while depth and i < len(text):
        c = text[i]
        if c == '"':
            i = text.index('"', i + 1) if text[i + 1] != '"' else i + 1
            while text[i - 1] == "\\":
                i = text.index('"', i + 1)
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        i += 1
    return text[start:i - 1]


def literals(arguments):
    """Adjacent literals joined, as the compiler joins them."""
    found, current, last_end = [], None, None
    for match in LITERAL.finditer(arguments):
        between = arguments[last_end:match.start()] if last_end is not None else None
        piece = bytes(match.group(1), "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
        if current is not None and between is not None and between.strip() == "":
            current += piece
        else:
            if current is not None:
                found.append(current)
            current = piece
        last_end = match.end()
    if current is not None:
        found.append(current)
    return found


def texts_in_code():
    texts = set()
    for folder in SOURCES:
        for path in sorted((ROOT / folder).rglob("*.cpp")):
            code = path.read_text(encoding="utf-8")
            for match in CALL.finditer(code):
                texts.update(literals(call_arguments(code, match.end())))
    return texts


def load(ts):
    tree = ET.parse(ts)
    return tree, {m.findtext("source"): m for m in tree.getroot().iter("message")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()
    texts = texts_in_code()
    status = 0
    for ts in sorted((ROOT / "app" / "translations").glob("*.ts")):
        tree, messages = load(ts)
        if args.update:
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
            continue
        for text in sorted(texts):
            message = messages.get(text)
            translation = message.find("translation") if message is not None else None
            if translation is None or translation.get("type") == "unfinished" or not translation.text:
                print(f"{ts.name}: no translation for {text!r}")
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
