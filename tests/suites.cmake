# Read by ctest before it runs (the test folder's TEST_INCLUDE_FILES): one ctest test per
# GoogleTest suite of the test binary, each running that suite's tests in one process.
# The sanitizer build of the binary takes seconds to start, so a process per test made
# start-up most of the suite's time; a process per suite keeps `ctest -R <Suite>` and the
# failure output of each test while starting the binary a few hundred times instead of
# over a thousand. One test alone still runs as `lumbra_tests --gtest_filter=Suite.Test`.
#
# Set by tests/CMakeLists.txt: LU_TEST_BINARY, LU_TEST_SOURCE_DIR, LU_TEST_SLOW (the
# suites that take minutes).

execute_process(
  COMMAND "${LU_TEST_BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listed
  TIMEOUT 300)

if(NOT listed EQUAL 0)
  # Stands in for every suite, so a binary that cannot even list its tests fails the run.
  add_test([=[Suites.List]=] "${LU_TEST_BINARY}" --gtest_list_tests)
  return()
endif()

# Suite lines end with "." (a typed or parameterised one has a comment after it); test
# lines are indented below their suite.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(tests_${suite} "")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)" AND DEFINED suite)
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A slow suite runs a process per test instead, so its tests run side by side; they take
# minutes each and start first, since a clean clone's ctest orders tests by nothing else.
function(lu_add_test name filter cost)
  add_test("${name}" "${LU_TEST_BINARY}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "LU_SOURCE_DIR=${LU_TEST_SOURCE_DIR}"
    COST "${cost}"
    TIMEOUT 1800)
endfunction()

foreach(suite IN LISTS suites)
  list(LENGTH tests_${suite} count)
  list(FIND LU_TEST_SLOW "${suite}" slow)
  if(slow GREATER -1)
    foreach(test IN LISTS tests_${suite})
      lu_add_test("${suite}.${test}" "${suite}.${test}" 100000)
    endforeach()
  else()
    # The larger suites before the smaller.
    lu_add_test("${suite}" "${suite}.*" "${count}")
  endif()
endforeach()
