#!/usr/bin/env python3
"""Lists the C and C++ functions longer than a number of lines (default 150), longest first.

    tools/longfunc/long_functions.py [--lines N] [--unexplained] [path ...]   (default path: src)

A function's length counts the lines from its name to its closing brace. A function is
explained when a comment in the eight lines above its name says "long:" (why it stays in one
piece); --unexplained lists only the others and exits 1 when there are any.

A brace counter, not a compiler: comments, strings, character and raw string literals and
preprocessor lines are skipped, and a brace opens a function when the text before it holds a
parameter list and is not a namespace, class, enum, initializer or lambda. That is right for
the code of this tree; it needs no build.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.cxx', '.h', '.hh', '.hpp', '.inc')
EXPLAINED = re.compile(r'long:')


def strip(text):
    """The text with comments, literals and preprocessor lines blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            # A directive runs to the end of its line and its continuations.
            j = i
            while j < n and text[j] != '\n':
                if text[j] == '\\' and j + 1 < n and text[j + 1] == '\n':
                    out.append(' \n')
                    j += 2
                    continue
                out.append(' ')
                j += 1
            i = j
            continue
        if c == '\n':
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m is None:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            if c == '\'' and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(' ')  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + c if j - i >= 2 else ' ' * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def header_kind(header):
    """What a brace after this text opens: 'container', 'function' or 'block'."""
    h = ' '.join(header.split())
    if not h:
        return 'block'
    if re.search(r'\bnamespace\b|\bextern\s*"C"', h):
        return 'container'
    if re.search(r'\b(class|struct|union|enum)\b', h) and '(' not in h:
        return 'container'  # "struct X : Base {", "enum class E : int {"
    depth = 0
    saw_params = False
    for k, ch in enumerate(h):
        if ch == '(':
            depth += 1
        elif ch == ')':
            depth -= 1
            if depth == 0:
                saw_params = True
        elif ch == '=' and depth == 0 and not saw_params:
            prev = h[k - 1] if k > 0 else ''
            nxt = h[k + 1] if k + 1 < len(h) else ''
            if prev not in '=!<>' and nxt != '=' and not h[:k].rstrip().endswith('operator'):
                return 'block'  # an initializer: "int a[] = {"
        elif ch == '[' and depth == 0 and not saw_params:
            if h[k:].startswith('[[') or re.search(r'[\w\]]\s*$', h[:k]):
                continue
            return 'block'  # a lambda
    if saw_params and re.search(r'\)\s*(const|noexcept|override|final|volatile|&|&&|->[^{]*|:[^{]*|\s)*$', h):
        if re.match(r'(if|for|while|switch|catch|return)\b', h):
            return 'block'
        return 'function'
    return 'block'


def function_name(header):
    h = ' '.join(header.split())
    depth = 0
    for k, ch in enumerate(h):
        if ch == '(':
            if depth == 0:
                m = re.search(r'((?:[\w~]+::)*(?:operator\s*\S+?|[\w~]+))\s*$', h[:k])
                if m:
                    return m.group(1)
            depth += 1
        elif ch == ')':
            depth -= 1
    return h[:60]


def functions(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        raw = f.read()
    text = strip(raw)
    lines = raw.split('\n')
    stack = []  # kinds of the open braces, with the line of a function's name
    start = 0   # where the current header begins
    depth_in_function = 0
    line = 1
    for i, ch in enumerate(text):
        if ch == '\n':
            line += 1
            continue
        if ch in ';{}':
            if ch == '{':
                if any(k == 'function' for k, _ in stack):
                    stack.append(('block', line))
                else:
                    header = text[start:i]
                    kind = header_kind(header)
                    if kind == 'function':
                        first = header.lstrip()
                        name_line = line - header.count('\n') + header[:len(header) - len(first)].count('\n')
                        stack.append(('function', (name_line, function_name(header))))
                    else:
                        stack.append((kind, line))
            elif ch == '}':
                if stack:
                    kind, info = stack.pop()
                    if kind == 'function':
                        name_line, name = info
                        yield name, name_line, line, lines
            start = i + 1


def explained(lines, name_line):
    above = lines[max(0, name_line - 9):name_line - 1]
    return any(EXPLAINED.search(l) for l in above if l.lstrip().startswith(('//', '/*', '*')))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--lines', type=int, default=150)
    p.add_argument('--unexplained', action='store_true')
    p.add_argument('paths', nargs='*', default=['src'])
    a = p.parse_args()
    found = []
    for root in a.paths:
        walk = [(root, [], [os.path.basename(root)])] if os.path.isfile(root) else os.walk(root)
        for d, _, files in walk:
            for fn in sorted(files):
                path = root if os.path.isfile(root) else os.path.join(d, fn)
                if not path.endswith(SOURCE_SUFFIXES):
                    continue
                for name, first, last, lines in functions(path):
                    n = last - first + 1
                    if n > a.lines:
                        why = explained(lines, first)
                        if a.unexplained and why:
                            continue
                        found.append((n, path, first, name, why))
    for n, path, first, name, why in sorted(found, key=lambda f: (-f[0], f[1])):
        print(f'{n:5d}  {path}:{first}  {name}' + ('  (explained)' if why else ''))
    return 1 if a.unexplained and found else 0


if __name__ == '__main__':
    sys.exit(main())
