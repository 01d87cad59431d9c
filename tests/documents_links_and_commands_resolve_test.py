#!/usr/bin/env python3
"""The project's documents lead where they say: every relative link and
#anchor in README.md, CONTRIBUTING.md, SECURITY.md, CHANGELOG.md and docs/
reaches a file of the tree (one git does not ignore) and a heading in it,
every path of the tree they name in code is there, and every command of the
tree they show (a code block's command, or any script of scripts/) answers
--help with its usage. Then the same checks on small broken trees, each of
which must be caught.

Usage: tests/documents_links_and_commands_resolve_test.py [SOURCE_DIR]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TREE_PREFIXES = ("scripts", "tests", "src", "data", "debian", "docs", "bench", "cmake", ".ci")
# A path of the tree named in code: not part of a longer path (/usr/share/…,
# build/tests/…), and not a pattern (src/matrix.*, velmora_{a,b}.deb).
TREE_PATH = re.compile(r"(?<![\w./%$~-])(?:\./)?((?:" + "|".join(re.escape(p) for p in TREE_PREFIXES) + r")/[\w.+/-]*)")
PATTERN_CHARS = set("*{}<>…$")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)=\"([^\"]+)\"", re.I)
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```+|~~~+)")
SHELL_SPLIT = re.compile(r"&&|\|\||[;|]")


def documents(root):
    found = [name for name in ("README.md", "CONTRIBUTING.md", "SECURITY.md", "CHANGELOG.md")
             if os.path.exists(os.path.join(root, name))]
    found += sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True))
    return found


def parse(text):
    """The document as (kind, line number, text) pieces: 'heading', 'prose'
    (a paragraph joined into one line, so links may wrap) and 'code' (a line
    of a fenced or indented block)."""
    pieces, paragraph, start = [], [], 0
    fence, previous_blank, in_code = None, True, False

    def flush():
        if paragraph:
            pieces.append(("prose", start, " ".join(paragraph)))
            paragraph.clear()

    for number, line in enumerate(text.split("\n"), 1):
        if fence:
            if line.strip().startswith(fence):
                fence = None
            else:
                pieces.append(("code", number, line))
            continue
        opening = FENCE.match(line)
        if opening:
            flush()
            fence = opening.group(1)
            continue
        blank = not line.strip()
        if (line.startswith("    ") or line.startswith("\t")) and not blank and (previous_blank or in_code):
            flush()
            pieces.append(("code", number, line.strip()))
            in_code, previous_blank = True, False
            continue
        in_code = in_code and blank
        previous_blank = blank
        if blank:
            flush()
            continue
        heading = HEADING.match(line)
        if heading:
            flush()
            pieces.append(("heading", number, heading.group(2)))
            continue
        if not paragraph:
            start = number
        paragraph.append(line.strip())
    flush()
    return pieces


def slug(heading):
    """The anchor a heading gets, as GitHub makes it."""
    text = LINK.sub(lambda m: re.match(r"!?\[(.*)\]", m.group(0)).group(1), heading)
    text = re.sub(r"<[^>]+>", "", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen, result = {}, set()
    for kind, _, heading in parse(text):
        if kind != "heading":
            continue
        base = slug(heading)
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else "%s-%d" % (base, n))
    return result


class Tree:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self._anchors = {}
        self.git = False
        try:
            top = subprocess.run(["git", "-C", self.root, "rev-parse", "--show-toplevel"],
                                 capture_output=True, text=True, check=False).stdout.strip()
            self.git = bool(top) and os.path.realpath(top) == self.root
        except FileNotFoundError:
            pass

    def ignored(self, relative):
        if not self.git:
            return False
        return subprocess.run(["git", "-C", self.root, "check-ignore", "-q", "--", relative],
                              check=False).returncode == 0

    def anchors_of(self, relative):
        if relative not in self._anchors:
            with open(os.path.join(self.root, relative), encoding="utf-8") as f:
                self._anchors[relative] = anchors(f.read())
        return self._anchors[relative]

    def inside(self, relative):
        full = os.path.realpath(os.path.join(self.root, relative))
        return full == self.root or full.startswith(self.root + os.sep)


def check_link(tree, document, number, target):
    if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or target.startswith("//"):
        return []  # another site, mail: not this tree's to check
    where = "%s:%d: link %r" % (document, number, target)
    path, _, anchor = target.partition("#")
    if path:
        relative = os.path.normpath(os.path.join(os.path.dirname(document), path))
        if not tree.inside(relative):
            return ["%s leads out of the tree" % where]
        full = os.path.join(tree.root, relative)
        if not os.path.exists(full):
            return ["%s: expected the file %s, found nothing there" % (where, relative)]
        if tree.ignored(relative):
            return ["%s: expected a file of the tree, found %s, which git ignores (a build's output)" % (where, relative)]
    else:
        relative = document
    if anchor:
        if not relative.endswith(".md") or os.path.isdir(os.path.join(tree.root, relative)):
            return ["%s: an anchor into %s, which has no headings" % (where, relative)]
        if anchor not in tree.anchors_of(relative):
            return ["%s: expected a heading #%s in %s, found: %s" % (
                where, anchor, relative, ", ".join(sorted(tree.anchors_of(relative))) or "none")]
    return []


def code_paths(text):
    for match in TREE_PATH.finditer(text):
        path = match.group(1).rstrip(".")
        following = text[match.end():match.end() + 1]
        if following and following in PATTERN_CHARS:
            continue
        yield path


def commands_in(line):
    """The first word of each command of a shell line."""
    for part in SHELL_SPLIT.split(line.split(" #", 1)[0]):
        words = part.replace("'", " ").replace('"', " ").split()
        while words and (words[0] in ("sudo", "exec", "time") or re.match(r"^\w+=", words[0])):
            words.pop(0)
        if words and words[0] == "env":
            words.pop(0)
            while words:
                if words[0] == "-u":
                    del words[:2]
                elif words[0].startswith("-") or "=" in words[0]:
                    words.pop(0)
                else:
                    break
        if words and not words[0].endswith(":"):  # a commit message's "scripts/test: …" is no command
            yield words[0]


def check_command(tree, where, path, answered):
    relative = os.path.normpath(path)
    full = os.path.join(tree.root, relative)
    if not os.path.isfile(full):
        return ["%s: the command %s: expected a file of the tree, found none" % (where, path)]
    if not os.access(full, os.X_OK):
        return ["%s: the command %s: expected it to be executable, it is not" % (where, path)]
    if relative in answered:
        return answered[relative]
    try:
        run = subprocess.run([full, "--help"], cwd=tree.root, capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        said, status = run.stdout + run.stderr, run.returncode
    except subprocess.TimeoutExpired:
        said, status = "(still running after 60 s)", None
    problems = []
    if status != 0 or not re.search(r"usage:\s*(\./)?%s\b" % re.escape(relative), said, re.I):
        problems = ["%s: the command %s --help: expected status 0 and 'Usage: %s …', found status %s and: %s" % (
            where, path, relative, status, said.strip()[:300] or "nothing")]
    answered[relative] = problems
    return problems


def check(root):
    """Every problem of the documents under root, one a line."""
    tree, problems, answered = Tree(root), [], {}
    for document in documents(tree.root):
        with open(os.path.join(tree.root, document), encoding="utf-8") as f:
            text = f.read()
        for kind, number, piece in parse(text):
            where = "%s:%d" % (document, number)
            if kind == "heading":
                continue
            if kind == "prose":
                spans = [m.group(2) for m in INLINE_CODE.finditer(piece)]
                prose = INLINE_CODE.sub(" ", piece)
                for target in [m.group(1) for m in LINK.finditer(prose)] + [m.group(1) for m in HTML_LINK.finditer(prose)]:
                    problems += check_link(tree, document, number, target)
                code = spans
            else:
                code = [piece]
                for word in commands_in(piece):
                    word = word[2:] if word.startswith("./") else word
                    if word.split("/", 1)[0] in TREE_PREFIXES and "/" in word:
                        problems += check_command(tree, where, word, answered)
            for snippet in code:
                for path in code_paths(snippet):
                    relative = os.path.normpath(path)
                    if not os.path.exists(os.path.join(tree.root, relative)):
                        problems.append("%s: names %s in code: expected it in the tree, found nothing there" % (where, path))
                    elif relative.startswith("scripts" + os.sep) and os.path.isfile(os.path.join(tree.root, relative)) \
                            and os.access(os.path.join(tree.root, relative), os.X_OK):
                        problems += check_command(tree, where, relative, answered)
    return problems


class TheseDocuments(unittest.TestCase):
    def test_links_paths_and_commands_resolve(self):
        root = os.environ.get("VELMORA_SOURCE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        names = documents(root)
        for name in ("README.md", "CONTRIBUTING.md", "SECURITY.md", "CHANGELOG.md", "docs/testing.md"):
            self.assertIn(name, names, "expected %s among the documents, found: %s" % (name, names))
        problems = check(root)
        if problems:
            self.fail("expected every link, path and command of the documents to resolve; found:\n" + "\n".join(problems))


GOOD_SCRIPT = "#!/bin/sh\n[ \"$1\" = --help ] && { echo 'Usage: scripts/hello [NAME]'; exit 0; }\necho hello\n"
SILENT_SCRIPT = "#!/bin/sh\necho 'usage: hello NAME' >&2\nexit 2\n"

# Each broken tree: its documents and files, and what the check must say of it.
BROKEN = {
    "a link to a file that is not there": (
        {"README.md": "# R\n\nSee [the guide](docs/gone.md).\n"},
        ["README.md:3: link 'docs/gone.md': expected the file docs/gone.md"]),
    "an anchor that no heading of the other document makes": (
        {"README.md": "# R\n\nSee [it](docs/a.md#not-there).\n", "docs/a.md": "# A\n\n## There\n"},
        ["heading #not-there in docs/a.md, found: a, there"]),
    "an anchor of its own document that no heading makes": (
        {"README.md": "# R\n\n## Keys\n\n[keys](#the-keys)\n"},
        ["README.md:5: link '#the-keys': expected a heading #the-keys in README.md"]),
    "a link across a line break, to a file gone": (
        {"docs/a.md": "# A\n\nThe [long\nname](../gone.md) wraps.\n"},
        ["docs/a.md:3: link '../gone.md'"]),
    "an image in HTML that is not there": (
        {"README.md": "# R\n\n<img src=\"docs/shot.png\" width=\"300\" alt=\"\">\n"},
        ["link 'docs/shot.png': expected the file docs/shot.png"]),
    "a link to a build's output, which a fresh clone lacks": (
        {"README.md": "# R\n\n[the page](build-web/index.html)\n", "build-web/index.html": "x",
         ".gitignore": "/build*/\n"},
        ["which git ignores"]),
    "a link out of the tree": (
        {"docs/a.md": "# A\n\n[notes](../../elsewhere.md)\n"},
        ["leads out of the tree"]),
    "a path named in code that is not there": (
        {"CONTRIBUTING.md": "# C\n\nThe cloud is in `src/cloud.cpp`.\n"},
        ["CONTRIBUTING.md:3: names src/cloud.cpp in code"]),
    "a command that is not in the tree": (
        {"README.md": "# R\n\n    scripts/gone --fast   # gone\n"},
        ["README.md:3: the command scripts/gone: expected a file of the tree, found none"]),
    "a command that is not executable": (
        {"README.md": "# R\n\n    sudo scripts/hello\n", "scripts/hello": (GOOD_SCRIPT, 0o644)},
        ["the command scripts/hello: expected it to be executable"]),
    "a command that does not answer --help": (
        {"docs/a.md": "# A\n\n```\ncd x && scripts/hello world\n```\n", "scripts/hello": (SILENT_SCRIPT, 0o755)},
        ["the command scripts/hello --help: expected status 0 and 'Usage: scripts/hello …', found status 2"]),
}

GOOD = {
    "README.md": ("# R\n\n<img src=\"docs/shot.png\" alt=\"\">\n\n**Get it:** [apt](#debian-and-raspberry-pi-os) ·\n"
                  "[the rest](docs/a.md#on-a-fresh-machine-the-clean-room), [twice](docs/a.md#notes-1),\n"
                  "[folder](docs/), [mail](mailto:x@example.org), [site](https://example.org/x#y).\n\n"
                  "## Debian and Raspberry Pi OS\n\n    sudo apt install curl\n    scripts/hello world   # hi\n"
                  "    ./build/velmora\n\nNot a link: `[x](gone.md)`, nor `/usr/share/scripts/x` or `src/*.cpp`.\n"),
    "docs/a.md": "# A\n\n## On a fresh machine: the clean room\n\n## Notes\n\n## Notes\n\n```\nscripts/hello --x\n```\n",
    "docs/shot.png": "png",
    "scripts/hello": (GOOD_SCRIPT, 0o755),
}


def make_tree(files):
    root = tempfile.mkdtemp(prefix="velmora-documents.")
    for name, content in files.items():
        content, mode = content if isinstance(content, tuple) else (content, 0o644)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        os.chmod(path, mode)
    if ".gitignore" in files:
        subprocess.run(["git", "init", "-q", root], check=True)
    return root


class BrokenTrees(unittest.TestCase):
    def test_a_tree_whose_documents_resolve_passes(self):
        root = make_tree(GOOD)
        self.addCleanup(shutil.rmtree, root)
        problems = check(root)
        if problems:
            self.fail("expected no problem in a tree whose documents resolve; found:\n" + "\n".join(problems))

    def test_each_fault_is_found(self):
        for name, (files, said) in BROKEN.items():
            with self.subTest(name):
                root = make_tree(files)
                self.addCleanup(shutil.rmtree, root)
                problems = "\n".join(check(root))
                for words in said:
                    self.assertIn(words, problems, "%s: expected the check to say %r, it said:\n%s" % (
                        name, words, problems or "nothing"))


if __name__ == "__main__":
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(__doc__)
        sys.exit(0)
    if len(sys.argv) > 1:
        os.environ["VELMORA_SOURCE"] = sys.argv.pop(1)
    unittest.main(verbosity=2)
