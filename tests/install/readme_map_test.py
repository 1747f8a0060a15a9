#!/usr/bin/env python3
"""readme_map_test.py source targets: the README's table of the tree ("Where things are")
against the tree and the build's targets (targets: the file vorn_write_targets writes: name,
folder, kind per line), and the paths of its lists and recipes against the tree.

Each row names an existing folder (once); its targets exist and lie in it (a library of src/lib/
exactly in it, and named as it); its public headers exist (`name.h` in include/, `include/...` in
its folder); its failure convention is one of those "How failures are reported" lists; it names
at most four key files, which exist within it. Every library, program and object of src/ is in
exactly one row, and so is every public header (include/*.h and the include/ folders of
src/lib/, each in its own library's row).

In the other lists of "Where things are" and in "Adding things", a text in backticks is a path
when it has a slash or ends in a file suffix; spaces, <...>, *, $, %, ~, = and paths of the build
tree (build/) or outside it (../) mark commands, patterns and placeholders, which are not
checked. Such a path is found beside the last path the same item named, beside the folder of the
item or of the items it is nested in, at the top of the tree, or in include/."""
import os
import re
import sys

SUFFIX = re.compile(r'\.(h|hpp|cpp|c|inc|py|sh|tcl|pf|md|cmake|txt|args|edr|pde|png|ps|body)$')
WHERE, FAILURES, ADDING = '## Where things are', '## How failures are reported', '## Adding things'
COLUMNS = ('folder', 'targets', 'public headers', 'failures', 'key files')
MAX_KEY_FILES = 4


def sections(text):
    """{heading: lines} of the README's level-2 sections."""
    out, name = {}, None
    for line in text.split('\n'):
        if line.startswith('## '):
            name = line.strip()
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


def spans(cell):
    return re.findall(r'`([^`]+)`', cell)


def table(lines):
    """The rows of the first table in lines, as {column: cell}."""
    rows, header = [], None
    for line in lines:
        if not line.startswith('|'):
            if header is not None:
                break
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if header is None:
            header = cells
        elif not all(set(c) <= set('-: ') for c in cells):
            rows.append(dict(zip(header, cells)))
    return header or [], rows


def conventions(lines):
    """The names the failure section defines: "- name: ..." items."""
    return [m.group(1) for m in (re.match(r'^- ([^:]+):', l) for l in lines) if m]


def read_targets(path):
    out = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.rstrip('\n').split('\t')
            if len(parts) == 3:
                out[parts[0]] = (parts[1], parts[2])
    return out


def public_headers(src):
    """(header as the table names it, the library folder that must own it or None)."""
    out = [(n, None) for n in sorted(os.listdir(os.path.join(src, 'include'))) if n.endswith('.h')]
    for root, dirs, files in os.walk(os.path.join(src, 'src', 'lib')):
        dirs.sort()
        if os.path.basename(root) == 'include':
            lib = os.path.relpath(os.path.dirname(root), src)
            out += [(os.path.join(lib, 'include', n), lib) for n in sorted(files)]
    return out


