cmake_minimum_required(VERSION 3.25)
# A module's includes of external headers are checked against the libraries it
# may see: each case is a file's text, the libraries seen, and the findings.
include("${RULES}")
kestrune_claim_headers(gtk gtk/ gdk/)
kestrune_claim_headers(sodium sodium.h)
kestrune_claim_headers(glfw GLFW/ X11/)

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
expect(own_headers_in_quotes "#include \"gtk/widget.hpp\"\n#include \"base/log.hpp\"\n" "" "")
expect(commented_out "// #include <gtk/gtk.h>\n" "" "")
expect(second_directory_of_a_library "#include <X11/Xlib.h>\n" "gtk" "second_directory_of_a_library.cpp: #include <X11/Xlib.h> (glfw)")
expect(one_finding_per_include "#include <gtk/gtk.h>\n#include <vector>\n#include <gdk/gdk.h>\n" "glfw"
  "one_finding_per_include.cpp: #include <gtk/gtk.h> (gtk);one_finding_per_include.cpp: #include <gdk/gdk.h> (gtk)")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
