# KWin capture (screenshare/kwin*) speaks KDE's screencast and window-management
# protocols. Their marshalling code and headers are generated at build time
# from the XML that Debian installs, so the interfaces' versions are those of
# the installed files (the code binds no higher). The code is generated as
# "public": the tests' fake KWin (tests/support/fake_kwin.cpp) uses the same
# interface tables from kestrune_core instead of a second, clashing copy.
find_package(PlasmaWaylandProtocols REQUIRED)
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET GLOBAL wayland-server)
pkg_get_variable(KESTRUNE_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT KESTRUNE_WAYLAND_SCANNER)
  find_program(KESTRUNE_WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()

# Seen by tests/support as well, for the fake KWin's server headers.
set(KESTRUNE_WAYLAND_GENERATED "${PROJECT_BINARY_DIR}/generated/wayland" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${KESTRUNE_WAYLAND_GENERATED}")
set(KESTRUNE_WAYLAND_CODE "")
set(KESTRUNE_WAYLAND_HEADERS "")
foreach(protocol zkde-screencast-unstable-v1 plasma-window-management)
  set(xml "${PLASMA_WAYLAND_PROTOCOLS_DIR}/${protocol}.xml")
  set(base "${KESTRUNE_WAYLAND_GENERATED}/${protocol}")
  add_custom_command(
    OUTPUT "${base}-protocol.c" "${base}-client-protocol.h" "${base}-server-protocol.h"
    COMMAND "${KESTRUNE_WAYLAND_SCANNER}" public-code "${xml}" "${base}-protocol.c"
    COMMAND "${KESTRUNE_WAYLAND_SCANNER}" client-header "${xml}" "${base}-client-protocol.h"
    COMMAND "${KESTRUNE_WAYLAND_SCANNER}" server-header "${xml}" "${base}-server-protocol.h"
    DEPENDS "${xml}"
    COMMENT "Generating the ${protocol} Wayland protocol"
    VERBATIM)
  list(APPEND KESTRUNE_WAYLAND_CODE "${base}-protocol.c")
  list(APPEND KESTRUNE_WAYLAND_HEADERS "${base}-client-protocol.h" "${base}-server-protocol.h")
endforeach()
add_custom_target(kestrune_wayland_protocols DEPENDS ${KESTRUNE_WAYLAND_CODE} ${KESTRUNE_WAYLAND_HEADERS})
