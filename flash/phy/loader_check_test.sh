#!/bin/sh
# The build's loader check refuses the loaders the layer would refuse and passes a good one.
# loader_check_test.sh MKPHYIMG MTD_LOADER_CHECK
set -u
mk=$1 check=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0

expect() { # NAME WANT-RC WANT-TEXT MKPHYIMG-ARGS...
    name=$1 want=$2 text=$3
    shift 3
    "$mk" -o "$dir/$name.bin" "$@" || { echo "FAIL $name: mkphyimg"; status=1; return; }
    out=$("$check" "$dir/$name.bin" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want" ] || { [ -n "$text" ] && ! printf "%s" "$out" | grep -qF -- "$text"; }; then
        echo "FAIL $name: rc $rc, output: $out"
        status=1
    else
        echo "ok $name"
    fi
}

expect good 0 "" --loader
expect truncated 1 "(0xFFD9)" --loader --truncate 11000
expect header 1 "(0xFFDA)" --loader --bad-header 0
expect data 1 "(0xFFDD)" --loader --bad-data 0
expect loop 1 "(0xFFD7)" -s LDR:64 -s LDR:64 --next 1=96
expect three 1 "(0xFFD7)" -s LDR:64 -s LDR:64 -s LDR:64
expect odd 1 "(0xFFE6)" --loader --truncate 11079
exit $status
