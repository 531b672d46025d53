# The update channel a release build passes (VREL_UPDATE_FEED_URL,
# VREL_UPDATE_PUBLIC_KEY), checked when the build is configured: a feed URL
# that is not an absolute https URL, or a key that is not a minisign public
# key, would build a program whose channel can never work. Both empty is a
# build without a channel.

# Decodes standard Base64 (with its padding) holding printable text and line
# ends; sets <out_var> to the text, or to "" with <ok_var> FALSE.
function(_vrel_base64_text text out_var ok_var)
  set(${out_var} "" PARENT_SCOPE)
  set(${ok_var} FALSE PARENT_SCOPE)
  string(LENGTH "${text}" length)
  math(EXPR remainder "${length} % 4")
  if(length EQUAL 0 OR NOT remainder EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+(=|==)?$")
    return()
  endif()
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(decoded "")
  set(bits 0)
  set(held 0)
  math(EXPR last "${length} - 1")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    if(c STREQUAL "=")
      break()
    endif()
    string(FIND "${alphabet}" "${c}" value)
    math(EXPR bits "((${bits} << 6) | ${value}) & 16777215")
    math(EXPR held "${held} + 6")
    if(held GREATER_EQUAL 8)
      math(EXPR held "${held} - 8")
      math(EXPR byte "(${bits} >> ${held}) & 255")
      # Printable ASCII and line ends only (no ';', which CMake reads as a list separator).
      if(NOT (byte EQUAL 10 OR byte EQUAL 13 OR (byte GREATER_EQUAL 32 AND byte LESS 127)) OR byte EQUAL 59)
        return()
      endif()
      string(ASCII ${byte} character)
      string(APPEND decoded "${character}")
    endif()
  endforeach()
  set(${out_var} "${decoded}" PARENT_SCOPE)
  set(${ok_var} TRUE PARENT_SCOPE)
endfunction()

# Fails the configuration, naming what is wrong, unless the two values form
# a usable channel or are both empty (surrounding white space is ignored, as
# the program ignores it).
function(vrel_check_update_channel feed_url public_key)
  string(STRIP "${feed_url}" url)
  string(STRIP "${public_key}" key)
  if(url STREQUAL "" AND key STREQUAL "")
    return()
  endif()
  if(url STREQUAL "" OR key STREQUAL "")
    message(FATAL_ERROR "VREL_UPDATE_FEED_URL and VREL_UPDATE_PUBLIC_KEY are given together or not at all: "
                        "a channel with only one of them can never offer an update.")
  endif()
  # scheme (in any case, as URLs allow), host (a name, an IPv4 address or a
  # bracketed IPv6 address), an optional port, then an optional path
  # without white space.
  string(SUBSTRING "${url}" 0 8 scheme)
  string(TOLOWER "${scheme}" scheme)
  string(SUBSTRING "${url}" 8 -1 rest)
  if(NOT "${scheme}${rest}" MATCHES "^https://([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?(/[^ \t\r\n]*)?$")
    message(FATAL_ERROR "VREL_UPDATE_FEED_URL \"${url}\" is not an absolute https URL (https://host/path).")
  endif()
  _vrel_base64_text("${key}" key_file decoded)
  if(NOT decoded)
    message(FATAL_ERROR "VREL_UPDATE_PUBLIC_KEY is not the Base64 of a minisign public key file.")
  endif()
  string(REPLACE "\r" "" key_file "${key_file}")
  # The comment line, then the key line: Base64 of 42 bytes ("Ed", the key
  # id, the Ed25519 key), which always begins "RW"; blank lines may follow.
  string(REPEAT "[A-Za-z0-9+/]" 54 key_rest)
  if(NOT key_file MATCHES "^untrusted comment:[^\n]*\nRW${key_rest}\n*$")
    message(FATAL_ERROR "VREL_UPDATE_PUBLIC_KEY is not a minisign public key: its file must hold an untrusted "
                        "comment line and an Ed25519 key line (Base64 of 42 bytes beginning \"Ed\").")
  endif()
endfunction()
