#!/usr/bin/env python3
"""Checks the one-way module rule over the source tree.

    scripts/check_modules.py [SOURCE_DIR]

Besides, each program's entry file calls InstallSafeAlloc().

Exit status 0 when every file keeps the rules, 1 otherwise (one line per
offence: path:line: what). Run by CTest as the test "module_rule".

The modules and what each may use:

    base, platform -> url, model -> net -> winkit -> crawl -> cli, app

Qt only in app/ and winkit/qt/. Tests (*_test.cpp, *_fuzz.cpp beside a
module) may use their module's modules and tests/; tests/ and bench/ may use
anything.

To add a rule: write a function (path, lines, code) -> [(line, message)] and
append it to RULES. `lines` are the file's lines as they stand, `code` the
same lines with comments and string literals blanked, so a pattern matches
code only. `forbid_outside()` makes the common kind: a pattern that may
appear only in some folders.
"""

import os
import re
import sys

# Each module and the modules its code may include, itself apart.
# winkit/qt is a module of its own: the Qt half of the windowing kit.
MAY_USE = {
    "platform": set(),
    "base": {"platform"},
    "url": {"base", "platform"},
    "model": {"base", "platform"},
    "net": {"url", "model", "base", "platform"},
    "winkit": {"net", "url", "model", "base", "platform"},
    "winkit/qt": {"winkit", "net", "url", "model", "base", "platform"},
    "crawl": {"winkit", "net", "url", "model", "base", "platform"},
    "cli": {"crawl", "winkit", "net", "url", "model", "base", "platform"},
    "app": {"crawl", "winkit/qt", "winkit", "net", "url", "model", "base",
            "platform"},
}

# Folders whose files may include any module.
FREE = ("tests", "bench")

