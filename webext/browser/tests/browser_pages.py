"""The sample project's pages in headless chromium: the start page, a record card changed
through its form, the list report with its groups, sum and pictures, and closing and reopening
the project with the administration password."""

import re
import sys

from devtools import BrowserTestCase, js_string, main

CUSTOMERS = ["Anna Bauer", "Bernd Kr\u00fcger & S\u00f6hne", "Clara Wei\u00df",
             'Dieter "Didi" Schmitz']
TOWNS = ["Berlin", "Hamburg", "M\u00fcnchen", "K\u00f6ln"]

# The links of the page: [text, href attribute]
LINKS = "[...document.links].map(a => [a.textContent, a.getAttribute('href')])"


class SamplePages(BrowserTestCase):

    def test_the_start_page_lists_the_records(self):
        self.open("/")
        self.assertEqual(self.page.evaluate("document.title"), "Kunden")
        rows = self.page.evaluate(
            "[...document.querySelectorAll('tr')].slice(1)"
            ".map(r => [...r.cells].map(c => c.textContent))")
        self.assertEqual(rows, [
            [CUSTOMERS[0], "Berlin", "1250,50", "03.04.1998"],
            [CUSTOMERS[1], "Hamburg", "98000,00", "15.01.1995"],
            [CUSTOMERS[2], "M\u00fcnchen", "0,00", "30.11.2001"],
            [CUSTOMERS[3], "K\u00f6ln", "4711,00", "01.07.1999"]])
        links = self.page.evaluate(LINKS)
        self.assertEqual(links[:4], [[name, "?Kunde=%d" % (i + 1)]
                                     for i, name in enumerate(CUSTOMERS)])
        self.assertIn(["Liste nach Orten", "?Liste"], links)

    def test_a_field_changed_on_the_card_shows_after_a_reload(self):
        self.open("/")
        # follow the second customer's link as a user would
        self.page.run_and_wait_load("document.links[1].click()")
        self.assertEqual(self.page.evaluate("location.search"), "?Kunde=2")
        # the card: the report on one record, its form filled with the record's values
        self.assertEqual(self.page.evaluate("document.title"), "Karte")
        self.assertEqual(self.page.evaluate("document.querySelector('h1').textContent.trim()"),
                         CUSTOMERS[1])
        self.assertEqual(self.page.evaluate("document.forms.length"), 1)
        self.assertEqual(self.page.evaluate(
            "[...document.forms[0].elements].map(e => [e.type, e.name, e.value])"),
            [["hidden", "Kunde", "2"], ["text", "TEXTNAME", CUSTOMERS[1]],
             ["text", "TEXTUMSATZ", "98000,00"], ["text", "TEXTSEIT", "15.01.1995"],
             ["submit", "", "Speichern"]])
        text = self.page.text()
        self.assertRegex(text, r"\bOrt\s+Hamburg\s")
        self.assertIn("Gro\u00dfhandel <Nord>, Rechnung an die Zentrale.", text)
        self.assertNotIn(CUSTOMERS[0], text)
        self.assertTrue(self.page.wait_for(
            "document.images.length == 1 && document.images[0].complete"))
        self.assertEqual(self.page.evaluate(
            "[document.images[0].naturalWidth, document.images[0].naturalHeight]"), [16, 16])
        self.assertEqual(
            [[text.strip(), href] for text, href in self.page.evaluate(LINKS)],
            [["Alle Kunden", "?"], ["Liste nach Orten", "?Liste"]])
        self.page.evaluate(
            "document.forms[0].elements.TEXTNAME.value = 'Bernd Kr\u00fcger & T\u00f6chter';"
            "document.forms[0].elements.TEXTUMSATZ.value = '97000,25'; true")
        self.page.run_and_wait_load(
            "document.querySelector('input[type=submit]').click()")
        self.assertIn("Gespeichert.", self.page.text())

        self.open("/?Kunde=2")
        self.page.reload()
        fields = self.page.evaluate(
            "[...document.forms[0].elements].filter(e => e.name)"
            ".map(e => [e.name, e.value])")
        self.assertIn(["TEXTNAME", "Bernd Kr\u00fcger & T\u00f6chter"], fields)
        self.assertIn(["TEXTUMSATZ", "97000,25"], fields)
        self.assertIn(["TEXTSEIT", "15.01.1995"], fields)
        self.open("/")
        self.assertIn("Bernd Kr\u00fcger & T\u00f6chter\tHamburg\t97000,25",
                      self.page.text())

    def test_a_wrong_value_shows_the_form_again_with_its_error(self):
        self.open("/?Kunde=1")
        self.page.evaluate(
            "document.forms[0].elements.TEXTNAME.value = 'Anna Neu';"
            "document.forms[0].elements.TEXTUMSATZ.value = 'zwölf';"
            "document.forms[0].elements.TEXTSEIT.value = '30.02.2001'; true")
        self.page.run_and_wait_load("document.querySelector('input[type=submit]').click()")
        text = self.page.text()
        self.assertIn("Nicht gespeichert. Bitte die Angaben berichtigen.", text)
        self.assertRegex(text, r"Umsatz\s+Keine Zahl\. Bitte so eingeben: 1250,50")
        self.assertRegex(text, r"Kunde seit\s+Kein g\u00fcltiges Datum\.")
        self.assertEqual(self.page.evaluate(
            "[...document.forms[0].elements].filter(e => e.name)"
            ".map(e => [e.name, e.value])"),
            [["Kunde", "1"], ["TEXTNAME", "Anna Neu"], ["TEXTUMSATZ", "zw\u00f6lf"],
             ["TEXTSEIT", "30.02.2001"]])
        # correcting the two fields stores the record
        self.page.evaluate(
            "document.forms[0].elements.TEXTUMSATZ.value = '12,5';"
            "document.forms[0].elements.TEXTSEIT.value = '1.3.1'; true")
        self.page.run_and_wait_load("document.querySelector('input[type=submit]').click()")
        text = self.page.text()
        self.assertIn("Gespeichert.", text)
        self.assertIn("Kunde seit: gelesen als 01.03.1901.", text)
        self.assertIn("Anna Neu\tBerlin\t12,50\t01.03.1901", text)

    def test_what_a_field_cannot_hold_is_refused_and_shown_as_typed(self):
        """Typed in the browser: what the project cannot store (the euro sign, a letter
        outside the page's character set, a blank name, a name longer than its field, a tab,
        more digits than the turnover holds) comes back in the form as typed (as far as the
        input holds it: 200 characters), with the reason beside its field."""
        for name, umsatz, field, reason in [
                ("Didi €", "4711,00", "TEXTNAME", "Enthält ein Zeichen, das das Projekt"),
                ("Łódź GmbH", "4711,00", "TEXTNAME", "Enthält ein Zeichen"),
                ("   ", "4711,00", "TEXTNAME", "Bitte einen Namen eingeben."),
                ("Didi" * 75, "4711,00", "TEXTNAME",
                 "Zu lang: höchstens 40 Zeichen, eingegeben 300."),
                ("Didi\tSchmitz", "4711,00", "TEXTNAME",
                 "Enthält ein Steuerzeichen (etwa einen Tabulator)."),
                ("Didi", "98765432109876", "TEXTUMSATZ", "Zu viele Stellen: höchstens 9"),
        ]:
            with self.subTest(name=name, umsatz=umsatz):
                self.open("/?Kunde=4")
                self.page.evaluate(
                    "document.forms[0].elements.TEXTNAME.value = %s;"
                    "document.forms[0].elements.TEXTUMSATZ.value = %s; true"
                    % (js_string(name), js_string(umsatz)))
                self.page.run_and_wait_load(
                    "document.querySelector('input[type=submit]').click()")
                text = self.page.text()
                self.assertIn("Nicht gespeichert. Bitte die Angaben berichtigen.", text)
                self.assertRegex(text, r"%s\s+%s" % (
                    "Name" if field == "TEXTNAME" else "Umsatz", re.escape(reason)))
                values = dict(self.page.evaluate(
                    "[...document.forms[0].elements].filter(e => e.name)"
                    ".map(e => [e.name, e.value])"))
                self.assertEqual(values["TEXTNAME"], name.strip()[:200])
                self.assertEqual(values["TEXTUMSATZ"], umsatz)
        self.open("/?Kunde=4")
        self.assertEqual(self.page.evaluate("document.forms[0].elements.TEXTNAME.value"),
                         CUSTOMERS[3])

    def test_the_list_report_shows_groups_the_sum_on_its_last_page_and_pictures(self):
        self.open("/")
        self.page.run_and_wait_load(
            "[...document.links].find(a => a.getAttribute('href') == '?Liste').click()")
        self.assertEqual(self.page.evaluate("location.search"), "?Liste")
        headings = self.page.evaluate(
            "[...document.querySelectorAll('h2')].map(h => h.textContent.trim())")
        self.assertEqual(headings, TOWNS)
        # One HTML document holds the pages, one after the other, parted by rules.
        body = self.page.document_response()
        self.assertEqual(body.count("<HTML>"), 1, body)
        pages = body.split("<HR>")
        self.assertGreaterEqual(len(pages), 2, body)
        self.assertEqual(self.page.evaluate("document.querySelectorAll('hr').length"),
                         len(pages) - 1)
        self.assertIn("Summe", pages[-1])
        self.assertIn("103961,50", pages[-1])
        for page in pages[:-1]:
            self.assertNotIn("Summe", page)
        text = self.page.text()
        self.assertEqual(text.count("Summe"), 1, text)
        page_numbers = [text.index("Seite %8d" % n) for n in range(1, len(pages) + 1)]
        self.assertEqual(page_numbers, sorted(page_numbers), text)
        self.assertGreater(text.index("Summe"), page_numbers[-2])
        self.assertLess(text.index("103961,50"), page_numbers[-1])
        for name in CUSTOMERS:
            self.assertIn(name, text)
        # the pictures come from the static route and load
        self.assertTrue(self.page.wait_for(
            "[...document.images].every(i => i.complete)"))
        images = self.page.evaluate(
            "[...document.images].map(i => [i.src, i.naturalWidth, i.naturalHeight])")
        self.assertEqual(len(images), len(CUSTOMERS), images)
        for src, width, height in images:
            self.assertTrue(src.startswith(self.server.origin + "/"), src)
            self.assertTrue(src.upper().endswith(".GIF"), src)
            self.assertEqual((width, height), (16, 16), src)

    def test_the_project_closes_with_the_password_and_opens_again(self):
        refused = "You aren't granted Administration Rights for Project KEP."
        self.open("/?Action=Project&Cmd=Close")
        self.assertIn(refused, self.page.text())
        self.open("/?Action=Project&Cmd=Close&Password=falsch")
        self.assertIn(refused, self.page.text())
        self.open("/")
        self.assertIn(CUSTOMERS[0], self.page.text())

        self.open("/?Action=Project&Cmd=Close&Password=Geheim")
        self.assertEqual(self.page.evaluate("document.querySelector('h1').textContent"),
                         "Success")
        self.assertIn("Project KEP has been closed.", self.page.text())
        self.open("/")
        self.assertIn("This service is down. Please retry another time.", self.page.text())
        self.open("/?Liste")
        self.assertIn("This service is down.", self.page.text())

        self.open("/?Action=Project&Cmd=Open")
        self.assertIn("Project KEP has been opened.", self.page.text())
        self.open("/")
        self.assertEqual(self.page.evaluate("document.querySelectorAll('tr').length"),
                         len(CUSTOMERS) + 1)
        self.open("/?Kunde=1")
        self.assertEqual(self.page.evaluate("document.forms[0].elements.TEXTNAME.value"),
                         CUSTOMERS[0])
        # the password never reaches the log
        self.assertNotIn("Geheim", self.server.log())
        self.assertIn("Password=***", self.server.log())


if __name__ == "__main__":
    sys.exit(main([SamplePages]))
