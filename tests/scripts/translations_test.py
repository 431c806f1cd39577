# SPDX-License-Identifier: Apache-2.0
"""scripts/translations.py: the texts it finds in code, and the table it builds."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(SCRIPTS))
import translations  # noqa: E402


class TextsInCode(unittest.TestCase):
    def test_finds_each_text_as_the_compiler_reads_it(self):
        cases = [
            ('localized("Hola")', ["Hola"]),
            # Adjacent literals are one text, across lines and comments.
            ('localized("Uno, " /* sigue */\n  "dos")', ["Uno, dos"]),
            ('localized(ok ? "Sí" : "No")', ["Sí", "No"]),
            ('uiText("a") + localizable("b")', ["a", "b"]),
            ('localized(std::string("x (y") + ")")', ["x (y", ")"]),
            (r'localized("tab\t\"cita\" \\ \101\x42 \u00e9")', ['tab\t"cita" \\ AB é']),
            ('localized(R"(una "línea" (con paréntesis)\n)")', ['una "línea" (con paréntesis)\n']),
            ('localized(R"fin(acaba en )" y no aquí)fin")', ['acaba en )" y no aquí']),
            # Mentions that are not calls, and calls that pass no literal.
            ('// localized("comentario")\n/* localized("otro") */', []),
            ('std::string localized(std::string_view literal);', []),
            ('f("suelto"); localizedText("otro"); x = 1\'000;', []),
            ("char c = '\"'; localized(\"tras comilla\")", ["tras comilla"]),
        ]
        for code, texts in cases:
            with self.subTest(code=code):
                self.assertEqual(translations.texts_of(code), texts)


class Catalogue(unittest.TestCase):
    def test_refuses_a_text_translated_twice(self):
        message = "<message><source>Sí</source><translation>Yes</translation></message>"
        ts = ('<?xml version="1.0" encoding="utf-8"?>\n<TS version="2.1"><context>'
              f"<name>kelomar</name>{message}{message}</context></TS>\n")
        with tempfile.TemporaryDirectory() as folder:
            source, out = pathlib.Path(folder) / "t_en.ts", pathlib.Path(folder) / "t.cpp"
            source.write_text(ts, encoding="utf-8")
            run = subprocess.run([sys.executable, SCRIPTS / "translations.py", "--catalogue",
                                  source, out], capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("'Sí' is translated twice", run.stderr)

    def test_holds_the_finished_translations_sorted_and_escaped(self):
        ts = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="es">
  <context>
    <name>kelomar</name>
    <message><source>Ñu</source><translation>Gnu</translation></message>
    <message><source>Ayuda "sí"\\
</source><translation>Help "yes"\\
</translation></message>
    <message><source>Pendiente</source><translation type="unfinished"></translation></message>
    <message><source>Vacía</source><translation></translation></message>
  </context>
</TS>
"""
        with tempfile.TemporaryDirectory() as folder:
            source, out = pathlib.Path(folder) / "t_en.ts", pathlib.Path(folder) / "t.cpp"
            source.write_text(ts, encoding="utf-8")
            subprocess.run([sys.executable, SCRIPTS / "translations.py", "--catalogue", source, out],
                           check=True)
            table = out.read_text(encoding="utf-8")
        rows = table[table.index("kEntries[] = {"):table.index("};")]
        self.assertIn('{"Ayuda \\"sí\\"\\\\\\n",\n     "Help \\"yes\\"\\\\\\n"},', rows)
        self.assertLess(rows.index('"Ayuda'), rows.index('"Ñu'))
        self.assertNotIn("Pendiente", rows)
        self.assertNotIn("Vacía", rows)


if __name__ == "__main__":
    unittest.main()
