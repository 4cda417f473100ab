# Compiles every source of the .so for the phone's target and standard library: clang with
# --target=aarch64-linux-android24 against LLVM's libc++ headers. Fails, with each file's
# diagnostics, when any source does not compile. Run with -DARGS=<file> -P, ARGS setting
# CLANGXX, FLAGS, SOURCES and OUT_DIR.
include(${ARGS})
file(MAKE_DIRECTORY ${OUT_DIR})
set(failed)
list(LENGTH SOURCES count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources to compile: were the library targets found?")
endif()
foreach(source IN LISTS SOURCES)
  file(RELATIVE_PATH name ${ROOT} ${source})
  string(MAKE_C_IDENTIFIER "${name}" object)
  execute_process(COMMAND ${CLANGXX} ${FLAGS} -c ${source} -o ${OUT_DIR}/${object}.o
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failed ${name})
    message("${name}:\n${out}")
  endif()
endforeach()
if(failed)
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "does not compile for the phone (aarch64-linux-android24, libc++): ${failed}")
endif()
message(STATUS "${count} sources compile for aarch64-linux-android24 against libc++")
