# cmake -DBINARY=<program> -P check_absent.cmake: fails when the program
# carries the test build's update variables.
file(STRINGS "${BINARY}" found REGEX "VREL_E2E_UPDATE_")
if(found)
  message(FATAL_ERROR "${BINARY} contains the test build's update settings: ${found}")
endif()
message(STATUS "${BINARY} carries no test update settings")
