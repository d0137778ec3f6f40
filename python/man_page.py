"""Writes the unwarp-calibrate(1) man page to standard output, from the
command's own argument parser, exit statuses and examples (run at build
time with the package on sys.path)."""
import argparse
import sys

from unwarp import __version__, calibrate_cli


def roff(text):
    """Text that roff prints as it stands."""
    text = text.replace("\\", "\\\\").replace("-", "\\-")
    return "\n".join("\\&" + line if line.startswith((".", "'")) else line
                     for line in text.split("\n"))


def option_head(action):
    if not action.option_strings:
        return f"\\fI{roff(action.metavar or action.dest)}\\fR"
    names = ", ".join(f"\\fB{roff(name)}\\fR" for name in action.option_strings)
    if action.nargs == 0:
        return names
    return f"{names} \\fI{roff(action.metavar or action.dest.upper())}\\fR"


def page(parser):
    usage = " ".join(parser.format_usage().split()[1:])
    lines = [f'.TH UNWARP\\-CALIBRATE 1 "" "unwarp {__version__}" "User Commands"',
             ".SH NAME", "unwarp\\-calibrate \\- library parameters from a photo of a chessboard",
             ".SH SYNOPSIS", roff(usage), ".SH DESCRIPTION",
             roff(" ".join(calibrate_cli.SUMMARY.split())), ".SH OPTIONS"]
    for action in parser._actions:
        if action.help == argparse.SUPPRESS:
            continue
        lines += [".TP", option_head(action), roff(action.help or "")]
    lines.append(".SH EXIT STATUS")
    for code, meaning in calibrate_cli.EXIT_STATUSES:
        lines += [".TP", f".B {code}", roff(meaning)]
    lines += [".PP", roff(calibrate_cli.EXIT_NOTE), ".SH EXAMPLES"]
    for what, command in calibrate_cli.EXAMPLES:
        lines += [".PP", roff(what), ".PP", ".nf", ".RS", roff(command), ".RE", ".fi"]
    lines += [".SH FILES", ".TP", ".I FILE\\fR of \\fB\\-\\-json",
              roff("The calibration file: the parameters as unwarp --calibration reads them."),
              ".SH SEE ALSO", ".BR unwarp (1)"]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(page(calibrate_cli.argument_parser()))
