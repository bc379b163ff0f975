#!/bin/sh
# Writes a help2man include file with a COMMANDS section: each command's own --help, so the
# manual page shows every command's options. Usage: man-commands.sh VANTRELL-CLI OUTPUT
set -eu
program=$1
output=$2
commands=$("$program" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
{
    echo "[COMMANDS]"
    for command in $commands; do
        echo ".SS \"vantrell\\-cli $command\""
        echo ".nf"
        # Roff: a backslash is \e, a hyphen \-, and a leading dot or quote would be a request.
        "$program" "$command" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
        echo ".fi"
    done
} > "$output.tmp"
mv "$output.tmp" "$output"
