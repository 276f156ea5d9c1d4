# Build settings of the relay-connection check. The defaults are placeholders
# from the documentation address ranges (RFC 5737) and a name under
# ".invalid" (RFC 6761); a product build sets the real ones.
set(ORVO_HOPLINE_REGION_HOST "hopline-regions.orvo.invalid" CACHE STRING
  "DNS name whose TXT record lists the relay service's region hosts")
set(ORVO_HOPLINE_RELAY_ADDRESSES
  "192.0.2.10;192.0.2.11;192.0.2.12;192.0.2.13;192.0.2.14;192.0.2.15;192.0.2.16;192.0.2.17;192.0.2.18;198.51.100.10;198.51.100.11;198.51.100.12;198.51.100.13;198.51.100.14;198.51.100.15;198.51.100.16;198.51.100.17;203.0.113.10;203.0.113.11;203.0.113.12;203.0.113.13;203.0.113.14;203.0.113.15;203.0.113.16;203.0.113.17"
  CACHE STRING "The 25 built-in relay-server IPv4 addresses, in their fixed order")

# The name is handed to nslookup as an argument: letters, digits, dots and
# hyphens only, and no leading hyphen, so it can never read as an option.
if(NOT ORVO_HOPLINE_REGION_HOST MATCHES "^[A-Za-z0-9][A-Za-z0-9.-]*$")
  message(FATAL_ERROR "ORVO_HOPLINE_REGION_HOST is not a DNS name: '${ORVO_HOPLINE_REGION_HOST}'")
endif()
list(LENGTH ORVO_HOPLINE_RELAY_ADDRESSES _hopline_count)
if(NOT _hopline_count EQUAL 25)
  message(FATAL_ERROR "ORVO_HOPLINE_RELAY_ADDRESSES must hold 25 addresses, not ${_hopline_count}")
endif()
set(_hopline_literals "")
foreach(_addr IN LISTS ORVO_HOPLINE_RELAY_ADDRESSES)
  if(NOT _addr MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "not a dotted-decimal IPv4 address: '${_addr}'")
  endif()
  foreach(_octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    if(_octet GREATER 255 OR _octet MATCHES "^0[0-9]")
      message(FATAL_ERROR "not a dotted-decimal IPv4 address: '${_addr}'")
    endif()
  endforeach()
  string(APPEND _hopline_literals "  \"${_addr}\", \\\n")
endforeach()

set(ORVO_HOPLINE_SETTINGS_DIR ${CMAKE_CURRENT_BINARY_DIR}/hopline_generated CACHE INTERNAL
  "Folder of the generated hopline_settings.h")
file(CONFIGURE OUTPUT ${ORVO_HOPLINE_SETTINGS_DIR}/hopline_settings.h CONTENT
"// Generated from the build settings ORVO_HOPLINE_REGION_HOST and
// ORVO_HOPLINE_RELAY_ADDRESSES; do not edit.
#pragma once
#define ORVO_HOPLINE_REGION_HOST \"@ORVO_HOPLINE_REGION_HOST@\"
#define ORVO_HOPLINE_RELAY_ADDRESSES \\
@_hopline_literals@
")

target_include_directories(orvo-pam-login PRIVATE ${ORVO_HOPLINE_SETTINGS_DIR}
  ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvo-pam-login PRIVATE orvo-host)
