# quelta_check_trust_root(<out> <root file> <development root file> <service hosts>...): sets
# <out> to true when the build trusts the development root, and fails when it would then
# ship with a service host that is real (anything but .invalid, .example, .test, localhost).
function(quelta_check_trust_root out root development)
  file(REAL_PATH ${root} root_real)
  file(REAL_PATH ${development} development_real)
  if(NOT root_real STREQUAL development_real)
    set(${out} false PARENT_SCOPE)
    return()
  endif()
  foreach(host IN LISTS ARGN)
    if(NOT host MATCHES "(\\.invalid|\\.example|\\.test|^localhost)$")
      message(FATAL_ERROR "The service host ${host} is real, but the build trusts the development root, "
                          "whose private keys are public: name your own with -DQUELTA_TRUST_ROOT=FILE")
    endif()
  endforeach()
  set(${out} true PARENT_SCOPE)
endfunction()

# cmake -DROOT=... -DDEVELOPMENT=... -DHOSTS=a;b -P cmake/trust_root.cmake: the check alone, for
# its test.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quelta_check_trust_root(development ${ROOT} ${DEVELOPMENT} ${HOSTS})
  message(STATUS "development root: ${development}")
endif()
