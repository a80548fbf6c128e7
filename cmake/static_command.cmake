# The vintrel command links the static archives of its libraries where they are installed (and
# the C++ runtime statically): a command started once per step then maps no shared library but
# the C library, which halves the time from exec to main. Each library whose archive is missing
# is linked shared, so a machine with only the shared ones still builds. The libraries and the
# test programs link as before: the archives are picked by a property that only the command
# sets (VINTREL_STATIC_LINK), read where the link is made.
option(VINTREL_STATIC_COMMAND
       "Link the vintrel command against the static archives of its libraries where installed" ON)

set(_vintrel_static "$<BOOL:$<TARGET_PROPERTY:VINTREL_STATIC_LINK>>")

# vintrel_dep(<name> <shared targets> <archive>...): an interface target that stands for the
# shared targets, or for the archives (in link order; none: the command needs no library) when
# linking the command and all of them exist.
function(vintrel_dep name shared)
  add_library(${name} INTERFACE)
  set(archives)
  set(found ${VINTREL_STATIC_COMMAND})
  foreach(a IN LISTS ARGN)
    find_library(VINTREL_ARCHIVE_${a} NAMES lib${a}.a NO_CACHE)
    if(VINTREL_ARCHIVE_${a})
      list(APPEND archives "${VINTREL_ARCHIVE_${a}}")
    else()
      set(found OFF)
    endif()
  endforeach()
  if(NOT found)
    # A shared C++ library brings the shared C++ runtime: the command then links that one too.
    set_property(GLOBAL PROPERTY VINTREL_ARCHIVE_MISSING ON)
  endif()
  if(found)
    string(REPLACE ";" "$<SEMICOLON>" joined "${archives}")
    string(REPLACE ";" "$<SEMICOLON>" others "${shared}")
    target_link_libraries(${name} INTERFACE "$<IF:${_vintrel_static},${joined},${others}>")
  else()
    target_link_libraries(${name} INTERFACE ${shared})
  endif()
endfunction()

# vintrel_static_command(<target>): links <target> as the command.
function(vintrel_static_command target)
  if(NOT VINTREL_STATIC_COMMAND)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY VINTREL_STATIC_LINK ON)
  get_property(missing GLOBAL PROPERTY VINTREL_ARCHIVE_MISSING)
  if(NOT missing)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
endfunction()
