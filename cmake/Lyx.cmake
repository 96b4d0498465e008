# Helpers shared by every subsystem.
find_package(PkgConfig REQUIRED)

# The dependencies that Debian also ships as static archives are linked from those: every shared
# library costs the program's start (mapping, relocations, symbol lookups), which is a large part
# of a small boat's import.
option(LYX_STATIC_DEPS "Link the dependencies that have static archives statically" ON)
if(LYX_STATIC_DEPS AND NOT WIN32)
  # A build folder configured with shared libraries keeps their paths in its cache: they are looked
  # for again, so that the static archives are found as in a new folder.
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var IN LISTS cached)
    if(var MATCHES "(^pkgcfg_lib_|_LIBRARY|_LIBRARIES)" AND "${${var}}" MATCHES "\\.so(\\.[0-9]+)*$")
      unset(${var} CACHE)
    endif()
  endforeach()
  set(ZLIB_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
  list(PREPEND CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(LYX_PUGIXML pugixml::static)
else()
  set(LYX_PUGIXML pugixml::pugixml)
endif()

# meshoptimizer has no static archive in Debian, and its shared library needs the C++ runtime's:
# loading that one costs about half a millisecond of every start. scripts/install-deps.sh unpacks
# Debian's source package of it, which is then compiled here as Debian builds it (-O2). With no
# shared library left to need, the program is then linked whole, C library included, as a static
# position-independent executable (LYX_STATIC_PROGRAM): nothing is loaded or bound at start.
# Without that source, and in the sanitizer and fuzzing builds (whose programs stay dynamic), the
# shared library is linked.
set(LYX_MESHOPT_SOURCE "${CMAKE_SOURCE_DIR}/build/deps-src/meshoptimizer" CACHE PATH
  "Debian's meshoptimizer source package, unpacked (compiled in when it is there)")
set(LYX_STATIC_PROGRAM OFF)
if(LYX_STATIC_DEPS AND NOT WIN32 AND NOT LYX_SANITIZE AND NOT LYX_FUZZ
   AND EXISTS "${LYX_MESHOPT_SOURCE}/src/meshoptimizer.h")
  file(GLOB meshopt_sources CONFIGURE_DEPENDS "${LYX_MESHOPT_SOURCE}/src/*.cpp")
  add_library(lyx_meshoptimizer STATIC ${meshopt_sources})
  target_include_directories(lyx_meshoptimizer SYSTEM PUBLIC "${LYX_MESHOPT_SOURCE}/src")
  target_compile_options(lyx_meshoptimizer PRIVATE -O2)
  add_library(meshoptimizer::meshoptimizer ALIAS lyx_meshoptimizer)
  message(STATUS "meshoptimizer: compiled from ${LYX_MESHOPT_SOURCE}")
  set(LYX_STATIC_PROGRAM ON)
else()
  find_package(meshoptimizer REQUIRED)
endif()

set(LYX_WARNINGS -Wall -Wextra -Werror)
# GCC 12 reports std::string copies as overlapping at -O3 (a known false positive of -Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LYX_WARNINGS -Wno-restrict)
endif()

# lyx_subsystem(<name> [DEPS <lyx targets>] [PACKAGES <link items>] [EXCLUDE <files>] [SOURCE_DIRS <folders>])
# Builds lyx_<name> from every .cpp of the current folder but the excluded ones, and of the
# given sub-folders (the operating system's own code). Dependencies on other subsystems
# are linked whole-archive, so classes that register themselves at static initialisation are
# never dropped by the linker.
function(lyx_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES;EXCLUDE;SOURCE_DIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(lyx_${name} STATIC ${sources})
  target_include_directories(lyx_${name} PUBLIC ${CMAKE_SOURCE_DIR}/Source)
  target_compile_options(lyx_${name} PRIVATE ${LYX_WARNINGS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(lyx_${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,lyx_${dep}>")
  endforeach()
  if(ARG_PACKAGES)
    target_link_libraries(lyx_${name} PUBLIC ${ARG_PACKAGES})
  endif()
endfunction()

# lyx_link(<target> <subsystem names>): links subsystems whole-archive.
function(lyx_link target)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lyx_${dep}>")
  endforeach()
endfunction()
