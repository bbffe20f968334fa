#!/usr/bin/env python3
"""Keeps kuv_web's manual page and bash completion in step with what the program itself says:
every subcommand and option is read from the live --help output (so a new one is caught), and
each must be in the page's section for its subcommand and be offered by the completion, with
files or folders where its help says it takes them.

Usage: man_check.py KUV_WEB MAN_SOURCE COMPLETION BASH_COMPLETION_SCRIPT
"""
import os
import re
import subprocess
import sys
import tempfile

kuv_web, man_source, completion, bash_completion = (os.path.abspath(a) for a in sys.argv[1:5])
faults = []


def help_of(*args):
    return subprocess.run([kuv_web, *args, "--help"], capture_output=True, text=True,
                          check=True).stdout


def section(text, heading):
    """The lines of HEADING's part of a help text: its indented lines until the next heading."""
    lines, inside = [], False
    for line in text.split("\n"):
        if not line.startswith(" "):
            inside = line.rstrip() == heading + ":"
        elif inside:
            lines.append(line)
    return lines


def entries(lines):
    """(first word, the rest) for each entry of a help section: an entry starts 2 spaces in."""
    found = []
    for line in lines:
        if re.match(r"  \S", line):
            word, _, rest = line.strip().partition(" ")
            found.append([word, rest])
        elif found:
            found[-1][1] += " " + line.strip()
    return found


main_help = help_of()
subcommands = [word for word, _ in entries(section(main_help, "Subcommands"))]
if not subcommands:
    sys.exit("man_check: kuv_web --help lists no subcommands")

page = open(man_source, encoding="utf-8").read()


def page_part(start, level):
    """The page's source from the heading line START to the next heading of LEVEL or above."""
    lines = page.split("\n")
    if start not in lines:
        return None
    at = lines.index(start) + 1
    end = next((i for i in range(at, len(lines))
                if re.match("=" * (len(level)) + " |" + "=" * (len(level) - 1) + " ",
                            lines[i]) and not lines[i].startswith(level + "=")), len(lines))
    return "\n".join(lines[at:end])


options_part = page_part("== OPTIONS", "==") or ""
synopsis = page_part("== SYNOPSIS", "==") or ""
exit_part = page_part("== EXIT STATUS", "==") or ""
for word, _ in entries(section(main_help, "Options")):
    for option in word.split(","):
        if f"`{option}`" not in options_part:
            faults.append(f"the page's OPTIONS has no {option}")

# What each argument takes, from its help: a folder where the help says so.
takes = {}  # (subcommand, option or positional index) -> "folder", "file" or ""
for sub in subcommands:
    text = help_of(sub)
    part = page_part(f"=== {sub}", "===")
    if part is None:
        faults.append(f"the page has no section '=== {sub}'")
        part = ""
    if f"`{sub}`" not in exit_part:
        faults.append(f"the page's EXIT STATUS does not name {sub}")
    for index, (name, rest) in enumerate(entries(section(text, "Positionals"))):
        if not re.search(rf"`kuv_web {sub}`.*\*[^*]*\b{name}\b", synopsis):
            faults.append(f"the page's SYNOPSIS of {sub} does not name {name}")
        takes[(sub, index)] = "folder" if "folder" in rest else "file"
    for word, rest in entries(section(text, "Options")):
        for option in word.split(","):
            if option in ("-h", "--help"):
                continue  # the page's OPTIONS covers it for every subcommand
            if f"`{option}`" not in part:
                faults.append(f"the page's section on {sub} has no {option}")
            if option.startswith("--"):
                takes[(sub, option)] = ("folder" if re.search(r"\bDIR\b", rest) else
                                        "file" if re.search(r"\bFILE\b", rest) else
                                        "" if re.match(r"[A-Z]", rest) else None)

# The completion, as bash runs it, in a folder with one file and one folder in it.
with tempfile.TemporaryDirectory() as scratch:
    os.mkdir(os.path.join(scratch, "folder"))
    open(os.path.join(scratch, "file.bin"), "w").close()

    def offered(words):
        script = (f". {bash_completion}\n. {completion}\n"
                  f"COMP_WORDS=({' '.join(words)})\nCOMP_CWORD={len(words) - 1}\n"
                  f"COMP_LINE=\"${{COMP_WORDS[*]}}\"\nCOMP_POINT=${{#COMP_LINE}}\n"
                  "_kuv_web kuv_web \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        run = subprocess.run(["bash", "-c", script], cwd=scratch, capture_output=True, text=True)
        return set(run.stdout.split())

    got = offered(["kuv_web", "''"])
    for sub in subcommands:
        if sub not in got:
            faults.append(f"the completion does not offer the subcommand {sub}")
    for sub in subcommands:
        got = offered(["kuv_web", sub, "--"])
        for (which, option), kind in takes.items():
            if which == sub and isinstance(option, str) and option not in got:
                faults.append(f"the completion does not offer {sub} {option}")
    want_of = {"folder": {"folder"}, "file": {"folder", "file.bin"}, "": set()}
    for (sub, what), kind in sorted(takes.items(), key=str):
        if kind is None:
            continue  # an option that takes no argument
        if isinstance(what, int):
            # The positionals before this one, each given a name that is there.
            before = ["file.bin" if takes[(sub, i)] == "file" else "folder" for i in range(what)]
            words = ["kuv_web", sub, *before, "''"]
        else:
            words = ["kuv_web", sub, what, "''"]
        got = offered(words)
        if got != want_of[kind]:
            faults.append(f"the completion offers {sorted(got)} after '{' '.join(words[:-1])}',"
                          f" not {sorted(want_of[kind])} ({kind or 'no file or folder'})")

for fault in faults:
    print("man_check:", fault)
sys.exit(1 if faults else 0)
