#!/usr/bin/env bash
# Traces gl_budget_driver with apitrace and checks each steady-state draw's GL calls against the
# budget: at most MAX calls, at most ERRORS glGetError, no glGetUniformLocation.
#
#   gl_budget.sh DRIVER MODE MAX ERRORS WORKDIR
#
# The driver ends every draw with one glFinish: the calls between two glFinish are one draw.
# Draws 1 and 2 (Create and the first upload, then the warm-up) are not steady state.
set -euo pipefail
driver=$1 mode=$2 max=$3 max_errors=$4 work=$5
mkdir -p "$work"
trace="$work/$mode.trace"
rm -f "$trace"
apitrace trace --api egl -o "$trace" "$driver" "$mode" >"$work/$mode.log" 2>&1 ||
  { cat "$work/$mode.log"; echo "gl_budget: the traced run failed"; exit 1; }
apitrace dump --verbose --color=never "$trace" >"$work/$mode.dump"
awk -v max="$max" -v max_errors="$max_errors" -v mode="$mode" '
  /^[0-9]+ gl[A-Za-z0-9]+\(/ {
    name = $2; sub(/\(.*/, "", name)
    if (name == "glFinish") {
      draw++
      if (draw > 2 && calls > 0) {
        steady++
        printf "%s draw %d: %d calls, %d glGetError, %d queries, %d glGetUniformLocation\n",
               mode, draw, calls, errors, queries, lookups
        if (calls > max || errors > max_errors || lookups > 0) bad++
      }
      calls = 0; errors = 0; queries = 0; lookups = 0
      next
    }
    calls++
    if (name == "glGetError") errors++
    if (name ~ /^glGet(Integer|Boolean|Float)/ || name ~ /^glIs/) queries++
    if (name == "glGetUniformLocation") lookups++
  }
  END {
    if (steady < 4) { print "gl_budget: too few draws traced (" steady ")"; exit 1 }
    if (bad > 0) {
      printf "gl_budget: %d draws over the budget of %d calls, %d glGetError, no lookups\n",
             bad, max, max_errors
      exit 1
    }
  }' "$work/$mode.dump"
