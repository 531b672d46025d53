# vrel_add_tests(NAME LIBS lib... [TIMEOUT seconds]): one GoogleTest
# executable from every *_test.cpp in the calling folder, registered with
# CTest; each test gets 120 seconds unless TIMEOUT says otherwise.
function(vrel_add_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests find the shared documents beside the checkout unless
  # VREL_FIXTURES_DIR says otherwise (testing/fixtures.hpp).
  target_compile_definitions(${name} PRIVATE VREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Sources of a folder without its tests.
function(vrel_sources out)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vrel_library(NAME LIBS lib...): a static library of the calling folder's
# sources (tests left out); an interface library while the folder has none.
function(vrel_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  vrel_sources(sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    target_include_directories(${name} PUBLIC ${VREL_HOST_DIR})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    target_include_directories(${name} INTERFACE ${VREL_HOST_DIR})
  endif()
endfunction()
