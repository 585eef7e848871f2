"""The sample project's pages in headless chromium, attacked: sessions, hostile field texts,
posted names of records and fields that do not exist, and paths out of the static folder."""

import os
import re
import subprocess
import sys

from devtools import BrowserTestCase, js_string, main

# Texts a user can type into the name field (40 characters), each setting the page's global
# `kepFlag` if it ever ran.  The card writes its values into single-quoted attributes.
HOSTILE = [
    '"><script>window.kepFlag=1</script>',
    "<img src=x onerror=window.kepFlag=2>",
    "javascript:window.kepFlag=3",
    "'><img src=x onerror=kepFlag=4>",
]

# What the page's DOM holds that only markup could have made: script elements, event-handler
# attributes, links and sources that run script, images named "x", and the flag.
DOM_FINDINGS = """(() => {
  const found = [];
  if (typeof window.kepFlag !== 'undefined') found.push('flag ' + window.kepFlag);
  for (const s of document.scripts) found.push('script ' + s.outerHTML);
  for (const e of document.querySelectorAll('*'))
    for (const a of e.attributes) {
      if (a.name.startsWith('on')) found.push('handler ' + e.outerHTML);
      if (['href', 'src', 'action', 'formaction', 'data', 'srcdoc'].includes(a.name) &&
          /^\\s*javascript:/i.test(a.value)) found.push('javascript ' + e.outerHTML);
    }
  for (const a of document.links)
    if (a.protocol === 'javascript:') found.push('link ' + a.outerHTML);
  for (const i of document.images)
    if (i.getAttribute('src') === 'x') found.push('image ' + i.outerHTML);
  return found;
})()"""


