#!/usr/bin/env bash
# Refuses two coroutine shapes that silently destroy data here:
# - g++ 12 keeps the temporaries of a full-expression holding a co_await in the coroutine frame and
#   destroys a lambda among them that holds copies (captures by value or init-captures) twice:
#     co_await runConcurrently([name] { ... });          // refused
#     auto task = runConcurrently([name] { ... });       // fine: the task is named first
#     co_await task;
#   Lambdas that capture nothing, only references or only `this` have nothing to destroy and pass.
# - QCoro 0.8 moves from an lvalue handed to co_return, so `co_return m_key;` empties the member;
#   return a copy (`co_return std::optional<QString>(m_key);`).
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


CONTROL = re.compile(r"(?:^|[^A-Za-z0-9_])(?:if|while|for|switch)\s*$")


def matching(text, i, first, other, step=1):
    """The index of the bracket that closes text[i] == first: forwards for an opening one,
    backwards (step -1, `first` a closing bracket) for a closing one."""
    depth = 0
    while 0 <= i < len(text):
        if text[i] == first:
            depth += 1
        elif text[i] == other:
            depth -= 1
            if depth == 0:
                return i
        i += step
    return -1


def opens_lambda_body(text, brace):
    """Whether the `{` at `brace` starts a lambda's body: `[..] {`, `[..](..) {`, with specifiers."""
    before = text[:brace].rstrip()
    before = re.sub(r"->[^;{}()]*$", "", before).rstrip()  # a trailing return type
    while True:
        stripped = re.sub(r"(?:^|(?<=[^A-Za-z0-9_]))(?:mutable|noexcept|constexpr)$", "", before).rstrip()
        if stripped == before:
            break
        before = stripped
    if before.endswith(")"):
        open_paren = matching(before, len(before) - 1, ")", "(", -1)
        if open_paren < 0:
            return False
        before = before[:open_paren].rstrip()
    return before.endswith("]")


def full_expression(text, at):
    """The bounds of the full-expression holding the co_await at `at`: g++ 12 keeps the
    temporaries of that whole expression in the coroutine frame, not only those of the operand."""
    start, depth, i = 0, 0, at - 1
    while i >= 0:
        c = text[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth > 0:
                depth -= 1
            elif c == "(" and CONTROL.search(text[:i]):
                start = i + 1  # the condition of if/while/for/switch is an expression of its own
                break
        elif c == "}":
            brace = matching(text, i, "}", "{", -1)
            if brace < 0 or not opens_lambda_body(text, brace):
                start = i + 1
                break
            i = brace
        elif c == "{" or (c == ";" and depth == 0):
            start = i + 1
            break
        i -= 1
    depth, i = 0, at
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0 and (c == "}" or text[start - 1:start] == "("):
                return start, i
            depth = max(depth, 0)
        elif c == ";" and depth == 0:
            return start, i
        i += 1
    return start, i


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
        keyword = re.search(r"(?:^|[^A-Za-z0-9_])(?:co_await|co_return|return|throw)$", before)
        if before and not keyword and (IDENT.match(before[-1]) or before[-1] in ")]>"):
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


def check_text(text, path):
    text = blank(text)
    problems, seen = [], set()
    for m in re.finditer(r"\bco_await\b", text):
        bounds = full_expression(text, m.start())
        if bounds in seen:
            continue
        seen.add(bounds)
        captures = lambdas_with_copies(text[bounds[0]:bounds[1]])
        if captures:
            line = text.count("\n", 0, m.start()) + 1
            problems.append(f"{path}:{line}: a co_await expression builds a lambda that holds copies {captures[0]}")
    for m in re.finditer(r"\bco_return\s+((?:this->)?m_\w+(?:(?:\.|->)\w+)*)\s*;", text):
        line = text.count("\n", 0, m.start()) + 1
        problems.append(f"{path}:{line}: co_return {m.group(1)} moves the member away; return a copy")
    return problems


def check(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return check_text(f.read(), path)


# Each shape below was compiled with g++ 12 and its copies counted: the refused ones are destroyed
# once more than they are made.
REFUSED = [
    "auto a = co_await runConcurrently([name] { return name; });",
    "auto b = co_await run([=, &x]() mutable { return x; });",
    "auto c = co_await run([p = std::move(p)] { return p; });",
    "co_return co_await byRef([c]() -> int {\n    return c.v;\n});",
    "int r = plain([c] { return c.v; }) + co_await num(1);",
    "int r = two(co_await num(1), plain([c] { return c.v; }));",
    "if (co_await check([c] { return c.ok(); })) {\n}",
    "co_await run([c]() -> Task<void> { co_await x; });",
    "co_await [c]() -> Task<void> { co_await x; }();",
    "co_return m_key;",
    "co_return m_vault.key;",
]
ALLOWED = [
    "auto task = runConcurrently([name] { return name; });\nco_await task;",
    "co_await waitFor([this] { return done; }, 3s);",
    "co_await waitFor([&] { return values[0] > 1; }, 3s);",
    "co_await waitFor([&x, this] { return x; }, 3s);",
    "auto s = co_await f(items[2], QString(u\"[x]\"_s), Counted{});",
    "auto [a, b] = co_await pair();",
    "auto v = co_await values[1];",
    "auto t = [c]() -> Task<void> { co_await x; };",
    "use([c] { return c; });\nco_await next();",
    "co_await next();\nuse([c] { return c; });",
    "if (ready) {\n    use([c] { return c; });\n}\nco_await next();",
    "for (auto x : co_await list()) {\n    use([x] { return x; });\n}",
    "if (co_await ready())\n    use([c] { return c; });",
    "co_return std::optional<QString>(m_key);",
    "co_return key;",
    "co_return co_await m_task;",
]


def self_test():
    wrong = [s for s in REFUSED if not check_text("void f() {\n" + s + "\n}\n", "sample")]
    wrong += [s for s in ALLOWED if check_text("void f() {\n" + s + "\n}\n", "sample")]
    if wrong:
        sys.exit("check-co-await: the detector itself is broken on:\n" + "\n".join(wrong))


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
    print("tavik: coroutine shapes that destroy data (lines above); scripts/check-co-await.sh says why",
          file=sys.stderr)
    sys.exit(1)
PY
