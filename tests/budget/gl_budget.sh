#!/usr/bin/env bash
# Traces gl_budget_driver with apitrace and checks each steady-state draw's GL calls against the
# budget: at most MAX calls, at most ERRORS glGetError, no glGetUniformLocation, and no state
# set to the value it already has in the draw or changed again by the very next call.
#
#   gl_budget.sh APITRACE DRIVER MODE MAX ERRORS WORKDIR
#
# The driver ends every draw with one glFinish: the calls between two glFinish are one draw.
# Draws 1 and 2 (Create and the first upload, then the warm-up) are not steady state.
set -euo pipefail
apitrace=$1 driver=$2 mode=$3 max=$4 max_errors=$5 work=$6
mkdir -p "$work"
trace="$work/$mode.trace"
rm -f "$trace"
"$apitrace" trace --api egl -o "$trace" "$driver" "$mode" >"$work/$mode.log" 2>&1 ||
  { cat "$work/$mode.log"; echo "gl_budget: the traced run failed"; exit 1; }
"$apitrace" dump --verbose --color=never "$trace" >"$work/$mode.dump" ||
  { echo "gl_budget: apitrace dump failed on $trace"; exit 1; }
awk -v max="$max" -v max_errors="$max_errors" -v mode="$mode" '
  # The value of `key = value` in the arguments of a call.
  function arg(s, key) {
    if (match(s, key " = [^,)]*")) return substr(s, RSTART + length(key) + 3, RLENGTH - length(key) - 3)
    return ""
  }
  # A state change within the draw: wasted when the state already had that value in this draw,
  # or when the very next call changes the same state again.
  function set(k, v) {
    if ((k in value) && value[k] == v) waste = waste sprintf("  %s set again to %s (call %d)\n", k, v, $1)
    if (last_key == k && last_call == calls - 1) waste = waste sprintf("  %s replaced by the next call (call %d)\n", k, $1)
    value[k] = v; last_key = k; last_call = calls; changed = 1
  }
  function track(name, args,   t, f, v) {
    changed = 0
    if (name == "glActiveTexture") { active = arg(args, "texture"); set("active texture", active) }
    else if (name == "glBindTexture") set("texture " active " " arg(args, "target"), arg(args, "texture"))
    else if (name == "glBindSampler") set("sampler " arg(args, "unit"), arg(args, "sampler"))
    else if (name == "glUseProgram") { program = arg(args, "program"); set("program", program) }
    else if (name == "glBindVertexArray") {
      set("vertex array", arg(args, "array"))
      delete value["buffer GL_ELEMENT_ARRAY_BUFFER"]  # the element buffer belongs to the array
    }
    else if (name == "glBindBuffer") set("buffer " arg(args, "target"), arg(args, "buffer"))
    else if (name == "glBindFramebuffer") {
      t = arg(args, "target"); f = arg(args, "framebuffer")
      if (t == "GL_FRAMEBUFFER") { set("GL_DRAW_FRAMEBUFFER", f); set("GL_READ_FRAMEBUFFER", f) }
      else set(t, f)
    }
    else if (name == "glViewport" || name == "glScissor" || name ~ /^glBlend(Func|Equation)/ ||
             name == "glColorMask" || name == "glClearColor") set(name, args)
    else if (name == "glEnable" || name == "glDisable") set(arg(args, "cap"), name)
    else if (name == "glPixelStorei") set(arg(args, "pname"), arg(args, "param"))
    else if (name ~ /^glUniform[1-4]/) {
      v = args; sub(/^location = [^,]*, /, "", v)
      set("uniform " arg(args, "location") " of program " program, v)
    }
    if (!changed) last_key = ""
  }
  /^[0-9]+ gl[A-Za-z0-9]+\(/ {
    name = $2; sub(/\(.*/, "", name)
    if (name == "glFinish") {
      draw++
      if (draw > 2 && calls > 0) {
        steady++
        printf "%s draw %d: %d calls, %d glGetError, %d queries, %d glGetUniformLocation\n",
               mode, draw, calls, errors, queries, lookups
        if (calls > max || errors > max_errors || lookups > 0) bad++
        if (waste != "") { printf "%s", waste; bad++ }
      }
      calls = 0; errors = 0; queries = 0; lookups = 0
      waste = ""; last_key = ""; delete value
      next
    }
    calls++
    if (name == "glGetError") errors++
    if (name ~ /^glGet(Integer|Boolean|Float)/ || name ~ /^glIs/) queries++
    if (name == "glGetUniformLocation") lookups++
    args = $0; sub(/^[0-9]+ gl[A-Za-z0-9]+\(/, "", args); sub(/\)[^)]*$/, "", args)
    track(name, args)
  }
  END {
    if (steady < 4) { print "gl_budget: too few draws traced (" steady ")"; exit 1 }
    if (bad > 0) {
      printf "gl_budget: %d draws over the budget of %d calls, %d glGetError, no lookups, " \
             "no state set twice or replaced at once\n", bad, max, max_errors
      exit 1
    }
  }' "$work/$mode.dump"
