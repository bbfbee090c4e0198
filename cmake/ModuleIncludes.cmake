# Which external library a header belongs to, and the includes of a module that
# reach outside what it may see. System directories put most libraries'
# headers within any unit's reach, so the include path alone cannot keep a
# module from including a library it does not declare; this check does.

# kestrune_claim_headers(EXTERNAL header...)
# "gtk/" claims every header under gtk/, "sodium.h" that one header. Owners are
# looked up by an include's first path component (or its whole name when it has
# none), which keeps checking every module at configure time cheap.
function(kestrune_claim_headers external)
  foreach(header IN LISTS ARGN)
    string(REGEX REPLACE "/$" "" key "${header}")
    get_property(owner GLOBAL PROPERTY KESTRUNE_HEADER_OWNER_${key})
    if(owner AND NOT owner STREQUAL external)
      message(FATAL_ERROR "external ${external}: headers ${header} already belong to ${owner}")
    endif()
    set_property(GLOBAL PROPERTY KESTRUNE_HEADER_OWNER_${key} ${external})
  endforeach()
endfunction()

# kestrune_foreign_includes(OUT_VAR BASE dir FILES file... SEEN external...)
# Sets OUT_VAR to one line per include of a claimed header whose library is
# not among SEEN: "<file relative to BASE>: <include line> (<library>)".
function(kestrune_foreign_includes out)
  cmake_parse_arguments(ARG "" "BASE" "FILES;SEEN" ${ARGN})
  set(found "")
  foreach(file IN LISTS ARG_FILES)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^/>]+)[^>]*>.*" "\\1" key "${line}")
      get_property(owner GLOBAL PROPERTY KESTRUNE_HEADER_OWNER_${key})
      if(owner AND NOT owner IN_LIST ARG_SEEN)
        file(RELATIVE_PATH shown "${ARG_BASE}" "${file}")
        list(APPEND found "${shown}: ${line} (${owner})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
