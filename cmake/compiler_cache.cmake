# Compiles through ccache where it is installed. The cache lives outside the build folder
# (ccache's own, ~/.cache/ccache), and paths below the source folder are hashed relative to
# it, so a fresh clone and the sanitizer builds of the same tree reuse what an earlier build
# compiled. QUELTA_CCACHE=OFF, or a launcher of your own, turns it off.
option(QUELTA_CCACHE "Compile through ccache when it is installed" ON)
find_program(QUELTA_CCACHE_PROGRAM ccache)
if(QUELTA_CCACHE AND QUELTA_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(quelta_ccache_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${QUELTA_SOURCE_ROOT} CCACHE_NOHASHDIR=1
    CCACHE_MAXSIZE=20G ${QUELTA_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${quelta_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quelta_ccache_launcher})
endif()
