#!/bin/sh
# A program that prints nothing and does not end by itself: the time-out and cancel paths.
if [ -n "$SLEEPING_PROGRAM_PID" ]; then
    echo $$ > "$SLEEPING_PROGRAM_PID"
fi
exec sleep 60
