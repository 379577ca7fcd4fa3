#!/usr/bin/env bash
# Checks that an ELF executable was built hardened: position-independent,
# bound at load time with its relocations then made read-only, a stack that
# cannot run code, the stack protector and FORTIFY's checked functions in use.
# Prints one line per property and exits 1 when any is missing.
#   check-hardening.sh EXECUTABLE
set -uo pipefail
exe=${1:?usage: check-hardening.sh EXECUTABLE}
[ -f "$exe" ] || { echo "check-hardening: no file $exe" >&2; exit 2; }
header=$(readelf -hW "$exe" 2>/dev/null) || { echo "check-hardening: $exe is not an ELF file" >&2; exit 2; }
dynamic=$(readelf -dW "$exe")
segments=$(readelf -lW "$exe")
imports=$(nm -D --undefined-only "$exe")

# A shared object's type, marked as an executable by FLAGS_1.
pie() { grep -Eq '^ *Type: *DYN' <<<"$header" && grep -Eq '\(FLAGS_1\).*\<PIE\>' <<<"$dynamic"; }
bind_now() { grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\<BIND_NOW\>|\(FLAGS_1\).*\<NOW\>' <<<"$dynamic"; }
relro() { grep -Eq '^ *GNU_RELRO ' <<<"$segments"; }
stack_not_executable() { grep -Eq '^ *GNU_STACK .* RW +0x' <<<"$segments"; }
stack_protector() { grep -Eq ' U __stack_chk_fail(@|$)' <<<"$imports"; }
fortify() { grep -Eq ' U __[A-Za-z0-9_]+_chk(@|$)' <<<"$imports"; }

missing=0
check() {  # name, what its absence means, test
  if "$3"; then
    echo "ok       $1"
  else
    echo "MISSING  $1: $2"
    missing=1
  fi
}
check PIE "not a position-independent executable (-pie)" pie
check BIND_NOW "symbols are bound lazily (-Wl,-z,now)" bind_now
check GNU_RELRO "relocations stay writable (-Wl,-z,relro)" relro
check "non-executable stack" "the stack is executable or unmarked (-Wl,-z,noexecstack)" stack_not_executable
check __stack_chk_fail "no stack protector (-fstack-protector-strong)" stack_protector
check "a *_chk import" "no FORTIFY checked function (-D_FORTIFY_SOURCE, optimised)" fortify
exit "$missing"
