#!/usr/bin/env python3
"""The translations check on a copy of the tree: clean as it is; failing on a user-visible
literal that bypasses tr() and on an English text that a catalogue lacks, naming each; and the
pseudo-locale's texts, marked and longer with their placeholders kept.

Usage: check_translations_test.py SOURCE_DIR LUPDATE"""
import importlib.machinery
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

LUPDATE = sys.argv.pop(2) if len(sys.argv) > 2 else "/usr/lib/qt6/bin/lupdate"
SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
CHECK = SOURCE / "scripts" / "translations"
translations = importlib.machinery.SourceFileLoader("translations", str(CHECK)).load_module()


class TranslationsCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        for folder in ("apps/launcher-gui", "apps/lumo-cli"):
            shutil.copytree(SOURCE / folder, self.root / folder)
        (self.root / "src" / "app").mkdir(parents=True)
        shutil.copy(SOURCE / "src" / "app" / "sentences.hpp", self.root / "src" / "app")

    def tearDown(self):
        self.tmp.cleanup()

    def check(self):
        return subprocess.run([sys.executable, str(CHECK), "check", str(self.root), "--lupdate", LUPDATE],
                              capture_output=True, text=True)

    def add_source(self, folder, text):
        (self.root / folder / "probe.cpp").write_text(text)

    def test_the_tree_as_it_is_passes(self):
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_bare_literal_shown_in_the_window_fails_with_its_place(self):
        self.add_source("apps/launcher-gui", """
void f(QLabel* l, QPushButton* b, QWidget* w) {
  l->setText("Ready to play");
  b->setToolTip(QStringLiteral("Opens the shop"));
  tell(w, ui::tr("Shop"), QString("The shop is closed."));
}
""")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertIn('apps/launcher-gui/probe.cpp:3: "Ready to play" is shown by setText() without tr()', lines)
        self.assertIn('apps/launcher-gui/probe.cpp:4: "Opens the shop" is shown by setToolTip() without tr()', lines)
        self.assertIn('apps/launcher-gui/probe.cpp:5: "The shop is closed." is shown by tell() without tr()', lines)
        self.assertFalse(any('"Shop" is shown' in line for line in lines), result.stdout)

    def test_translated_names_symbols_and_exempt_texts_pass(self):
        self.add_source("apps/launcher-gui", """
void f(QLabel* l, QWidget* w) {
  l->setText(ui::tr("Settings"));
  auto* b = button(ui::tr("Save"), "save", 118);   // an object name is no text
  l->setText(QStringLiteral("\\u00D7"));            // no letter
  l->setText(QStringLiteral("%1 (%2)").arg(a, b));
  l->setText("Discord");  // untranslated: a brand
  // l->setText("in a comment");
  l->setText(sentence(text));
}
""")
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_an_english_text_without_a_translation_is_listed_for_each_catalogue(self):
        self.add_source("apps/launcher-gui", 'void f(QLabel* l) { l->setText(ui::tr("A brand new text")); }\n')
        self.add_source("apps/lumo-cli", 'void f() { std::printf(tr("A text of lumo-cli\\n")); }\n')
        result = self.check()
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertIn('apps/launcher-gui/translations/lumo_de.ts: no translation of ui "A brand new text"', lines)
        self.assertIn('apps/lumo-cli/po/de.po: no translation of "A text of lumo-cli\\n"', lines)

    def test_an_unfinished_or_fuzzy_translation_counts_as_missing(self):
        ts = self.root / "apps/launcher-gui/translations/lumo_de.ts"
        tree = ET.parse(ts)
        message = next(m for m in tree.getroot().iter("message") if m.findtext("source") == "Save")
        message.find("translation").set("type", "unfinished")
        tree.write(ts, encoding="utf-8", xml_declaration=True)
        po = self.root / "apps/lumo-cli/po/de.po"
        po.write_text(po.read_text(encoding="utf-8").replace('msgid "Interrupted."', '#, fuzzy\nmsgid "Interrupted."'),
                      encoding="utf-8")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn('lumo_de.ts: no translation of ui "Save"', result.stdout)
        self.assertIn('de.po: no translation of "Interrupted."', result.stdout)

    def test_a_pattern_of_src_app_needs_a_translation_in_both_catalogues(self):
        header = self.root / "src/app/sentences.hpp"
        header.write_text(header.read_text().replace(
            "// Every pattern above.",
            'inline constexpr const char* Probe = QUELTA_SENTENCE("app", "A pattern with {} in it");\n'
            "// Every pattern above."))
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn('lumo_de.ts: no translation of app "A pattern with {} in it"', result.stdout)
        self.assertIn('de.po: no translation of "A pattern with {} in it"', result.stdout)


class PseudoLocale(unittest.TestCase):
    def test_every_text_is_marked_longer_and_keeps_its_placeholders(self):
        for text in ["PLAY", "Removed %1 unused file(s), freed %2.", "Verify && repair...",
                     "{} is already playing.", "Remove all game files?\n\nThis cannot be undone.", "%n files"]:
            pseudo = translations.pseudo_text(text)
            self.assertTrue(pseudo.startswith("[") and pseudo.endswith("]"), pseudo)
            self.assertGreaterEqual(len(pseudo), 1.4 * len(text), pseudo)
            for kept in re.findall(r"%\d|%n|\{\}|&&|\n", text):
                self.assertEqual(pseudo.count(kept), text.count(kept), (text, pseudo))
            self.assertNotRegex(pseudo, r"[a-zA-Z]{2}", "no English word survives: " + pseudo)


if __name__ == "__main__":
    unittest.main()
