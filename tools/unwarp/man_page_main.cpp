// Writes the unwarp(1) man page to standard output, from the option table
// and the help text, at build time.
//
// usage: unwarp_man_page COMPLETION_FILE   (where the bash completion is installed)
#include <cstdio>
#include <string>

#include "cli_options.h"
#include "help_text.h"
#include "option_table.h"
#include "unwarp.h"

namespace {

// Text as roff prints it literally: backslashes doubled, hyphens as \-,
// and a line's leading '.' or '\'' kept from being read as a request.
std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (const char c : text) {
        // The sequence \& prints nothing but takes the first column, so ".png" at a line's start
        // becomes "\&.png". Without it roff would take the line for a request and drop it from the
        // page.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        // Tested on the input character, so the guard applies to the first character of the text
        // and to the one after each newline.
        line_start = c == '\n';
    }
    return out;
}

std::string version() {
    return std::to_string(UNWARP_VERSION_MAJOR) + "." + std::to_string(UNWARP_VERSION_MINOR) + "." +
           std::to_string(UNWARP_VERSION_PATCH);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace unwarp_tools;
    // The path is only printed in the FILES section and is never opened, so the completion file
    // need not exist yet.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMPLETION_FILE\n", argv[0]);
        return 2;
    }
    const HelpText& help = help_text();
    // The empty third field is the date, so the page doesn't depend on the day it is built.
    std::string page = ".TH UNWARP 1 \"\" \"unwarp " + version() + "\" \"User Commands\"\n";
    page += ".SH NAME\nunwarp \\- rectify camera frames through libunwarp\n";
    page += ".SH SYNOPSIS\n";
    // The .br ends the line. Without it roff would fill the synopsis forms into one running
    // paragraph.
    for (const std::string& line : help.synopsis) page += ".B " + roff(line) + "\n.br\n";
    page += ".SH DESCRIPTION\n";
    for (const std::string& paragraph : help.description) page += roff(paragraph) + "\n.PP\n";
    for (const std::string& paragraph : help.details) page += roff(paragraph) + "\n.PP\n";

    page += ".SH OPTIONS\n";
    // The table's first row belongs to the section that `current` starts with, so comparing
    // sections alone would omit the first heading.
    bool first = true;
    Section current = Section::many_frames;
    for (const OptionRow& row : option_table()) {
        // A heading is printed whenever the section changes, so the rows of one section must be
        // adjacent in the table or its heading would appear twice.
        if (first || row.section != current) {
            page += ".SS " + roff(section_heading(row.section)) + "\n";
            current = row.section;
            first = false;
        }
        // The parts are escaped before the font changes are put around them. Passing the finished
        // head through roff() would double its backslashes and print "\fB" as text. For --target
        // the result is "\fB\-\-target\fR \fIW,H\fR".
        std::string head = "\\fB" + roff(row.name) + "\\fR";
        if (!row.alias.empty()) head = "\\fB" + roff(row.alias) + "\\fR, " + head;
        if (!row.value_name.empty()) head += " \\fI" + roff(row.value_name) + "\\fR";
        // .TP takes the next line as the tag, so the head must stay on one line. Help texts are
        // stored without a final full stop, which is added here unless the text is empty.
        page += ".TP\n" + head + "\n" + roff(row.help.empty() ? "" : row.help + ".") + "\n";
    }

    page += ".SH EXIT STATUS\n";
    for (const ExitStatus& status : help.exit_statuses) {
        page += ".TP\n.B " + std::to_string(status.code) + "\n" + roff(status.meaning) + "\n";
    }
    page += ".PP\n" + roff(help.exit_note) + "\n";

    page += ".SH EXAMPLES\n";
    for (const Example& example : help.examples) {
        // .nf stops filling, so the command lines break where they are stored. .RE and .fi undo
        // the indent and the mode, or the rest of the page would keep them.
        page += ".PP\n" + roff(example.what) + "\n.PP\n.nf\n.RS\n";
        for (const std::string& line : example.command) page += roff(line) + "\n";
        page += ".RE\n.fi\n";
    }

    page += ".SH FILES\n";
    // Only the path goes through roff(). The literal after it is already markup, which is why its
    // hyphen is escaped by hand.
    page += ".TP\n.I " + roff(argv[1]) +
            "\nThe bash completion, found by bash\\-completion for the prefixes in "
            "XDG_DATA_DIRS (/usr and /usr/local); for another prefix, source it from ~/.bashrc.\n";
    page += ".TP\n.I FILE\\fR of \\fB\\-\\-calibration\n" +
            roff(
                "A JSON object of parameters, keyed by the long option names without \"--\", "
                "as unwarp-calibrate --json writes it.") +
            "\n";
    page += ".SH SEE ALSO\n.BR unwarp\\-calibrate (1)\n";
    std::fputs(page.c_str(), stdout);
    return 0;
}
