cmake_minimum_required(VERSION 3.25)
# A module's includes of external headers are checked against the libraries it
# may see: each case is a file's text, the libraries seen, and the findings.
# Its includes of other modules' headers are checked against the modules it
# names: each case there is a file, the module's DEPS and PUBLIC_DEPS, and the
# findings.
include("${RULES}")
kestrune_claim_headers(gtk gtk/ gdk/)
kestrune_claim_headers(sodium sodium.h)
kestrune_claim_headers(glfw GLFW/ X11/)
kestrune_claim_headers(curl curl/)

file(REMOVE_RECURSE "${WORK}")
set(failures "")
function(expect name text seen expected)
  set(file "${WORK}/${name}.cpp")
  file(WRITE "${file}" "${text}")
  kestrune_foreign_includes(found BASE "${WORK}" FILES "${file}" SEEN ${seen})
  if(NOT "${found}" STREQUAL "${expected}")
    set(failures "${failures}\n${name}: expected [${expected}], found [${found}]" PARENT_SCOPE)
  endif()
endfunction()

expect(undeclared_library "#include <gtk/gtk.h>\n" "sodium" "undeclared_library.cpp: #include <gtk/gtk.h> (gtk)")
expect(declared_library "#include <gtk/gtk.h>\n#include <gdk/gdkx.h>\n" "gtk;sodium" "")
expect(single_header "  #  include <sodium.h>  // keys\n" "gtk" "single_header.cpp:   #  include <sodium.h>  // keys (sodium)")
expect(standard_and_system "#include <vector>\n#include <sys/stat.h>\n#include <unistd.h>\n" "" "")
expect(own_headers_in_quotes "#include \"base/log.hpp\"\n#include \"screen.hpp\"\n" "" "")
# A quoted include is found on the include path when nothing beside the file
# has its name, so it reaches the library as the angle form does.
expect(quoted_library "#include \"curl/curl.h\"\n" "gtk" "quoted_library.cpp: #include \"curl/curl.h\" (curl)")
expect(quoted_declared_library "#include \"curl/curl.h\"\n" "curl" "")
file(WRITE "${WORK}/gtk/widget.hpp" "")
expect(quoted_header_beside_the_file "#include \"gtk/widget.hpp\"\n" "" "")
expect(commented_out "// #include <gtk/gtk.h>\n" "" "")
expect(second_directory_of_a_library "#include <X11/Xlib.h>\n" "gtk" "second_directory_of_a_library.cpp: #include <X11/Xlib.h> (glfw)")
expect(one_finding_per_include "#include <gtk/gtk.h>\n#include <vector>\n#include <gdk/gdk.h>\n" "glfw"
  "one_finding_per_include.cpp: #include <gtk/gtk.h> (gtk);one_finding_per_include.cpp: #include <gdk/gdk.h> (gtk)")

set(modules base rt state voice engine_control components)
function(expect_module name files deps public_deps expected)
  set(paths "")
  foreach(entry IN LISTS files)
    string(REGEX REPLACE "=.*" "" file "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" text "${entry}")
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE "${WORK}/${name}/${file}" "${text}")
    list(APPEND paths "${WORK}/${name}/${file}")
  endforeach()
  kestrune_module_findings(found BASE "${WORK}/${name}" NAME components MODULES ${modules} FILES ${paths}
    DEPS ${deps} PUBLIC_DEPS ${public_deps})
  if(NOT "${found}" STREQUAL "${expected}")
    set(failures "${failures}\n${name}: expected [${expected}], found [${found}]" PARENT_SCOPE)
  endif()
endfunction()

# engine_control passes voice on (its headers include voice's); a screen that names
# engine_control only still may not include voice.
expect_module(engine_header_in_a_screen
  "panel.hpp=#include \"engine_control/engines.hpp\"|;panel.cpp=#include \"state/handle.hpp\"|#include \"voice/session.hpp\"|"
  "state" "engine_control" "panel.cpp: #include \"voice/session.hpp\" (voice is not declared)")
expect_module(declared_as_used "panel.hpp=#include \"state/handle.hpp\"|#include \"components/own.hpp\"|;panel.cpp=#include <rt/task.hpp>|#include \"state/handle.hpp\"|"
  "rt" "state" "")
expect_module(header_needs_the_public_form "panel.hpp=#include \"rt/task.hpp\"|" "rt" ""
  "panel.hpp: #include \"rt/task.hpp\" (a header: rt belongs in PUBLIC_DEPS)")
expect_module(unused_declaration "panel.cpp=#include \"rt/task.hpp\"|// #include \"base/log.hpp\"|" "rt;base" ""
  "components: declares base, which none of its files includes")
expect_module(external_and_generated_includes "panel.cpp=#include <gtk/gtk.h>|#include \"page_protocol.hpp\"|#include \"voice_x.hpp\"|"
  "" "" "")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
