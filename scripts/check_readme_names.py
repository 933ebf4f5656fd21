#!/usr/bin/env python3
"""Prints every file or folder name a README.md of the tree mentions that does not exist.

Looked at: names in backticks and bare paths with a slash or a known file extension. A name
is looked for from the top of the tree, from the README's folder, and from every folder the
same line names (so "tests/codecs/a_test.cpp, b_test.cpp" finds b_test.cpp beside a_test.cpp);
<family>, <unit>, <target> and the like stand for any name. What the build makes (build/...)
and paths outside the tree are left alone. Exit status 1 when a name is missing.

    scripts/check_readme_names.py
"""
import glob
import os
import re
import subprocess
import sys

EXT = r'(?:h|cpp|inc|in|sh|py|txt|cmake|md|json|qss|svg|lang|proto|desktop|html|dict|bin|reg|png)'
# Made by the build or the installation, or outside the tree.
NOT_IN_TREE = ('build', 'skin_controls.so', 'quillet', '~/', 'lib/quillet', 'bin/', 'share/', '$XDG',
               '/dev/', '/proc/', '/tmp/', 'http', 'fuzz-artifacts')
PLACEHOLDER = re.compile(r'<[A-Za-z]+>')


def names_of(line):
    names = set(re.findall(r'`([^`]+)`', line))
    names |= set(re.findall(r'(?<![\w/.`$<>*-])((?:[\w.-]+/)+[\w.*<>-]*)', line))
    names |= set(re.findall(r'(?<![\w/`.*<>-])([\w*<>-]+\.' + EXT + r')(?![\w.])', line))
    for name in names:
        name = name.strip().rstrip('.,;:)')
        if not name or ' ' in name or '(' in name or '=' in name or name.startswith(NOT_IN_TREE):
            continue
        if name.endswith('.pb.h') or name == 'kbit/s':
            continue  # generated into the build tree; a unit
        if '/' in name or re.search(r'\.' + EXT + r'$', name):
            yield name


def folders_of(line, here):
    folders = [here]
    folders += [os.path.join(here, d) for d in re.findall(r'(?<![\w/.])([\w-]+)/(?!\w)', line)]
    folders += re.findall(r'(?<![\w/.])((?:[\w-]+/)+)(?!\w)', line)
    folders += [m.rstrip('/') for m in re.findall(r'((?:[\w-]+/)+)[\w.*<>-]+\.' + EXT, line)]
    return folders


def exists(name, folders):
    pattern = PLACEHOLDER.sub('*', name)
    for folder in [''] + folders:
        path = os.path.normpath(os.path.join(folder, pattern))
        if '*' not in path:
            if os.path.exists(path):
                return True
        elif glob.glob(path) or glob.glob(os.path.join(folder or '.', '**', pattern), recursive=True):
            return True
    return False


def main():
    os.chdir(subprocess.check_output(['git', 'rev-parse', '--show-toplevel'], text=True).strip())
    missing = 0
    for readme in subprocess.check_output(['git', 'ls-files', '*README.md'], text=True).split():
        here = os.path.dirname(readme)
        with open(readme, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                for name in sorted(set(names_of(line))):
                    if not exists(name, folders_of(line, here)):
                        missing += 1
                        print(f'{readme}:{number}: {name}')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
