# The demo's matte figures as README.md quotes them ("Try it") against a run of the demo: the
# alpha SAD and MSE lines of the tool's summary, exactly. llvmpipe draws the same values on
# every run, so a change that moves the matte shows here until the README says so too.
#
#   cmake -DTOOL=<korvo-render> -DREADME=<README.md> -DSHEET=<out.png> -P readme_figures.cmake
get_filename_component(sheet_dir ${SHEET} DIRECTORY)
file(MAKE_DIRECTORY ${sheet_dir})
file(REMOVE ${SHEET})
execute_process(COMMAND ${TOOL} --demo --force --sheet ${SHEET}
                OUTPUT_VARIABLE run ERROR_VARIABLE run_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "korvo-render --demo failed (${status}):\n${run}${run_errors}")
endif()
if(NOT EXISTS ${SHEET})
  message(FATAL_ERROR "korvo-render --demo wrote no contact sheet at ${SHEET}")
endif()
file(READ ${README} readme)
foreach(figure "alpha SAD" "alpha MSE")
  string(REGEX MATCH "  ${figure} +[^\n]*" ran "${run}")
  string(REGEX MATCH "  ${figure} +[^\n]*" quoted "${readme}")
  if(ran STREQUAL "")
    message(FATAL_ERROR "the demo's summary has no '${figure}' line:\n${run}")
  endif()
  if(NOT ran STREQUAL quoted)
    message(FATAL_ERROR "README.md quotes\n${quoted}\nbut the demo gives\n${ran}\n"
                        "(update the sample output under \"Try it\")")
  endif()
  message(STATUS "${ran}")
endforeach()
