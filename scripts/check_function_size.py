#!/usr/bin/env python3
"""Checks that no function in dolm/ is longer than 80 lines.

A function's length is counted as clang-tidy's readability-function-size counts it: the lines
from its opening brace to its closing brace. Lambdas and local classes count toward the function
that holds them. Comments, string and character literals are read past, so braces inside them do
not count. A table belongs in data at namespace scope, not in a function body.

Usage: scripts/check_function_size.py [source root] [--list N]
  --list N   prints the N longest functions instead of checking (for measurements).
Exit status 1 when a function is longer than the limit.
"""

import pathlib
import re
import sys

LIMIT = 80

# Functions that are being rewritten whole, by file and name; nothing else may pass the limit.
ALLOWED: set[tuple[str, str]] = set()

# Qualifiers that may stand between a parameter list's ")" and a function body's "{".
AFTER_PARAMETERS = re.compile(
    r"\)\s*(?:const|noexcept(?:\([^()]*\))?|override|final|mutable|&&?|->\s*[\w:<>,\s*&]+|\s)*$")
CONSTRUCTOR = re.compile(r"\)\s*(?:noexcept)?\s*:(?!:)")
SCOPE = re.compile(r"^(?:template\s*<.*>\s*)?(?:namespace|class|struct|union|enum|extern)\b")
NAME = re.compile(r"((?:[~\w]+::)*(?:operator\s*[^\s(]+|~?\w+))\s*(?:<[^()]*>)?\s*\(")


def digit_separator(text, i):
    """Whether the quote at i separates digits (1'000), not a character literal (U'x')."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "'"):
        j -= 1
    return j < i and text[j].isdigit()


def code_only(text):
    """The text with comments, string and character literals blanked (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find("(", i)
            close = ")" + text[i + 2:open_paren] + '"'
            end = text.find(close, open_paren)
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    """Yields (name, first line, length) for each function body outside any other function."""
    text = code_only(path.read_text(encoding="utf-8", errors="replace"))
    text = re.sub(r"^[ \t]*#.*$", "", text, flags=re.M)  # preprocessor lines
    header = ""  # the declaration read since the last ";" or brace at namespace or class scope
    stack = []  # for each open brace: (kind, line, name)
    line = 1
    for c in text:
        if c == "\n":
            line += 1
        nested = any(kind in ("function", "data") for kind, _, _ in stack)
        if c == "{" and nested:
            stack.append(("block", line, ""))
        elif c == "{":
            h = re.sub(r"\{[^{}]*\}", "", header).strip()
            if SCOPE.match(h):
                stack.append(("scope", line, ""))
                header = ""
            elif AFTER_PARAMETERS.search(h) or CONSTRUCTOR.search(h):
                initializers = CONSTRUCTOR.search(h)
                found = NAME.findall(h[: initializers.start() + 1] if initializers else h)
                stack.append(("function", line, found[0] if found else "?"))
            else:  # an initializer: a table, or a member's braces in a constructor's list
                stack.append(("data", line, ""))
                header += c
        elif c == "}" and stack:
            kind, start, name = stack.pop()
            if kind == "function":
                yield name.split("::")[-1], start, line - start
                header = ""
            elif kind == "scope":
                header = ""
            elif kind == "data":
                header += c
        elif not nested:
            header = "" if c == ";" else header + c


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 and not argv[1].startswith("--") else ".")
    list_count = int(argv[argv.index("--list") + 1]) if "--list" in argv else 0
    found = []
    for path in sorted((root / "dolm").rglob("*")):
        if path.suffix in (".cpp", ".h"):
            rel = path.relative_to(root).as_posix()
            found += [(length, rel, start, name) for name, start, length in functions(path)]
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    if list_count:
        for length, rel, start, name in found[:list_count]:
            print(f"{length:4} {rel}:{start} {name}")
        return 0
    over = [f for f in found if f[0] > LIMIT and (f[1], f[3]) not in ALLOWED]
    for length, rel, start, name in over:
        print(f"{rel}:{start}: {name} has {length} lines (at most {LIMIT}); split it by idea")
    if over:
        return 1
    print(f"function size: {len(found)} functions in dolm/, none over {LIMIT} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
