#!/usr/bin/env python3
"""readme_map_test.py source: the README's map ("Where things are") and its recipes ("Adding
things") name only files and folders that exist, and the map lists every public header once
(include/*.h and the include/ folders of src/lib/).

A text in backticks is a path when it has a slash or ends in a file suffix; spaces, <...>, *, $,
%, ~, = and paths of the build tree (build/) or outside it (../) mark commands, patterns and
placeholders, which are not checked. A path is found beside the last path the same item named,
beside the folder of the item or of the items it is nested in, at the top of the tree, or in
include/. An item is a list entry ("- ", "1. ") with its continuation lines; its folder is the
first path it names when that is a folder."""
import os
import re
import sys

SUFFIX = re.compile(r'\.(h|hpp|cpp|c|inc|py|sh|tcl|pf|md|cmake|txt|args|edr|pde|png|ps|body)$')
SECTIONS = ('## Where things are', '## Adding things')


def is_path(text):
    if any(c in text for c in ' <>*$%~={}"'):
        return False
    if text.startswith(('build/', '../', '-')):
        return False
    return '/' in text or SUFFIX.search(text) is not None


def items(lines):
    """(section, indent, text) of each list entry of the two sections."""
    section, current, out = None, None, []
    for line in lines:
        if line.startswith('## '):
            section = line.strip() if line.strip() in SECTIONS else None
            current = None
            continue
        if section is None:
            continue
        m = re.match(r'^( *)(- |\d+\. )', line)
        if m:
            current = [section, len(m.group(1)), line[m.end():]]
            out.append(current)
        elif line.startswith('#') or not line.strip():
            current = None
        elif current is not None:
            current[2] += ' ' + line.strip()
    return out


def main():
    src = sys.argv[1]
    with open(os.path.join(src, 'README.md'), encoding='utf-8') as f:
        lines = f.read().split('\n')
    failures, checked = [], 0
    header_count = {}
    stack = []  # (indent, folder) of the enclosing items
    for section, indent, text in items(lines):
        while stack and stack[-1][0] >= indent:
            stack.pop()
        outer = [folder for _, folder in reversed(stack)]
        folder, last = None, None
        for name in re.findall(r'`([^`]+)`', text):
            if section == SECTIONS[0]:
                base = name.rstrip('/').rsplit('/', 1)[-1]
                header_count[base] = header_count.get(base, 0) + 1
            if not is_path(name):
                continue
            checked += 1
            places = [p for p in [last, folder] + outer if p] + ['', 'include']
            found = None
            for p in places:
                candidate = os.path.normpath(os.path.join(p, name))
                if os.path.exists(os.path.join(src, candidate)):
                    found = candidate
                    break
            if found is None:
                failures.append(f'{section}: `{name}` (in "{text[:70]}...")')
                continue
            here = found if os.path.isdir(os.path.join(src, found)) else os.path.dirname(found)
            last = here
            if folder is None and os.path.isdir(os.path.join(src, found)):
                folder = found
        stack.append((indent, folder or (outer[0] if outer else None)))

    headers = sorted(n for n in os.listdir(os.path.join(src, 'include')) if n.endswith('.h'))
    for root, dirs, files in os.walk(os.path.join(src, 'src', 'lib')):
        if os.path.basename(root) == 'include':
            headers += sorted(files)
    for h in headers:
        n = header_count.get(h, 0)
        if n != 1:
            failures.append(f'public header {h} is named {n} times in the map, not once')

    if checked == 0:
        failures.append('no paths found in the map: were its sections renamed?')
    for f in failures:
        print('readme_map:', f, file=sys.stderr)
    if failures:
        return 1
    print(f'readme_map: {checked} paths found, {len(headers)} public headers listed once')
    return 0


if __name__ == '__main__':
    sys.exit(main())
