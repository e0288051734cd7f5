"""What a careless peer sends back: the credentials a request carried, quoted in every form they
can come back in (as sent, JSON-escaped with "/" written "\\/", percent-encoded, and the user and
password of Basic credentials), inside a JSON error body. Standard library only."""

import base64
import binascii
import json
import urllib.parse


def _escaped(text):
    return json.dumps(text)[1:-1].replace("/", "\\/")


def forms(value):
    """The forms of one header value and of the credentials after its scheme."""
    scheme, _, credentials = value.partition(" ")
    found = [value]
    if credentials:
        found.append(credentials.strip())
        if scheme.lower() == "basic":
            try:
                decoded = base64.b64decode(credentials.strip()).decode()
                found += [decoded, decoded.partition(":")[2]]
            except (binascii.Error, UnicodeDecodeError):
                pass
    return found + [_escaped(f) for f in found] + [urllib.parse.quote(f, safe="") for f in found]


def body(headers):
    """A JSON error body quoting the Authorization and Proxy-Authorization values of `headers`
    (a mapping with .get) in every form, each as it is (so the JSON-escaped one with its
    escapes, the one as sent raw)."""
    quoted = []
    for name in ("Authorization", "Proxy-Authorization"):
        value = headers.get(name)
        if value:
            quoted += forms(value)
    return '{"message":"Bad credentials","seen":"' + " | ".join(quoted) + '"}'
