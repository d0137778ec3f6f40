#!/usr/bin/env bash
# Checks, without running them, that the README's shell blocks could run
# in order on a fresh Debian 12 where only the groups they install were
# installed: every command a block uses comes from the base system
# (packages of priority required and important, and git), from a package
# of the group `demo` (`bash scripts/demo.sh`, the top command the blocks
# follow), or from a group or package that this block or an earlier one
# installs with scripts/install-deps.sh. What a group brings is resolved
# the way apt-get would on such a machine, simulating against a package
# database of the base system alone, from this machine's package lists.
# Also: every ctest of a block fails when it finds no tests
# (--no-tests=error). Commands given by a path (build/..., .venv/...,
# /opt/unwarp/...) are the project's own.
#
# usage: scripts/readme-packages.sh [README]   (default README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/archives/partial"

# The base system as in scripts/download-size.sh.
apt=(-o "Dir::State::status=$work/status" -o "Dir::Cache::archives=$work/archives"
     -o Debug::NoLocking=1 --no-install-recommends)
mapfile -t base < <(apt-cache dumpavail |
  awk '/^Package: /{p=$2} /^Priority: (required|important)$/{print p}' | sort -u)
[ ${#base[@]} -gt 0 ] ||
  { echo "readme-packages: FAIL: no package lists to resolve against (run apt-get update)" >&2; exit 1; }
: >"$work/status"
mapfile -t base < <(apt-get -s "${apt[@]}" install "${base[@]}" git | awk '/^Inst /{print $2}')
apt-cache show --no-all-versions "${base[@]}" |
  sed 's/^Package: .*/&\nStatus: install ok installed/' >"$work/status"
printf '%s\n' "${base[@]}" >"$work/base.txt"

# What a fresh machine holds after installing the named groups: one
# package a line. Used by the checker below, once per distinct set.
cat >"$work/installed.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
cat "$work/base.txt"
mapfile -t packages < <(bash "$PWD/scripts/install-deps.sh" --print "\$@")
apt-get -s ${apt[*]} install "\${packages[@]}" | awk '/^Inst /{print \$2}'
SH

/usr/bin/python3 - "$readme" "$work/installed.sh" <<'PY'
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys

readme, installed_script = sys.argv[1:]
text = open(readme).read()

# Words that are shell syntax or builtins, not programs.
SHELL_WORDS = {
    "!", "[", "[[", ".", ":", "case", "cd", "do", "done", "echo", "elif", "else", "esac",
    "eval", "exec", "exit", "export", "false", "fi", "for", "if", "in", "local", "printf",
    "read", "return", "set", "shift", "source", "test", "then", "true", "ulimit", "umask",
    "unset", "until", "wait", "while", "{", "}",
}
# Keywords after which the next word is a command again.
LEADING_KEYWORDS = {"!", "do", "then", "else", "elif", "if", "while", "until", "time"}
# Python modules run with -m whose package is not the file's own: the venv
# module is in the standard library, but a venv needs ensurepip, which
# Debian ships as python3-venv.
MODULE_PACKAGES = {"venv": "python3-venv"}
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
SEPARATORS = {"|", "||", "&&", ";", "&", "(", ")", "\n", ";;"}


def without_heredocs(block):
    lines, out, end = block.split("\n"), [], None
    for line in lines:
        if end is not None:
            if line.strip() == end:
                end = None
            continue
        found = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if found:
            end = found.group(1)
        out.append(line)
    return "\n".join(out)


def without_comments(block):
    """The block without its comments: a # that begins a word outside
    quotes, to the end of its line."""
    out, quote, i = [], None, 0
    while i < len(block):
        c = block[i]
        if quote:
            if c == quote:
                quote = None
            elif c == "\\" and quote == '"':
                out.append(c)
                i += 1
                c = block[i]
        elif c in "'\"":
            quote = c
        elif c == "#" and (not out or out[-1] in " \t\n;|&("):
            while i < len(block) and block[i] != "\n":
                i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def substitutions(block):
    """The block with every $(...) replaced by a word, and the commands
    inside them (innermost first)."""
    inner = []
    pattern = re.compile(r"\$\(([^()]*)\)")
    while True:
        found = pattern.search(block)
        if not found:
            return block, inner
        inner.append(found.group(1))
        block = block[:found.start()] + "SUBSTITUTED" + block[found.end():]


def simple_commands(block):
    """Each simple command's words, in order."""
    block = without_comments(without_heredocs(block).replace("\\\n", " "))
    # Descriptor duplications (2>&1, >&2): not a background '&'.
    block = re.sub(r"[0-9]*[<>]&[0-9-]+", " ", block)
    block, inner = substitutions(block)
    commands = []
    for part in inner + [block]:
        lexer = shlex.shlex(part, posix=True, punctuation_chars="|&;()\n")
        lexer.whitespace = " \t"
        lexer.commenters = ""
        lexer.wordchars += "=+,.:/-~%*@[]{}^!?$"
        words = []
        for token in lexer:
            if token in SEPARATORS or set(token) <= set("\n") or token in {"|&", ";&"}:
                if words:
                    commands.append(words)
                words = []
            else:
                words.append(token)
        if words:
            commands.append(words)
    return commands


def command_word(words):
    """The program a simple command runs, and the words after it."""
    i = 0
    while i < len(words):
        word = words[i]
        if word in LEADING_KEYWORDS:
            i += 1
        elif re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
            i += 1
        elif word == "env":
            i += 1
        elif word == "for":
            return None, []
        elif re.match(r"^[0-9]*[<>]", word):
            i += 2 if re.fullmatch(r"[0-9]*[<>]+&?", word) else 1
        else:
            return word, words[i + 1:]
    return None, []


def owner(path):
    """The Debian package holding the file (through symbolic links, and
    under both halves of the merged /usr)."""
    candidates = [path, os.path.realpath(path)]
    for candidate in list(candidates):
        if candidate.startswith("/usr/"):
            candidates.append(candidate[4:])
        elif candidate.startswith(("/bin/", "/sbin/", "/lib/")):
            candidates.append("/usr" + candidate)
    for candidate in candidates:
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    return None


installed_cache = {}


def installed(groups):
    key = tuple(sorted(groups))
    if key not in installed_cache:
        result = subprocess.run(["bash", installed_script, *key], capture_output=True, text=True,
                                check=True)
        installed_cache[key] = {line.split(":")[0] for line in result.stdout.split()}
    return installed_cache[key]


failures = []
groups = {"demo"}
blocks = list(re.finditer(r"^```sh\n(.*?)^```", text, re.S | re.M))
for number, match in enumerate(blocks):
    if number == 0:
        continue  # the two top commands, which install their own groups
    line = text.count("\n", 0, match.start()) + 2
    # A block the README test skips is one a reader may skip too: what it
    # installs counts for itself only.
    shared = groups
    if match.group(1).startswith("# not run by the README test:"):
        groups = set(groups)
    for words in simple_commands(match.group(1)):
        program, arguments = command_word(words)
        if program is None:
            continue
        if program in ("bash", "sh") and arguments and arguments[0].endswith("install-deps.sh"):
            program, arguments = arguments[0], arguments[1:]
        if program.endswith("scripts/install-deps.sh"):
            groups |= {a for a in arguments if not a.startswith("-")}
            continue
        if program == "ctest" and "--no-tests=error" not in arguments:
            failures.append(f"README line {line}: ctest without --no-tests=error: "
                            f"{' '.join(words)}")
        if program in SHELL_WORDS or program == "SUBSTITUTED":
            continue
        needs = []
        if "/" in program and not program.startswith("/"):
            continue  # the project's own: build/..., out/..., .venv/...
        if program.startswith("/opt/unwarp/"):
            continue
        # Looked up where a fresh Debian's PATH looks (not in /usr/local).
        path = program if program.startswith("/") else shutil.which(program, path=SYSTEM_PATH)
        if path is None:
            failures.append(f"README line {line}: {program} is not on this machine")
            continue
        needs.append((program, owner(path)))
        if os.path.basename(path).startswith("python3") and "-m" in arguments:
            module = arguments[arguments.index("-m") + 1]
            found = importlib.util.find_spec(module.split(".")[0])
            package = MODULE_PACKAGES.get(module)
            if package is None and found is not None and found.origin:
                package = owner(found.origin)
            if package is not None:
                needs.append((f"{program} -m {module}", package))
        for what, package in needs:
            if package is None:
                failures.append(f"README line {line}: {what} belongs to no Debian package")
            elif package not in installed(groups):
                failures.append(f"README line {line}: {what} needs {package}, which none of "
                                f"the groups installed so far brings ({', '.join(sorted(groups))})")
    groups = shared

for failure in failures:
    print(f"readme-packages: FAIL: {failure}", file=sys.stderr)
if failures:
    sys.exit(1)
print(f"readme-packages: every command of {len(blocks) - 1} blocks comes with a group installed "
      f"before it (at the end: {', '.join(sorted(groups))})")
PY