class Security(BrowserTestCase):

    def sessions_of(self, query):
        """The session numbers the log gives the requests with this query (the browser's own
        requests, such as the site's icon, come between)."""
        return re.findall(r"\r\n(-?\d+): GET, %s\r\n" % re.escape(query), self.server.log())

    def test_sessions_never_share_an_id_and_made_up_ids_are_not_taken(self):
        other = self.other_page()
        ids = []
        for page in (self.page, other):
            page.navigate(self.server.url("/?Action=Session&Cmd=Create"))
            self.assertIn("Session created.", page.text())
            cookies = [c for c in page.cookies() if c["name"] == "SessionId"]
            self.assertEqual(len(cookies), 1, cookies)
            self.assertRegex(cookies[0]["value"], r"^[1-9][0-9]{0,9}$")
            self.assertTrue(cookies[0]["httpOnly"])
            self.assertEqual(cookies[0]["sameSite"], "Lax")
            # the page's script cannot read it
            self.assertEqual(page.evaluate("document.cookie"), "")
            ids.append(cookies[0]["value"])
        self.assertNotEqual(ids[0], ids[1])

        # The browser's cookie names its session on the next request...
        self.page.navigate(self.server.url("/?erster"))
        self.assertEqual(self.sessions_of("erster"), [ids[0]])
        other.navigate(self.server.url("/?zweiter"))
        self.assertEqual(self.sessions_of("zweiter"), [ids[1]])
        # ...a made-up one names none, and terminating it ends nobody's session.
        third = other
        self.browser.call("Storage.clearCookies", browserContextId=third.context)
        made_up = str(int(ids[0]) % 2147483646 + 1)
        for i, value in enumerate((made_up, "0", "-1", "2147483648", ids[0] + "0", "abc")):
            third.set_cookie("SessionId", value, self.server.origin)
            third.navigate(self.server.url("/?erfunden%d" % i))
            self.assertEqual(self.sessions_of("erfunden%d" % i), ["0"], value)
            self.assertIn("Anna Bauer", third.text())
        third.set_cookie("SessionId", made_up, self.server.origin)
        third.navigate(self.server.url("/?Action=Session&Cmd=Terminate"))
        self.page.navigate(self.server.url("/?noch"))
        self.assertEqual(self.sessions_of("noch"), [ids[0]])
        # a terminated session is gone for good
        self.page.navigate(self.server.url("/?Action=Session&Cmd=Terminate"))
        self.assertIn("Session terminated.", self.page.text())
        self.page.navigate(self.server.url("/?danach"))
        self.assertEqual(self.sessions_of("danach"), ["0"])

    def save_name(self, number, name):
        """Types `name` into the card's name field and sends the form."""
        self.open("/?Kunde=%d" % number)
        self.page.evaluate("document.forms[0].elements.TEXTNAME.value = %s; true" % js_string(name))
        self.page.run_and_wait_load("document.querySelector('input[type=submit]').click()")
        self.assertIn("Gespeichert.", self.page.text())

    def assert_only_text(self, target, texts):
        self.open(target)
        # give a handler that might have been made the time to run
        self.page.evaluate("new Promise(r => setTimeout(r, 100))")
        self.assertEqual(self.page.evaluate(DOM_FINDINGS), [], target)
        # (a report wraps a long text at its element's width: blanks and line ends alike)
        shown = " ".join(self.page.text().split())
        for text in texts:
            self.assertIn(" ".join(text.split()), shown, target)

    def test_hostile_field_texts_show_as_text_on_every_page(self):
        for number, text in enumerate(HOSTILE, 1):
            self.save_name(number, text)
        # the notes (a memo the pages show but the form does not send), written while the
        # project is closed
        self.open("/?Action=Project&Cmd=Close&Password=Geheim")
        self.assertIn("has been closed", self.page.text())
        for number, text in enumerate(HOSTILE, 1):
            self.relation_tool("memo", "KUNDEN.REL", str(number), "NOTIZ",
                               "Notiz " + text + "\r\n" + HOSTILE[-number])
        self.open("/?Action=Project&Cmd=Open")
        self.assertIn("has been opened", self.page.text())

        self.assert_only_text("/", HOSTILE)
        self.assert_only_text("/?Liste", HOSTILE + ["Notiz " + text for text in HOSTILE])
        for number, text in enumerate(HOSTILE, 1):
            self.assert_only_text("/?Kunde=%d" % number,
                                  [text, "Notiz " + text, HOSTILE[-number]])
            self.assertEqual(self.page.evaluate("document.forms[0].elements.TEXTNAME.value"), text)
            self.assertEqual(self.page.evaluate("document.forms[0].elements.length"), 5)

    def relation_tool(self, *args):
        return subprocess.check_output([self.options.relation_tool, args[0],
                                        os.path.join(self.server.project, args[1])]
                                       + list(args[2:]))

    def record_count(self, relation):
        return int(self.relation_tool("count", relation))

    def test_posted_towns_and_unknown_fields_create_nothing(self):
        # A form with the card's fields and some it does not have, as a crafted page would
        # send it: a town that does not exist, the link field, the towns' name, the number.
        self.open("/?Kunde=2")
        self.page.run_and_wait_load("""(() => {
          const form = document.forms[0];
          form.elements.TEXTNAME.value = 'Bernd';
          for (const [name, value] of [['ORT', 'Neustadt'], ['ORTE.NAME', 'Neustadt'],
                                       ['NR', '99'], ['NOTIZ', 'neu'], ['BILD', '../x.gif'],
                                       ['PLZ', '99999']]) {
            const input = document.createElement('input');
            input.type = 'hidden'; input.name = name; input.value = value;
            form.appendChild(input);
          }
          form.querySelector('input[type=submit]').click();
        })()""")
        self.assertIn("Gespeichert.", self.page.text())
        status = self.page.evaluate("""fetch('/', {method: 'POST', headers: {'Content-Type':
            'application/x-www-form-urlencoded'}, body: 'Kunde=Neustadt&ORT=Neustadt'})
            .then(r => r.status)""")
        self.assertEqual(status, 200)
        self.open("/?Kunde=2")
        self.assertRegex(self.page.text(), r"\bOrt\s+Hamburg\s")
        self.assertIn("Gro\u00dfhandel <Nord>, Rechnung an die Zentrale.", self.page.text())
        self.assertIn("Stammkundin.", self.page.evaluate(
            "fetch('/?Kunde=1').then(r => r.text())"))
        self.open("/?Action=Project&Cmd=Close&Password=Geheim")
        self.assertIn("has been closed", self.page.text())
        self.assertEqual(self.record_count("ORTE.REL"), 4)
        self.assertEqual(self.record_count("KUNDEN.REL"), 4)
        self.open("/?Action=Project&Cmd=Open")
        self.open("/")
        self.assertIn("Bernd\tHamburg\t98000,00", self.page.text())

    def test_the_static_route_serves_only_files_of_its_folder(self):
        secret = b"KEP-GEHEIM-4711"
        with open(os.path.join(self.server.project, "geheim.txt"), "wb") as f:
            f.write(secret)
        pictures = self.server.pictures
        with open(os.path.join(pictures, "bild.gif"), "wb") as f:
            f.write(b"GIF89a-bild")
        os.symlink("../geheim.txt", os.path.join(pictures, "link.gif"))
        os.symlink(os.path.join(self.server.project, "geheim.txt"),
                   os.path.join(pictures, "absolut.gif"))
        os.symlink("..", os.path.join(pictures, "oben"))
        self.open("/")

        def fetch(target):
            return self.page.evaluate(
                "fetch(%s).then(async r => [r.status, await r.text()])" % js_string(target))

        self.assertEqual(fetch("/bild.gif"), [200, "GIF89a-bild"])
        for target in ("/link.gif", "/absolut.gif", "/oben%2Fgeheim.txt", "/..%2Fgeheim.txt",
                       "/%2E%2E%2Fgeheim.txt", "/..%2FKEP.PRJ", "/oben", "/%2e%2e/geheim.txt",
                       "/../geheim.txt"):
            status, body = fetch(target)
            self.assertNotIn(secret.decode(), body, target)
            self.assertNotIn("WRYNPJ", body, target)
        # ".." as it stands: the browser would have taken it out of the path
        for target in ("/../geheim.txt", "/../KEP.PRJ", "/oben/../../geheim.txt",
                       "/./../geheim.txt"):
            status, body = self.server.get_raw(target)
            self.assertNotIn(secret, body, target)
            self.assertNotIn(b"WRYNPJ", body, target)
        # a picture link of the list report still loads after all that
        self.open("/?Liste")
        self.assertTrue(self.page.wait_for(
            "[...document.images].every(i => i.complete && i.naturalWidth > 0)"))


if __name__ == "__main__":
    sys.exit(main([Security]))
