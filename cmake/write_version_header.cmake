# cmake -DVERSION=1.0 -DSOURCE=<source folder> -DOUT=<header> -P write_version_header.cmake
# Writes the version header: the project version, and the commit the source
# folder is at where git knows it (", modified" when tracked files differ from
# it). Run at every build; the header is rewritten only when its text changes,
# so a build without a new commit recompiles nothing.
string(REPLACE "." ";" parts "${VERSION}")
list(APPEND parts 0 0 0 0)
list(SUBLIST parts 0 4 parts)
list(JOIN parts "," numbers)

set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(commit "")
  endif()
endif()
set(text "${VERSION}")
if(commit)
  execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND NOT changes STREQUAL "")
    string(APPEND commit ", modified")
  endif()
  set(text "${VERSION} (commit ${commit})")
endif()

set(header "/* Written by cmake/write_version_header.cmake at build time; do not edit. */
#ifndef PV_VERSION_H
#define PV_VERSION_H
/* The version of the project() line, as numbers for the version resource. */
#define PV_VERSION_NUMBERS ${numbers}
/* What --version and the version resources say: the version, and the
   commit where the build knew it. */
#define PV_VERSION_TEXT \"${text}\"
#endif
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE ${OUT} "${header}")
