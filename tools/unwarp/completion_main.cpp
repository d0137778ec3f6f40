// Writes the bash completion script for unwarp to standard output, from the
// option table, at build time.
#include <cstdio>
#include <string>

#include "option_table.h"

namespace {

// Adds the option's names (its alias too) to a case pattern.
void append(std::string* list, const unwarp_tools::OptionRow& row) {
    *list += (list->empty() ? "" : "|") + row.name;
    // The bar separates alternatives in a bash case pattern: a row named --x with alias -x, added
    // to a list holding --y, gives --y|--x|-x.
    if (!row.alias.empty()) *list += "|" + row.alias;
}

}  // namespace

int main() {
    using unwarp_tools::OptionRow;
    using unwarp_tools::ValueKind;
    // `all` is a space-separated word list for compgen -W. `files`, `directories` and `numbers`
    // are case patterns that share one arm each, while `choices` holds whole arms, since the words
    // offered differ from option to option.
    std::string all, choices, files, directories, numbers;
    for (const OptionRow& row : unwarp_tools::option_table()) {
        all += (all.empty() ? "" : " ") + row.name;
        if (!row.alias.empty()) all += " " + row.alias;
        switch (row.kind()) {
            case ValueKind::choice: {
                std::string words;
                for (const std::string& choice : *row.choices) {
                    words += (words.empty() ? "" : " ") + choice;
                }
                std::string names;
                append(&names, row);
                // The words go between single quotes in the script, so a choice must not contain
                // one.
                choices += "        " + names + ") COMPREPLY=($(compgen -W '" + words +
                           "' -- \"$cur\")); return ;;\n";
                break;
            }
            case ValueKind::file:
                // -o takes a folder; the other file options a file.
                append(row.value_name == "DIR" ? &directories : &files, row);
                break;
            case ValueKind::integers: append(&numbers, row); break;
            // With no arm for such an option, the word after it falls through to the general
            // completion below `esac`.
            case ValueKind::none: break;
        }
    }
    // The arguments must follow the order of the %s marks. `choices` may be empty, but `files`,
    // `directories` and `numbers` each need at least one option, because a case arm with an empty
    // pattern is a bash syntax error.
    std::printf(
        "# bash completion for unwarp, generated from the tool's option table.\n"
        "_unwarp() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
        "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    case $prev in\n"
        "%s"
        "        %s) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        "        %s) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        "        %s) COMPREPLY=(); return ;;  # integers: nothing to offer\n"
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -o filenames -F _unwarp unwarp\n",
        choices.c_str(), files.c_str(), directories.c_str(), numbers.c_str(), all.c_str());
    return 0;
}
