# Run by ka_gtest_suites after a link: lists the suites of EXE and writes the
# ctest file OUT with one test per suite (see KaGtestSuites.cmake).
string(REPLACE "|" ";" env "${ENV}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${out}${err}")
endif()

string(REPLACE ";" "\\;" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(tests_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND tests_${suite} ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXE} lists no test")
endif()

# One ctest test: its name, the GoogleTest filter, how many tests it runs.
set(text "")
function(add_one name filter count)
  math(EXPR limit "${TIMEOUT} * ${count}")
  string(APPEND text
    "add_test([==[${name}]==] [==[${RUNNER}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " TIMEOUT ${limit} COST ${count} SKIP_RETURN_CODE 77"
    " ENVIRONMENT [==[${env}]==])\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  if(PER_TEST)
    foreach(test IN LISTS tests_${suite})
      add_one("${PREFIX}${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  else()
    list(LENGTH tests_${suite} count)
    add_one("${PREFIX}${suite}" "${suite}.*" ${count})
  endif()
endforeach()
file(WRITE ${OUT} "${text}")
