# Compiles through ccache when it is installed (WENDRIX_CCACHE=OFF, or a
# launcher of one's own in CMAKE_CXX_COMPILER_LAUNCHER, turns this off).
# The build sets the ccache settings it depends on itself, whatever the user's
# ccache configuration holds, for every build of this directory:
# - pch_defines,time_macros: without them ccache does not cache a source
#   compiled with a precompiled header;
# - paths relative to the checkout, so two checkouts share one cache.
# Without ccache, or with an empty cache, everything compiles as usual.
option(WENDRIX_CCACHE "Compile through ccache when it is installed" ON)

# A bare "ccache" as the launcher (build directories configured by older
# scripts hold one) gets the same settings.
if(WENDRIX_CCACHE AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "^([^;]*/)?ccache$")
  set(WENDRIX_CCACHE_PROGRAM "${CMAKE_CXX_COMPILER_LAUNCHER}" CACHE FILEPATH "ccache used for C++")
  unset(CMAKE_CXX_COMPILER_LAUNCHER CACHE)
endif()

if(WENDRIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(WENDRIX_CCACHE_PROGRAM ccache)
  find_program(WENDRIX_ENV_PROGRAM env)
  if(WENDRIX_CCACHE_PROGRAM AND WENDRIX_ENV_PROGRAM)
    # Keep the user's own sloppiness and add ours.
    execute_process(COMMAND "${WENDRIX_CCACHE_PROGRAM}" --get-config sloppiness
                    OUTPUT_VARIABLE wendrix_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE " " "" wendrix_sloppiness "${wendrix_sloppiness}")
    string(REPLACE "," ";" wendrix_sloppiness "${wendrix_sloppiness}")
    list(APPEND wendrix_sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES wendrix_sloppiness)
    list(REMOVE_ITEM wendrix_sloppiness "")
    list(JOIN wendrix_sloppiness "," wendrix_sloppiness)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        "${WENDRIX_ENV_PROGRAM}" "CCACHE_SLOPPINESS=${wendrix_sloppiness}"
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "CCACHE_NOHASHDIR=true"
        "${WENDRIX_CCACHE_PROGRAM}")
  endif()
endif()
