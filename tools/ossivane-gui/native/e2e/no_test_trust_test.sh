#!/bin/sh
# The shipped program holds no way to trust a test CA: nothing about trust anchors in its dynamic
# symbol table (what a preloaded library could bind to), and none of the test support linked in
# (the seam's test definition lives there).
set -u
program=$1
dynamic=$(nm -D "$program") || exit 1
if ! printf '%s\n' "$dynamic" | grep -q ' U curl_easy_init'; then
    echo "no dynamic symbol table read from $program"
    exit 1
fi
if printf '%s\n' "$dynamic" | grep -i 'trust_anchor'; then
    echo "$program exports a trust anchor symbol"
    exit 1
fi
all=$(nm -C "$program") || exit 1
if ! printf '%s\n' "$all" | grep -q 'ossivane_core::test_trust_anchor_file'; then
    echo "no symbol table read from $program"
    exit 1
fi
if printf '%s\n' "$all" | grep 'ossivane_core::testing::'; then
    echo "$program carries test support code"
    exit 1
fi
