# cmake -P update_channel_test.cmake: the configure-time check of the update
# channel accepts a key the minisign tool made with a proper feed URL, and
# refuses each kind of setting whose channel could never work, naming it.
cmake_minimum_required(VERSION 3.20)
set(work "${CMAKE_CURRENT_BINARY_DIR}/vrel-update-channel-test")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND minisign -G -W -p "${work}/key.pub" -s "${work}/key.sec" RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "minisign could not make a key (is it installed?)")
endif()
file(READ "${work}/key.pub" key_file)
execute_process(COMMAND base64 -w0 "${work}/key.pub" OUTPUT_VARIABLE key OUTPUT_STRIP_TRAILING_WHITESPACE)
file(READ "${work}/key.sec" secret_file)
execute_process(COMMAND base64 -w0 "${work}/key.sec" OUTPUT_VARIABLE secret OUTPUT_STRIP_TRAILING_WHITESPACE)
# The key line alone, and the file with CRLF line ends and a blank line.
string(REGEX MATCH "\nRW[^\n]*" key_line "${key_file}")
string(STRIP "${key_line}" key_line)
string(REPLACE "\n" "\r\n" crlf_file "${key_file}")
file(WRITE "${work}/crlf.pub" "${crlf_file}\r\n")
execute_process(COMMAND base64 -w0 "${work}/crlf.pub" OUTPUT_VARIABLE crlf_key OUTPUT_STRIP_TRAILING_WHITESPACE)
# The key file with its key line claiming another algorithm ("ED": "RU…").
string(REGEX REPLACE "\nRW" "\nRU" other_algorithm_file "${key_file}")
file(WRITE "${work}/other.pub" "${other_algorithm_file}")
execute_process(COMMAND base64 -w0 "${work}/other.pub" OUTPUT_VARIABLE other_algorithm OUTPUT_STRIP_TRAILING_WHITESPACE)
# A key line cut short.
string(SUBSTRING "${key_line}" 0 40 short_line)
string(REPLACE "${key_line}" "${short_line}" short_file "${key_file}")
file(WRITE "${work}/short.pub" "${short_file}")
execute_process(COMMAND base64 -w0 "${work}/short.pub" OUTPUT_VARIABLE short_key OUTPUT_STRIP_TRAILING_WHITESPACE)

set(feed "https://downloads.example.com/downloads/vrel-office/stable/win-x64/latest.json")
set(bad_url "is not an absolute https URL")
set(bad_key "is not a minisign public key")
set(not_base64 "is not the Base64 of a minisign public key file")
set(alone "are given together or not at all")
# name | feed URL | key | what the check says ("" = accepted)
set(cases
  "no channel||| "
  "a key the tool made|${feed}|${key}| "
  "surrounding white space|  ${feed} |\t${key}\n| "
  "a key file with CRLF and a blank line|${feed}|${crlf_key}| "
  "a port and an IPv6 host|https://[::1]:8443/latest.json|${key}| "
  "http|http://downloads.example.com/latest.json|${key}|${bad_url}"
  "no scheme|downloads.example.com/latest.json|${key}|${bad_url}"
  "a relative path|/downloads/latest.json|${key}|${bad_url}"
  "no host|https:///latest.json|${key}|${bad_url}"
  "a space in the path|https://downloads.example.com/a b.json|${key}|${bad_url}"
  "the scheme in capitals, as URLs allow|HTTPS://downloads.example.com/latest.json|${key}| "
  "the key line alone|${feed}|${key_line}|${not_base64}"
  "not Base64|${feed}|%%%|${not_base64}"
  "the secret key file|${feed}|${secret}|${bad_key}"
  "another algorithm|${feed}|${other_algorithm}|${bad_key}"
  "a key line cut short|${feed}|${short_key}|${bad_key}"
  "a key without a feed||${key}|${alone}"
  "a feed without a key|${feed}||${alone}"
)
set(failures 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 url)
  list(GET fields 2 public_key)
  list(GET fields 3 expected)
  string(STRIP "${expected}" expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DFEED_URL=${url}" "-DPUBLIC_KEY=${public_key}" -P "${CMAKE_CURRENT_LIST_DIR}/check_update_channel.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages: compare them as one line.
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: refused, expected accepted: ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0 OR NOT said MATCHES "${expected}")
    message(SEND_ERROR "${name}: expected a refusal saying \"${expected}\", got (${status}) ${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the update channel check went wrong")
endif()
message(STATUS "update channel check: every case as expected")
