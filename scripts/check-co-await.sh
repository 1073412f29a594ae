#!/usr/bin/env bash
# Refuses the one co_await shape that g++ 12 miscompiles: a lambda that holds copies (captures by
# value or init-captures) built inside a co_await operand is destroyed twice, e.g.
#   co_await runConcurrently([name] { ... });          // refused
#   auto task = runConcurrently([name] { ... });       // fine: the task is named first
#   co_await task;
# Lambdas that capture nothing, only references or only `this` have nothing to destroy and pass.
# Usage: check-co-await.sh [folder or file …]   (default: src and tools of the repository)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -eq 0 ]; then
  set -- "$root/src" "$root/tools"
fi

python3 - "$@" <<'PY'
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z0-9_]")


def blank(text):
    """Comments and literals become spaces; line breaks stay, so that line numbers hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' and re.search(r"(?:^|[^A-Za-z0-9_])(?:u8|u|U|L)?R$", text[max(0, i - 3):i]):
            m = re.match(r'"([^(\s]*)\(', text[i:])
            end = text.find(")" + (m.group(1) if m else "") + '"', i)
            j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and re.match(r"[0-9A-Fa-f]", text[i - 1]) and i + 1 < n and re.match(r"[0-9A-Fa-f]", text[i + 1]):
                out.append(c)  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand_end(text, start):
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return i
        elif c in ";," and depth == 0:
            return i
        i += 1
    return i


def matching(text, i, open_c, close_c):
    depth = 0
    while i < len(text):
        if text[i] == open_c:
            depth += 1
        elif text[i] == close_c:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def owns_copies(captures):
    parts, depth, cur = [], 0, ""
    for c in captures:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
    parts.append(cur)
    for part in (p.strip() for p in parts):
        if part in ("", "&", "this") or re.fullmatch(r"&\s*[A-Za-z_]\w*(\s*=.*)?", part, re.S):
            continue
        return True
    return False


def lambdas_with_copies(operand):
    found = []
    for m in re.finditer(r"\[", operand):
        i = m.start()
        before = operand[:i].rstrip()
        if before and (IDENT.match(before[-1]) or before[-1] in ")]>"):
            continue  # a subscript, not a lambda
        close = matching(operand, i, "[", "]")
        if close < 0:
            continue
        after = operand[close + 1:].lstrip()
        if not (after.startswith("(") or after.startswith("{") or after.startswith("mutable") or after.startswith("->")):
            continue
        if owns_copies(operand[i + 1:close]):
            found.append(operand[i:close + 1])
    return found


def check(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank(f.read())
    problems = []
    for m in re.finditer(r"\bco_await\b", text):
        start = m.end()
        operand = text[start:operand_end(text, start)]
        captures = lambdas_with_copies(operand)
        if captures:
            line = text.count("\n", 0, m.start()) + 1
            problems.append(f"{path}:{line}: co_await operand builds a lambda that holds copies {captures[0]}")
    return problems


SAMPLE = """
auto a = co_await runConcurrently([name] { return name; });
auto b = co_await runConcurrently([=, &x]() mutable { return x; });
auto c = co_await run([p = std::move(p)] { return p; });
auto task = runConcurrently([name] { return name; }); co_await task;
co_await waitFor([this] { return done; }, 3s);
co_await waitFor([&] { return values[0] > 1; }, 3s);
auto s = co_await f(items[2], QString(u"[x]"_s));
"""


def self_test():
    got = [p.split(": ", 1)[0].rsplit(":", 1)[1] for p in check_text(SAMPLE)]
    if got != ["2", "3", "4"]:
        sys.exit(f"check-co-await: the detector itself is broken (flagged lines {got})")


def check_text(sample):
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(sample)
    try:
        return check(f.name)
    finally:
        os.unlink(f.name)


self_test()
problems = []
for target in sys.argv[1:]:
    paths = [target] if os.path.isfile(target) else [
        os.path.join(d, name) for d, _, names in os.walk(target) for name in names
        if name.endswith((".cpp", ".h", ".hpp", ".cc"))]
    for path in sorted(paths):
        problems += check(path)
for problem in problems:
    print(problem, file=sys.stderr)
if problems:
    print("tavik: g++ 12 destroys such a lambda twice; build the task first: "
          "`auto task = f([..] {..}); co_await task;`", file=sys.stderr)
    sys.exit(1)
PY
