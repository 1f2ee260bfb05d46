# ccache, when it is installed, for every compiler of the build (the cross
# compiler too): a tree built again from scratch in the same place, as a
# repeated test run does, then takes its objects from the cache. It comes after
# any launcher already asked for (CMAKE_<LANG>_COMPILER_LAUNCHER, also
# read from the environment on the first configure).
option(ORVANE_CCACHE "Compile through ccache when it is installed" ON)
if(ORVANE_CCACHE)
  find_program(ORVANE_CCACHE_PROGRAM ccache)
  if(ORVANE_CCACHE_PROGRAM)
    foreach(lang C CXX)
      if(NOT CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
        list(APPEND CMAKE_${lang}_COMPILER_LAUNCHER "${ORVANE_CCACHE_PROGRAM}")
      endif()
    endforeach()
  endif()
endif()