def check_table(src, targets, where, failure_names, failures):
    header, rows = table(where)
    missing = [c for c in COLUMNS if c not in header]
    if missing or not rows:
        failures.append(f'no table with the columns {", ".join(COLUMNS)} in "Where things are" '
                        f'(missing: {", ".join(missing) or "its rows"})')
        return
    seen_folders, target_rows, header_rows = set(), {}, {}
    for row in rows:
        folders = spans(row['folder'])
        if len(folders) != 1 or not folders[0].endswith('/'):
            failures.append(f'row {row["folder"]!r}: the folder cell holds one folder/')
            continue
        folder = folders[0].rstrip('/')
        where_row = f'row {folder}/'
        if not os.path.isdir(os.path.join(src, folder)):
            failures.append(f'{where_row}: no such folder')
        if folder in seen_folders:
            failures.append(f'{where_row}: a second row for the folder')
        seen_folders.add(folder)

        names = spans(row['targets'])
        if not names:
            failures.append(f'{where_row}: no target')
        for t in names:
            target_rows.setdefault(t, []).append(folder)
            if t not in targets:
                failures.append(f'{where_row}: no target {t} in the build')
                continue
            tdir, kind = targets[t]
            exact = folder.startswith('src/lib/') and kind == 'library'
            inside = tdir == folder or tdir.startswith(folder + '/')
            if (exact and tdir != folder) or not inside:
                failures.append(f'{where_row}: target {t} is built from {tdir}/')
        if folder.startswith('src/lib/') and os.path.basename(folder) not in names:
            failures.append(f'{where_row}: the library folder is not named as a target of it')

        for h in [h for h in spans(row['public headers']) if re.search(r'\.(h|hpp)$', h)]:
            path = os.path.join(folder, h) if h.startswith('include/') else os.path.join('include', h)
            path = os.path.normpath(path)
            header_rows.setdefault(path, []).append(folder)
            if not os.path.isfile(os.path.join(src, path)):
                failures.append(f'{where_row}: no public header {path}')

        convention = row['failures'].strip()
        if not any(re.match(re.escape(n) + r'($|[ ,;])', convention) for n in failure_names):
            failures.append(f'{where_row}: failures {convention!r} is none of {failure_names}')

        keys = spans(row['key files'])
        if len(keys) > MAX_KEY_FILES:
            failures.append(f'{where_row}: {len(keys)} key files, more than {MAX_KEY_FILES}')
        for k in keys:
            if not os.path.isfile(os.path.join(src, folder, k)):
                failures.append(f'{where_row}: no key file {folder}/{k}')

    for name, (tdir, kind) in sorted(targets.items()):
        if kind != '-' and tdir.startswith('src/'):
            n = len(target_rows.get(name, []))
            if n != 1:
                failures.append(f'{kind} {name} ({tdir}/) is in {n} rows of the table, not one')
    for path, lib in public_headers(src):
        path = path if lib else os.path.join('include', path)
        owners = header_rows.get(path, [])
        if len(owners) != 1:
            failures.append(f'public header {path} is in {len(owners)} rows of the table, not one')
        elif lib is not None and owners[0] != lib:
            failures.append(f'public header {path} is in the row of {owners[0]}/, not {lib}/')
    return len(rows)


def is_path(text):
    if any(c in text for c in ' <>*$%~={}"'):
        return False
    if text.startswith(('build/', '../', '-')):
        return False
    return '/' in text or SUFFIX.search(text) is not None


def items(lines):
    """(indent, text) of each list entry, with its continuation lines."""
    current, out = None, []
    for line in lines:
        m = re.match(r'^( *)(- |\d+\. )', line)
        if m:
            current = [len(m.group(1)), line[m.end():]]
            out.append(current)
        elif line.startswith(('#', '|')) or not line.strip():
            current = None
        elif current is not None:
            current[1] += ' ' + line.strip()
    return out


def check_paths(src, name, lines, failures):
    checked, stack = 0, []  # stack: (indent, folder) of the enclosing items
    for indent, text in items(lines):
        while stack and stack[-1][0] >= indent:
            stack.pop()
        outer = [folder for _, folder in reversed(stack)]
        folder, last = None, None
        for span in spans(text):
            if not is_path(span):
                continue
            checked += 1
            found = None
            for p in [q for q in [last, folder] + outer if q] + ['', 'include']:
                candidate = os.path.normpath(os.path.join(p, span))
                if os.path.exists(os.path.join(src, candidate)):
                    found = candidate
                    break
            if found is None:
                failures.append(f'{name}: `{span}` (in "{text[:70]}...")')
                continue
            is_dir = os.path.isdir(os.path.join(src, found))
            last = found if is_dir else os.path.dirname(found)
            if folder is None and is_dir:
                folder = found
        stack.append((indent, folder or (outer[0] if outer else None)))
    return checked


def main():
    src, targets_file = sys.argv[1], sys.argv[2]
    with open(os.path.join(src, 'README.md'), encoding='utf-8') as f:
        parts = sections(f.read())
    failures = []
    for s in (WHERE, FAILURES, ADDING):
        if s not in parts:
            failures.append(f'no section "{s}"')
    if failures:
        print('\n'.join('readme_map: ' + f for f in failures), file=sys.stderr)
        return 1
    failure_names = conventions(parts[FAILURES])
    if not failure_names:
        failures.append(f'"{FAILURES}" lists no conventions ("- name: ...")')
    rows = check_table(src, read_targets(targets_file), parts[WHERE], failure_names, failures)
    paths = check_paths(src, WHERE, parts[WHERE], failures)
    paths += check_paths(src, ADDING, parts[ADDING], failures)
    if paths == 0:
        failures.append('no paths found in the lists and recipes: were their sections renamed?')
    for f in failures:
        print('readme_map:', f, file=sys.stderr)
    if failures:
        return 1
    print(f'readme_map: {rows} rows match the tree and the build, {paths} paths found')
    return 0


if __name__ == '__main__':
    sys.exit(main())
