cmake_minimum_required(VERSION 3.25)
# Run by the build before a module compiles, whenever one of its files has
# changed: the configuration's checks of its includes (cmake/ModuleIncludes.cmake)
# over the files as they are now, so that an include added since the last
# configuration stops the build too. DATA is the module's declarations, written
# by the configuration; STAMP is touched when nothing is found.
include("${CMAKE_CURRENT_LIST_DIR}/ModuleIncludes.cmake")
include("${DATA}")
kestrune_module_findings(modules BASE "${BASE}" NAME ${NAME} MODULES ${MODULES} FILES ${FILES} DEPS ${DEPS}
  PUBLIC_DEPS ${PUBLIC_DEPS})
kestrune_foreign_includes(externals BASE "${BASE}" FILES ${FILES} SEEN ${SEEN})
kestrune_include_report(report "${modules}" "${externals}")
if(report)
  message(FATAL_ERROR "${report}")
endif()
file(TOUCH "${STAMP}")
