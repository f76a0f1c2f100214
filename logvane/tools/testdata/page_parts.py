# Reads an HTML page (after its CGI header) with html.parser and prints what a browser would
# offer: inputs, menu options, <pre> and <h5> texts and link targets, one per line, escaped
# as Python literals (<pre> texts in hexadecimal) so that multi-line texts stay on one line.
import sys
from html.parser import HTMLParser

class Parts(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.text = ""
        self.option = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "input":
            print("input", repr(a.get("type")), repr(a.get("name")), repr(a.get("value")))
        elif tag == "form":
            print("form", repr(a.get("action")), repr(a.get("method")))
        elif tag == "a" and "href" in a:
            print("href", repr(a["href"]))
        elif tag == "option":
            self.option = (a.get("value"), "selected" in a)
            self.text = ""
        elif tag in ("pre", "h5", "title", "h3"):
            self.stack.append(tag)
            self.text = ""
        elif tag == "script":
            print("script-element")
    def handle_endtag(self, tag):
        if tag == "option" and self.option is not None:
            print("option", repr(self.option[0]), repr(self.text), self.option[1])
            self.option = None
        elif self.stack and tag == self.stack[-1]:
            self.stack.pop()
            # <pre> texts go out in hexadecimal: they are compared byte for byte.
            print(tag, self.text.encode("latin-1").hex() if tag == "pre" else repr(self.text))
    def handle_data(self, data):
        self.text += data

page = open(open(sys.argv[1]).read().strip()).read()
body = page.split("\n\n", 1)[1] if page.startswith("Content-type:") else page
Parts().feed(body)
