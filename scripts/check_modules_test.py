#!/usr/bin/env python3
"""Tests of check_modules.py on small trees made in a temporary folder."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_modules  # noqa: E402


def make_tree(root, files):
    for rel, text in files.items():
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class ModuleRuleTest(unittest.TestCase):
    def test_cases(self):
        # (file, content, how many offences)
        cases = [
            ("base/a.h", '#include "base/b.h"\n#include "platform/c.h"\n', 0),
            ("base/a.cpp", '#include "app/main_window.h"\n', 1),
            ("base/a.cpp", '  #  include "crawl/x.h"\n', 1),
            ("platform/a.cpp", '#include "base/texts.h"\n', 1),
            ("url/a.cpp", '#include "model/project.h"\n', 1),
            ("model/a.cpp", '#include "url/url_split.h"\n', 1),
            ("net/a.cpp", '#include "url/a.h"\n#include "model/b.h"\n', 0),
            ("net/a.cpp", '#include "winkit/gauge.h"\n', 1),
            ("winkit/a.h", '#include "net/transfer_status.h"\n', 0),
            ("winkit/a.h", '#include "winkit/qt/meter.h"\n', 1),
            ("winkit/a.h", '#include <QWidget>\n', 1),
            ("winkit/qt/a.h", '#include <QWidget>\n#include "winkit/a.h"\n', 0),
            ("crawl/a.cpp", '#include "winkit/qt/help.h"\n', 1),
            ("crawl/a.cpp", '#include <QtCore/QString>\n', 1),
            ("crawl/a.cpp", '#include "cli/commands.h"\n', 1),
            ("crawl/a.cpp", '#include "tests/support/x.h"\n', 1),
            ("crawl/a_test.cpp", '#include "tests/support/x.h"\n', 0),
            ("crawl/a_test.cpp", '#include "app/x.h"\n', 1),
            ("cli/a.cpp", '#include "crawl/a.h"\n#include "app/b.h"\n', 1),
            ("app/a.cpp", '#include "cli/commands.h"\n', 1),
            ("app/a.cpp", '#include <QDialog>\n#include "winkit/qt/m.h"\n', 0),
            ("app/a.cpp", '#include "a_test.moc"\n#include <string>\n', 0),
            ("tests/a.cpp", '#include "app/x.h"\n#include <QTest>\n', 0),
            ("bench/a.cpp", '#include "cli/x.h"\n', 0),
            # Comments and strings are not includes.
            ("base/a.cpp", '// #include "app/x.h"\nconst char* s = "#include <QX>";\n', 0),
            ("app/main.cpp", "int main() { orv::InstallSafeAlloc(); }\n", 0),
            ("app/main.cpp", "int main() { /* InstallSafeAlloc(); */ }\n", 1),
            ("cli/main.cpp", "int main() {}\n", 1),
            ("base/CMakeLists.txt", "orvale_module(orv_base LIBS orv_platform)\n", 0),
            ("base/CMakeLists.txt", "orvale_module(orv_base LIBS orv_crawl)\n", 1),
            ("net/CMakeLists.txt", "orvale_module(orv_net TESTLIBS orv_testsupport) # orv_app\n", 0),
            # Raw file calls only in platform/ and in tests.
            ("crawl/a.cpp", "int fd = ::open(p, O_RDONLY);\n", 1),
            ("crawl/a.cpp", "std::rename(a, b); ::unlink(b);\n", 1),
            ("base/a.cpp", "FILE* f = fopen(p, \"wb\");\n", 1),
            ("model/a.cpp", "std::ofstream out(p);\n", 1),
            ("net/a.cpp", "  n = ::write(fd, data, n);\n", 1),
            ("base/safe_alloc.cpp", "ssize_t n = ::write(STDERR_FILENO, \"ERM\", 3);\n", 0),
            ("crawl/a.cpp", "RenameFile(a, b); file.write(x); OpenForRead(p); widget->close();\n", 0),
            ("crawl/a.cpp", "// ::unlink(temp) would lose it\nconst char* t = \"open(\";\n", 0),
            ("platform/files.cpp", "int fd = ::open(p, O_RDONLY);\n", 0),
            ("crawl/a_test.cpp", "::unlink(p);\n", 0),
        ]
        for rel, text, want in cases:
            with self.subTest(file=rel, text=text), \
                    tempfile.TemporaryDirectory() as root:
                make_tree(root, {rel: text})
                found = check_modules.check_tree(root)
                self.assertEqual(len(found), want, found)
                for line in found:
                    self.assertTrue(line.startswith(rel + ":"), line)

    def test_forbid_outside_sees_code_only(self):
        rule = check_modules.forbid_outside(r"\bfopen\s*\(", {"platform"},
                                            "raw file call")
        cases = [
            ("base/a.cpp", 'FILE* f = fopen("x", "r");\n', 1),
            ("base/a.cpp", '/* fopen( */ auto s = "fopen(";\n', 0),
            ("platform/a.cpp", 'FILE* f = fopen("x", "r");\n', 0),
            ("tests/a.cpp", 'FILE* f = fopen("x", "r");\n', 0),
        ]
        for rel, text, want in cases:
            with self.subTest(file=rel, text=text):
                code = check_modules.blank_comments_and_strings(text)
                got = rule(rel, text.split("\n"), code.split("\n"))
                self.assertEqual(len(got), want, got)

    def test_exit_status_and_links_not_followed(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"base/a.h": "", "elsewhere/b.h": '#include "app/x.h"\n'})
            os.symlink(os.path.join(root, "elsewhere"), os.path.join(root, "url"))
            self.assertEqual(check_modules.main(["x", root]), 0)
            make_tree(root, {"base/c.cpp": '#include "app/x.h"\n'})
            self.assertEqual(check_modules.main(["x", root]), 1)


if __name__ == "__main__":
    unittest.main()
