"""Helpers for the black-box tests of the content commands: decks, infographics and chat
replies of the fake Ollama."""

import json
import time

from ollama_support import FAKES

RENDERER = str(FAKES / "renderer" / "presentation-renderer")


def slide(header="Slide", content_type="bullets", content=None, notes=None):
    out = {"header": header, "contentType": content_type}
    if content is not None:
        out["content"] = content
    if notes is not None:
        out["speakerNotes"] = notes
    return out


def deck(slides=2, title="Deck", claimed=None):
    return {"title": title, "slideCount": slides if claimed is None else claimed,
            "slides": [slide(f"S{i}", content=[f"point {i}"]) for i in range(slides)]}


def infographic(takeaways=("one", "two", "three"), faq=(("Q?", "A."),), mermaid="mindmap\n  root"):
    return {"topicOverview": "An overview.",
            "visualMap": {"diagramType": "mindmap", "mermaidCode": mermaid},
            "keyTakeaways": list(takeaways),
            "faqSection": [{"question": q, "answer": a} for q, a in faq]}


def chat_reply(text):
    """A one-shot chat answer of the fake Ollama."""
    return {"json": {"message": {"role": "assistant", "content": text}, "done": True}}


def sent_prompts(fake_ollama):
    """(system, user) of every chat the fake saw; system is None when none was sent."""
    out = []
    for request in fake_ollama.requests("/api/chat"):
        messages = request["json"]["messages"]
        system = next((m["content"] for m in messages if m["role"] == "system"), None)
        user = next(m["content"] for m in messages if m["role"] == "user")
        out.append((system, user))
    return out


def dumps(value):
    return json.dumps(value)


def open_rpc(sidecar, method, params):
    """Sends one JSON-RPC request on a raw connection and returns the socket, unanswered; closing
    it is the client going away."""
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    s = sidecar.connect()
    s.sendall(b"POST /rpc HTTP/1.1\r\nHost: x\r\nx-sidecar-token: %s\r\nContent-Type: application/json\r\n"
              b"Content-Length: %d\r\n\r\n" % (sidecar.secret.encode(), len(body)) + body)
    return s


def wait_until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def alive(pid):
    """Running and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")
