#!/usr/bin/env python3
"""Writes sfxpack's manual page from its own help: `sfxpack --help` and each
subcommand's `--help`, as the program prints them, so that the page never
says other than the program does.

    manpage.py SFXPACK VERSION SOURCE_DATE_EPOCH OUT
"""
import re
import subprocess
import sys
import time


def help_text(program, *args):
    return subprocess.run([program, *args, "--help"], check=True, capture_output=True, text=True).stdout


def roff(text):
    """The text as it stands, line for line, in a no-fill block."""
    out = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return ".nf\n" + "\n".join(out) + "\n.fi\n"


def main():
    program, version, epoch, out = sys.argv[1:5]
    top = help_text(program)
    summary = top.split("\n", 1)[0].split(": ", 1)[1].rstrip(".")
    commands = re.findall(r"^  (\w+) ", top.split("Subcommands:", 1)[1], re.M)
    date = time.strftime("%Y-%m-%d", time.gmtime(int(epoch)))
    page = [
        '.TH SFXPACK 1 "%s" "sfxpack %s" "User Commands"' % (date, version),
        ".SH NAME",
        "sfxpack \\- " + summary.replace("-", "\\-"),
        ".SH SYNOPSIS",
        "\n.br\n".join(".B sfxpack %s\n.RI [ OPTIONS ]" % c for c in commands if c != "help"),
        ".SH DESCRIPTION",
        roff(top),
    ]
    for command in commands:
        if command == "help":
            continue
        page += [".SH \"SFXPACK %s\"" % command.upper(), roff(help_text(program, command))]
    with open(out, "w") as file:
        file.write("\n".join(page))


main()
