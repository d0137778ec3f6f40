# The optional parts (tests, benchmarks, tools, the Python package) are
# switched by UNWARP_BUILD_<PART> (UNWARP_INSTALL_PYTHON for the package):
#   AUTO  built when its dependencies are found, otherwise skipped with a
#         one-line note (the default);
#   ON    built, and configuring fails when a dependency is missing;
#   OFF   not built.

# unwarp_optional_part(SWITCH DESCRIPTION): declares the switch.
function(unwarp_optional_part switch description)
  set(${switch} AUTO CACHE STRING "${description}: AUTO (when its dependencies are found), ON or OFF")
  set_property(CACHE ${switch} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# unwarp_decide_part(SWITCH NAME [FOUND_VARIABLE "what it is"]...): sets
# UNWARP_WITH_<SWITCH minus UNWARP_BUILD_/UNWARP_INSTALL_> in the caller's
# scope to TRUE or FALSE from the switch and the dependencies found.
function(unwarp_decide_part switch name)
  string(REGEX REPLACE "^UNWARP_(BUILD|INSTALL)_" "" part "${switch}")
  set(value "${${switch}}")
  string(TOUPPER "${value}" upper)
  set(with FALSE)
  if(upper STREQUAL "AUTO" OR value)
    set(missing)
    set(pairs ${ARGN})
    while(pairs)
      list(POP_FRONT pairs found what)
      if(NOT ${found})
        list(APPEND missing "${what}")
      endif()
    endwhile()
    list(JOIN missing ", " missing_text)
    if(NOT missing)
      set(with TRUE)
    elseif(upper STREQUAL "AUTO")
      message(STATUS "libunwarp: ${name} skipped, not found: ${missing_text} (-D${switch}=ON to require)")
    else()
      message(FATAL_ERROR "${switch}=${value}: ${name} require ${missing_text}, not found")
    endif()
  endif()
  set(UNWARP_WITH_${part} ${with} PARENT_SCOPE)
endfunction()
