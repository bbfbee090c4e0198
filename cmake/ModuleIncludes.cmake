# Which external library a header belongs to, and the includes of a module that
# reach outside what it may see. System directories put most libraries'
# headers within any unit's reach, so the include path alone cannot keep a
# module from including a library it does not declare; this check does. The
# same goes for the other modules' headers: a module's include tree also holds
# what its dependencies pass on, and a module declares each one it includes.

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
  set_property(GLOBAL APPEND_STRING PROPERTY KESTRUNE_HEADER_CLAIMS "kestrune_claim_headers(${external} ${ARGN})\n")
endfunction()

# kestrune_foreign_includes(OUT_VAR BASE dir FILES file... SEEN external...)
# Sets OUT_VAR to one line per include of a claimed header whose library is
# not among SEEN: "<file relative to BASE>: <include line> (<library>)". Both
# forms count: a quoted include the compiler does not find beside the file is
# looked up on the include path like one in angle brackets.
function(kestrune_foreign_includes out)
  cmake_parse_arguments(ARG "" "BASE" "FILES;SEEN" ${ARGN})
  set(found "")
  foreach(file IN LISTS ARG_FILES)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*(<[^>]+>|\"[^\"]+\")")
    get_filename_component(beside "${file}" DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"](([^/>\"]+)[^>\"]*)[>\"].*" "\\2" key "${line}")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"" AND EXISTS "${beside}/${CMAKE_MATCH_1}")
        continue()
      endif()
      get_property(owner GLOBAL PROPERTY KESTRUNE_HEADER_OWNER_${key})
      if(owner AND NOT owner IN_LIST ARG_SEEN)
        file(RELATIVE_PATH shown "${ARG_BASE}" "${file}")
        list(APPEND found "${shown}: ${line} (${owner})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# kestrune_module_findings(OUT_VAR BASE dir NAME module MODULES folder... FILES file...
#                          DEPS folder... PUBLIC_DEPS folder...)
# Sets OUT_VAR to one line per way in which a module's declarations differ from
# its includes of other modules' headers ("<folder>/..."): an include of a
# module it does not declare, a header of its own that includes a module it
# declares only in DEPS (its dependents would not see that module), and a
# declaration that none of its files, or in PUBLIC_DEPS none of its headers,
# includes.
function(kestrune_module_findings out)
  cmake_parse_arguments(ARG "" "BASE;NAME" "MODULES;FILES;DEPS;PUBLIC_DEPS" ${ARGN})
  set(found "")
  set(used "")
  set(exposed "")
  foreach(file IN LISTS ARG_FILES)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^/>\"]+/")
    set(header FALSE)
    if(file MATCHES "\\.(hpp|h)$")
      set(header TRUE)
    endif()
    file(RELATIVE_PATH shown "${ARG_BASE}" "${file}")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^/>\"]+)/.*" "\\1" folder "${line}")
      if(folder STREQUAL ARG_NAME OR NOT folder IN_LIST ARG_MODULES)
        continue()
      endif()
      list(APPEND used ${folder})
      if(header)
        list(APPEND exposed ${folder})
      endif()
      if(NOT folder IN_LIST ARG_DEPS AND NOT folder IN_LIST ARG_PUBLIC_DEPS)
        list(APPEND found "${shown}: ${line} (${folder} is not declared)")
      elseif(header AND NOT folder IN_LIST ARG_PUBLIC_DEPS)
        list(APPEND found "${shown}: ${line} (a header: ${folder} belongs in PUBLIC_DEPS)")
      endif()
    endforeach()
  endforeach()
  foreach(dep IN LISTS ARG_DEPS ARG_PUBLIC_DEPS)
    if(NOT dep IN_LIST used)
      list(APPEND found "${ARG_NAME}: declares ${dep}, which none of its files includes")
    elseif(dep IN_LIST ARG_PUBLIC_DEPS AND NOT dep IN_LIST exposed)
      list(APPEND found "${ARG_NAME}: passes ${dep} on, which none of its headers includes (DEPS)")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# kestrune_include_report(OUT_VAR module_findings external_findings)
# The message that stops the configuration or the build on those findings;
# empty when there are none.
function(kestrune_include_report out modules externals)
  set(message "")
  if(modules)
    list(JOIN modules "\n  " modules)
    string(APPEND message "Modules' includes and declarations differ; name in DEPS each module a module includes "
      "(in PUBLIC_DEPS when one of its headers does) and no other:\n  ${modules}\n")
  endif()
  if(externals)
    list(JOIN externals "\n  " externals)
    string(APPEND message "Modules include headers of external libraries they do not declare; add them to their "
      "USES (PUBLIC_USES where one of their headers includes them):\n  ${externals}\n")
  endif()
  set(${out} "${message}" PARENT_SCOPE)
endfunction()