# Folders where Qt may be used.
QT_FOLDERS = {"app", "winkit/qt"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".def", ".inc")
TEST_FILE = re.compile(r"_(test|fuzz|bench)\.cpp$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
QT_HEADER = re.compile(r"^(Q[A-Z]|Qt)")

# Per-file read limit: a source file larger than this is an offence of its own.
MAX_FILE_BYTES = 4 * 1024 * 1024


def module_of(rel):
    """The module a path relative to the source root ('/'-separated) lies in,
    or that an include "x/..." names: "winkit/qt" for the Qt half, the first
    folder otherwise; None outside every module and the free folders (a
    local include such as "form_test.moc")."""
    parts = rel.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "winkit" and len(parts) > 2 and parts[1] == "qt":
        return "winkit/qt"
    if parts[0] in MAY_USE or parts[0] in FREE:
        return parts[0]
    return None


def blank_comments_and_strings(text):
    """The text with comments, string and character literals replaced by
    spaces (line breaks kept), so that line numbers still match."""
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
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def rule_module_includes(path, lines, code):
    """A quoted include of another module must be one the rule allows."""
    mod = module_of(path)
    if mod is None or mod in FREE:
        return []
    allowed = MAY_USE[mod] | {mod}
    if TEST_FILE.search(path):
        allowed = allowed | set(FREE)
    found = []
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m or m.group(1) != '"':
            continue
        used = module_of(m.group(2))
        if used is not None and used not in allowed:
            found.append((number, f'{mod}/ may not include "{m.group(2)}" '
                                  f"(module {used})"))
    return found


def rule_qt_includes(path, lines, code):
    """Qt headers only in the Qt folders."""
    mod = module_of(path)
    if mod in QT_FOLDERS or mod in FREE:
        return []
    found = []
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if m and m.group(1) == "<" and QT_HEADER.match(m.group(2)):
            found.append((number, f"Qt header <{m.group(2)}> outside "
                                  "app/ and winkit/qt/"))
    return found


def forbid_outside(pattern, folders, message):
    """A rule: `pattern` (a regular expression) may match code only in files
    of the given modules (and of tests/ and bench/)."""
    regex = re.compile(pattern)

    def rule(path, lines, code):
        mod = module_of(path)
        if mod in folders or mod in FREE or mod is None:
            return []
        return [(number, message) for number, line in enumerate(code, 1)
                if regex.search(line)]
    return rule


# The programs' entry files.
PROGRAM_ENTRIES = {"app/main.cpp", "cli/main.cpp"}
INSTALL_SAFE_ALLOC = re.compile(r"\bInstallSafeAlloc\s*\(")


def rule_programs_install_safe_alloc(path, lines, code):
    """Each program sets the out-of-memory rule itself: the static installer
    in base/safe_alloc.cpp is linked only into programs that name something
    of that file."""
    if path not in PROGRAM_ENTRIES:
        return []
    if any(INSTALL_SAFE_ALLOC.search(line) for line in code):
        return []
    return [(1, "the program does not call InstallSafeAlloc()")]


# Files are reached through platform/files.h: outside platform/ no code
# opens, writes, renames or removes a file with a raw call. Tests beside a
# module set up their own files and may. The one raw write left is the
# allocation rule's "ERM" to the standard error stream.
RAW_FILE_CALL = re.compile(
    r"(?:::|\bstd::|(?<![\w.>:]))"
    r"(?:open|openat|creat|fopen|freopen|rename|renameat|unlink|unlinkat|"
    r"remove|mkstemp|mkostemp|mkdir|rmdir|link|symlink|truncate|ftruncate|"
    r"write|pwrite|writev)\s*\("
    r"|\bstd::(?:o|i)?fstream\b|\bstd::filesystem::(?:remove|rename|copy|create)")
STDERR_WRITE = re.compile(r"::write\s*\(\s*STDERR_FILENO\b")


def rule_file_calls(path, lines, code):
    """Raw file calls only in platform/ (and in tests)."""
    mod = module_of(path)
    if mod is None or mod in FREE or mod == "platform" or TEST_FILE.search(path):
        return []
    return [(number, "raw file call outside platform/ (use platform/files.h)")
            for number, line in enumerate(code, 1)
            if RAW_FILE_CALL.search(STDERR_WRITE.sub("", line))]


RULES = [
    rule_module_includes,
    rule_qt_includes,
    rule_programs_install_safe_alloc,
    rule_file_calls,
]


def source_files(root):
    """Every source file below the modules and the free folders, as paths
    relative to root; links are not followed."""
    tops = sorted({m.split("/")[0] for m in MAY_USE} | set(FREE))
    for top in tops:
        start = os.path.join(root, top)
        if not os.path.isdir(start) or os.path.islink(start):
            continue
        for folder, dirs, files in os.walk(start):
            dirs[:] = sorted(d for d in dirs
                             if not os.path.islink(os.path.join(folder, d)))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def check_file(root, rel):
    """The offences of one file as "path:line: message" lines."""
    full = os.path.join(root, rel)
    if os.path.islink(full) or not os.path.isfile(full):
        return []
    with open(full, "rb") as f:
        data = f.read(MAX_FILE_BYTES + 1)
    if len(data) > MAX_FILE_BYTES:
        return [f"{rel}:1: larger than {MAX_FILE_BYTES} bytes, not checked"]
    text = data.decode("utf-8", errors="replace")
    lines = text.split("\n")
    code = blank_comments_and_strings(text).split("\n")
    found = []
    for rule in RULES:
        found += [f"{rel}:{n}: {msg}" for n, msg in rule(rel, lines, code)]
    return found


# The CMake targets of the modules; orv_testsupport (tests/) may be linked by
# the tests of any folder.
TARGET_MODULE = {
    "orv_platform": "platform", "orv_base": "base", "orv_url": "url",
    "orv_model": "model", "orv_net": "net", "orv_winkit": "winkit",
    "orv_winkit_qt": "winkit/qt", "orv_crawl": "crawl", "orv_app": "app",
}
TARGET = re.compile(r"\borv_[a-z_]+\b")


def check_cmake(root, rel):
    """A module's CMakeLists.txt links only the modules it may use."""
    mod = module_of(rel)
    full = os.path.join(root, rel)
    if mod is None or mod in FREE or os.path.islink(full) \
            or not os.path.isfile(full):
        return []
    with open(full, "rb") as f:
        text = f.read(MAX_FILE_BYTES).decode("utf-8", errors="replace")
    allowed = MAY_USE[mod] | {mod}
    found = []
    for number, line in enumerate(text.split("\n"), 1):
        line = line.split("#", 1)[0]
        for name in TARGET.findall(line):
            used = TARGET_MODULE.get(name)
            if used is not None and used not in allowed:
                found.append(f"{rel}:{number}: {mod}/ may not link {name} "
                             f"(module {used})")
    return found


def check_tree(root):
    """Every offence in the tree below root."""
    found = []
    for rel in source_files(root):
        found += check_file(root, rel)
    for mod in sorted(MAY_USE):
        found += check_cmake(root, f"{mod}/CMakeLists.txt")
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..")
    found = check_tree(root)
    for line in found:
        print(line)
    if found:
        print(f"module rule: {len(found)} offence(s)")
        return 1
    print("module rule: kept")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
