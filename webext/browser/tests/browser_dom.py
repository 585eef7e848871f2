"""Every page of the sample project as chromium builds it: the element tree of its DOM (what
`chromium --dump-dom` prints, the document's outerHTML) is the tree that the page's tags
make as written, with each element closed where the page closes it.  A page whose tags do
not nest (a heading closing a preformatted block it holds, a table inside one) is rebuilt
by the browser into another tree, and shows otherwise than laid out."""

import html.parser
import re
import sys

from devtools import BrowserTestCase, js_string, main

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr"}
# Elements whose end tag may be left out: the end tag of an element around them ends them.
OPTIONAL_END = {"p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody",
                "tfoot", "caption", "colgroup"}
# What a document's head holds: when a response holds several documents (a report prints
# one per page), the browser puts the later heads' elements into the body.
HEAD_ONLY = {"meta", "title", "link", "style", "script", "base"}


class TreeBuilder(html.parser.HTMLParser):
    """The element tree of markup as written: an end tag closes its element, and the
    elements inside it only when their end tags may be left out; void elements hold nothing.
    An end tag that would close another element too, or that closes none, is a fault of the
    markup: it stands in the tree as a node of its own ("!misnested", "!stray"), which no
    DOM holds.  Nodes are [tag, attributes, children]; texts are strings with their blanks
    collapsed."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = ["#root", {}, []]
        self.open = [self.root]

    def handle_starttag(self, tag, attrs):
        node = [tag, dict(attrs), []]
        self.open[-1][2].append(node)
        if tag not in VOID:
            self.open.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.open.pop()

    def handle_endtag(self, tag):
        i = len(self.open) - 1
        while i > 0 and self.open[i][0] != tag and self.open[i][0] in OPTIONAL_END:
            i -= 1
        if i > 0 and self.open[i][0] == tag:
            del self.open[i:]
        elif any(node[0] == tag for node in self.open[1:]):
            self.open[-1][2].append(["!misnested", {"name": "</%s> in <%s>" % (
                tag, self.open[-1][0])}, []])
        else:
            self.open[-1][2].append(["!stray", {"name": "</%s>" % tag}, []])

    def handle_data(self, data):
        text = " ".join(data.split())
        if text:
            self.open[-1][2].append(text)


def tree_of(markup):
    builder = TreeBuilder()
    builder.feed(markup)
    builder.close()
    return builder.root


def count_elements(node, tag):
    return sum((1 if child[0] == tag else 0) + count_elements(child, tag)
               for child in node[2] if not isinstance(child, str))


# Block elements: none of them may stand inside a PRE, and none but a paragraph's own text
# inside a paragraph.
BLOCKS = ("address, article, aside, blockquote, div, dl, fieldset, figure, footer, form, "
          "h1, h2, h3, h4, h5, h6, header, hr, main, nav, ol, p, pre, section, table, ul")


def body_of_response(text):
    """The body parts of the documents of a response, one after the other."""
    text = re.sub(r"(?is)<head\b.*?</head\s*>", "", text)
    text = re.sub(r"(?is)</?(html|body)\b[^>]*>", "", text)
    return text


def outline(node, depth=0, into=None):
    """One line per element and text: the tag (with the attributes that say where a link or
    form goes or what an input holds) or the text, indented by its depth.  Elements the
    browser adds by itself (a table's TBODY) give way to their children."""
    into = [] if into is None else into
    for child in node[2]:
        if isinstance(child, str):
            into.append("  " * depth + repr(child))
            continue
        tag, attributes = child[0], child[1]
        if tag in HEAD_ONLY:
            continue
        if tag == "tbody":
            outline(child, depth, into)
            continue
        shown = " ".join("%s=%s" % (k, attributes[k]) for k in sorted(attributes)
                         if k in ("href", "name", "value", "type", "action", "src"))
        into.append("  " * depth + "<%s%s>" % (tag, " " + shown if shown else ""))
        outline(child, depth + 1, into)
    return into


class DomNesting(BrowserTestCase):

    def assert_page(self, what):
        """The page as served: nested as written, and one well-formed document."""
        served = self.page.document_response()
        written = self.assert_nested_as_written(what, served)
        self.assert_one_document(what, served)
        return written

    def assert_nested_as_written(self, what, served):
        written = outline(tree_of(body_of_response(served)))
        built = self.page.evaluate("document.body.outerHTML")
        # the body element itself is the root's only child
        body = tree_of(built)[2][0]
        self.assertEqual(body[0], "body", what)
        self.assertEqual(outline(body), written, what)
        return written

    def assert_one_document(self, what, served):
        """The response is one HTML document; in the DOM chromium built of it no block stands
        inside preformatted text, no paragraph holds a form's controls, pictures or blocks,
        and forms and tables stand in the body, where the pages put them."""
        tree = tree_of(served)
        self.assertEqual(count_elements(tree, "html"), 1, what)
        self.assertEqual(count_elements(tree, "body"), 1, what)
        self.assertEqual(self.page.evaluate(
            "[...document.querySelectorAll('pre')].flatMap(p => "
            "[...p.querySelectorAll(%s)].map(e => e.tagName))" % js_string(BLOCKS)), [], what)
        self.assertEqual(self.page.evaluate(
            "[...document.querySelectorAll('p')].filter(p => p.querySelector("
            "'input, img, select, textarea, ' + %s)).map(p => p.outerHTML.slice(0, 80))"
            % js_string(BLOCKS)), [], what)
        self.assertEqual(self.page.evaluate(
            "[...document.querySelectorAll('form, table')].filter(e => "
            "e.parentElement !== document.body).map(e => e.tagName + ' in ' + "
            "e.parentElement.tagName)"), [], what)

    def post_card(self, number, fields):
        self.open("/?Kunde=%d" % number)
        script = "".join("document.forms[0].elements.%s.value = %s;" % (name, js_string(value))
                         for name, value in fields.items())
        self.page.evaluate(script + "true")
        self.page.run_and_wait_load("document.querySelector('input[type=submit]').click()")

    def test_every_page_of_the_sample_nests_as_written(self):
        for target in ["/", "/?Kunde=1", "/?Kunde=2", "/?Kunde=3", "/?Kunde=4", "/?Liste",
                       "/?Kunde=99", "/?Action=Session&Cmd=Create",
                       "/?Action=Project&Cmd=Close", "/?Action=Macro"]:
            with self.subTest(target):
                self.open(target)
                written = self.assert_page(target)
                self.assertGreater(len(written), 2, target)
        # the card of a note with a line break: the whole form, its note with both lines and
        # its controls, inside the form and in no paragraph
        self.open("/?Kunde=1")
        self.assertEqual(self.page.evaluate(
            "[...document.forms[0].querySelectorAll('input, img')].map(e => e.type || 'img')"),
            ["hidden", "text", "text", "text", "img", "submit"])
        self.assertEqual(self.page.evaluate(
            "document.forms[0].querySelector('pre').innerText.includes("
            "'Stammkundin.\\n\\n') && document.forms[0].innerText.includes("
            "'Bestellt meist im Fr\\u00fchjahr.')"), True)
        # the list: one document of several pages, each group's table in the body
        self.open("/?Liste")
        self.assertGreaterEqual(self.page.evaluate("document.querySelectorAll('hr').length"), 1)
        self.assertEqual(self.page.evaluate("document.querySelectorAll('table').length"), 4)
        # the card: its labels and inputs inside the form, beside each other, one per line
        self.open("/?Kunde=1")
        lines = self.page.evaluate(
            "document.forms[0].innerText.split('\\n').map(l => l.trim()).filter(l => l)")
        self.assertIn("Name", lines)
        self.assertTrue(any(re.match(r"^Ort\s+Berlin$", l) for l in lines), lines)
        self.assertTrue(any(re.match(r"^Notiz\s+Stammkundin\.$", l) for l in lines), lines)
        self.assertEqual(self.page.evaluate(
            "[...document.querySelectorAll('pre')].filter(p => p.closest('h1')).length"), 0)
        # links hold their text, not runs of blanks
        for text, href in self.page.evaluate(
                "[...document.links].map(a => [a.textContent, a.getAttribute('href')])"):
            self.assertLessEqual(len(text) - len(text.strip()), 2, (repr(text), href))
        # pages that answer forms
        self.post_card(2, {"TEXTUMSATZ": "viel"})
        self.assert_page("a refused form")
        self.post_card(1, {"TEXTNAME": "  "})
        self.assert_page("a refused form with a note of two paragraphs")
        self.post_card(3, {"TEXTNAME": "N" * 40, "TEXTSEIT": "1.1.1"})
        self.assert_page("a stored form with remarks")


if __name__ == "__main__":
    sys.exit(main([DomNesting]))
