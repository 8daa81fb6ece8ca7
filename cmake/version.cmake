# Writes the version header from TEMPLATE to OUTPUT with the commit date, abbreviated id and
# timestamp of HEAD (zeros without git). OUTPUT is rewritten only when its text changes, so
# that an unchanged stamp rebuilds nothing.
set(VYK_GIT_DATE "00000000")
set(VYK_GIT_ID "0000000")
set(VYK_GIT_TIMESTAMP "0")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=format:%Y%m%d
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _d
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _r1)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h --abbrev=7
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _h
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _r2)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _t
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _r3)
  if(_r1 EQUAL 0 AND _r2 EQUAL 0 AND _r3 EQUAL 0 AND _d AND _h AND _t)
    set(VYK_GIT_DATE "${_d}")
    string(SUBSTRING "${_h}" 0 7 VYK_GIT_ID)
    set(VYK_GIT_TIMESTAMP "${_t}")
  endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
