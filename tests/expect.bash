# SPDX-License-Identifier: MIT
# The case runner of the check scripts' tests (sourced). The caller sets
# `check` (the script under test), `work` (a scratch directory), `failed=0`,
# and defines `fixture DIR`, which makes the tree the check must pass.
#
# expect NAME MESSAGE EDIT: the tree changed by the shell command EDIT (run
# in it) must fail with status 1 and MESSAGE among the check's output;
# MESSAGE empty: it must pass. A failed case sets failed=1. Where the caller
# defines `left_out NAME MESSAGE EDIT`, a case for which it succeeds is not
# run (it says why).
expect() {
  local name=$1 message=$2 edit=$3 dir status=0
  if declare -F left_out >/dev/null && left_out "$@"; then
    return
  fi
  dir=$work/$name
  fixture "$dir"
  (cd "$dir" && eval "$edit")
  "$check" "$dir" >"$work/$name.log" 2>&1 || status=$?
  if [[ -z $message ]]; then
    if ((status != 0)); then
      echo "FAIL: $name: status $status, not 0:" >&2
      cat "$work/$name.log" >&2
      failed=1
      return
    fi
  elif ((status != 1)) || ! grep -qF -- "$message" "$work/$name.log"; then
    echo "FAIL: $name: status $status, not 1 with '$message':" >&2
    cat "$work/$name.log" >&2
    failed=1
    return
  fi
  echo "ok: $name"
}
