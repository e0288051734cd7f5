"""Texts of the sizes people write, for fixtures: a prompt is several kilobytes, a skill's body
tens of kilobytes, a tool's answer a hundred. Plain ASCII, so that a byte count is a character
count and a cut at a byte limit is a slice."""

KIB = 1024

SYSTEM_PROMPT_BYTES = 9000
PROMPT_TEMPLATE_BYTES = 3000
TOOL_DESCRIPTION_BYTES = 1500
SKILL_BODY_BYTES = 20 * 1000
MCP_ANSWER_BYTES = 100 * 1000
REPLY_LINE_BYTES = 64 * KIB

_SENTENCES = (
    "You review changes to a code base and explain what each one does and why it matters.",
    "Quote the lines you mean, name the file and the function, and never guess at behaviour you have not read.",
    "When a change is risky say so first, then say what would make it safe, a test or a check or a smaller step.",
    "Keep each answer short and plain; a list is better than a paragraph when there are several points.",
    "If the request is unclear, ask one question instead of answering a question nobody asked.",
)


def prose(n, width=96):
    """A text of exactly `n` bytes: sentences in lines of at most `width` bytes, no blank at
    either end of the text or of a line."""
    words = " ".join(_SENTENCES).split(" ")
    lines, line, size, i = [], "", 0, 0
    while size < n + width:
        word = words[i % len(words)]
        i += 1
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            size += len(line) + 1
            line = word
        else:
            line = f"{line} {word}" if line else word
    text = "\n".join(lines)[:n]
    # A cut that leaves a blank or a line break at the end ends on a letter instead.
    return text[:-1] + "x" if text and text[-1] in " \n" else text


def one_line(n):
    """prose(n) on one line."""
    return prose(n).replace("\n", " ")


SYSTEM_PROMPT = prose(SYSTEM_PROMPT_BYTES)


def indented(text, by="  "):
    """`text` as the lines of a YAML block scalar."""
    return "".join(by + line + "\n" for line in text.split("\n"))
