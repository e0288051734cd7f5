"""What a careless peer sends back: the credentials a request carried, quoted in every form they
can come back in (as sent, JSON-escaped with "/" written "\\/", percent-encoded, and the user and
password of Basic credentials), inside a JSON error body; or quoted in one of FORMS, as the
encoders of other languages and libraries write text. Standard library only."""

import base64
import binascii
import html
import json
import urllib.parse


def _escaped(text):
    return json.dumps(text)[1:-1].replace("/", "\\/")


def _base64(text):
    return base64.b64encode(text.encode()).decode()


# One credential's text as a peer may quote it, by name.
FORMS = {
    "as sent": lambda t: t,
    "JSON with \\/": _escaped,
    "percent-encoded": lambda t: urllib.parse.quote(t, safe=""),
    # Every ASCII character as a JSON \u escape, lower-case hex digits.
    "JSON \\u, every character": lambda t: "".join("\\u%04x" % ord(c) for c in t),
    # The punctuation as \u escapes with upper-case digits, as .NET's encoder writes "+/=".
    "JSON \\u, punctuation": lambda t: "".join(c if c.isalnum() else "\\u%04X" % ord(c) for c in t),
    # & < > as \u escapes, as Go's encoder writes them.
    "JSON \\u, & < >": lambda t: _escaped(t).replace("\\/", "/").replace("&", "\\u0026").replace(
        "<", "\\u003c").replace(">", "\\u003e"),
    "percent-encoded, every byte": lambda t: "".join("%%%02x" % b for b in t.encode()),
    "HTML escaped": lambda t: html.escape(t),
    "HTML, decimal entities": lambda t: "".join("&#%d;" % ord(c) for c in t),
    "HTML, hex entities": lambda t: "".join("&#x%X;" % ord(c) for c in t),
    "base64": _base64,
    # base64 of a text the credential stands in (a dump of the request, say): what is left of
    # the text around it may show, the credential's own characters never.
    "base64 in a text": lambda t: _base64("data: " + t + "!"),
    "line feed inside": lambda t: t[:len(t) // 2] + "\n" + t[len(t) // 2:],
}
# How many characters of a quote in FORMS may stay shown at each of its ends, because they also
# hold bits of the text around the credential.
EDGE = {"base64 in a text": 4}


def credentials(value):
    """The texts of one header value a peer may quote: the value, the credentials after its
    scheme and, of Basic credentials, what they decode to and the password."""
    scheme, _, after = value.partition(" ")
    found = [value]
    if after:
        found.append(after.strip())
        if scheme.lower() == "basic":
            try:
                decoded = base64.b64decode(after.strip()).decode()
                found += [decoded, decoded.partition(":")[2]]
            except (binascii.Error, UnicodeDecodeError):
                pass
    return found


def forms(value, form=None):
    """The quotes of one header value: in FORMS[form], or as sent, JSON-escaped and
    percent-encoded when no form is named."""
    found = credentials(value)
    if form is not None:
        return [FORMS[form](f) for f in found]
    return found + [_escaped(f) for f in found] + [urllib.parse.quote(f, safe="") for f in found]


def body(headers, form=None):
    """A JSON error body quoting the Authorization and Proxy-Authorization values of `headers`
    (a mapping with .get) in every form, or in FORMS[form], each as it is (so the JSON-escaped
    one with its escapes, the one as sent raw)."""
    quoted = []
    for name in ("Authorization", "Proxy-Authorization"):
        value = headers.get(name)
        if value:
            quoted += forms(value, form)
    return '{"message":"Bad credentials","seen":"' + " | ".join(quoted) + '"}'


def shown(text, value, form):
    """The parts of `value`'s quotes in FORMS[form] that `text` shows: every run of eight
    characters of a quote (its EDGE characters at each end left out) found in `text`."""
    edge = EDGE.get(form, 0)
    found = []
    for quote in forms(value, form):
        inner = quote[edge:len(quote) - edge]
        found += [inner[i:i + 8] for i in range(len(inner) - 7) if inner[i:i + 8] in text]
    return found
