# Proves that clang's lock analysis is active: the annotated example compiles when it takes its
# locks and is refused when it does not.
foreach(variant LOCKED UNLOCKED)
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wthread-safety -Werror -D${variant}
      -I${SOURCE_DIR}/src ${SOURCE_DIR}/tests/compile/LockAnnotations.cpp
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(variant STREQUAL "LOCKED" AND NOT status EQUAL 0)
    message(FATAL_ERROR "correctly locked code was refused:\n${out}")
  endif()
  if(variant STREQUAL "UNLOCKED" AND (status EQUAL 0 OR NOT out MATCHES "requires holding mutex"))
    message(FATAL_ERROR "an unlocked write went unnoticed:\n${out}")
  endif()
endforeach()
