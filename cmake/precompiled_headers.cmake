# Precompiled headers for the third-party and standard headers most sources of
# a target include (JSON, Asio, simdjson, GoogleTest, cpp-httplib). Only headers
# from outside the project go into one, so editing a project header never
# rebuilds a precompiled header.
option(WENDRIX_PCH "Precompile the shared third-party headers" ON)

# wendrix_precompile(<target> HEADER <header>)   a header of its own, named as
#                                                 included (<core/pch/…h>)
# wendrix_precompile(<target> REUSE_FROM <other>) the other target's, which
#                                                 must be compiled with the same
#                                                 optimisation and definitions
function(wendrix_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;REUSE_FROM" "")
  if(NOT WENDRIX_PCH)
    return()
  endif()
  if(arg_HEADER)
    target_precompile_headers(${target} PRIVATE ${arg_HEADER})
  elseif(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    message(FATAL_ERROR "wendrix_precompile(${target}) needs HEADER or REUSE_FROM")
  endif()
  # CMake adds -Winvalid-pch (PCH_WARN_INVALID): a precompiled header that
  # does not fit a source's flags is a warning, an error under WENDRIX_WERROR,
  # instead of silently parsing the headers again.
endfunction()
