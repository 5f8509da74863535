# The browser scripts as they are served: each static/*.js minified by the
# esbuild that vendor/package-lock.json pins (installed with the libraries,
# cmake/libraries.cmake), one file for one file, imports untouched. static/
# keeps the readable sources; the embedding reads these in their place.
# Takes EMBED_STATIC; sets MINIFIED_DIR and MINIFIED_FILES (the outputs).
find_program(NODE node)
if(NOT NODE)
  message(FATAL_ERROR "minify: node not found; run scripts/setup")
endif()
set(ESBUILD ${CMAKE_SOURCE_DIR}/vendor/node_modules/esbuild/bin/esbuild)
if(NOT EXISTS ${ESBUILD})
  message(FATAL_ERROR "minify: vendor/ has no esbuild; run scripts/setup")
endif()
set(MINIFIED_DIR ${CMAKE_BINARY_DIR}/minified)
set(minify_in)
set(MINIFIED_FILES)
foreach(f IN LISTS EMBED_STATIC)
  if(f MATCHES "\\.js$")
    list(APPEND minify_in ${CMAKE_SOURCE_DIR}/${f})
    list(APPEND MINIFIED_FILES ${MINIFIED_DIR}/${f})
  endif()
endforeach()
if(minify_in)
  # Without a target, esbuild keeps the syntax as written: it only drops
  # what the browser does not need.
  add_custom_command(
    OUTPUT ${MINIFIED_FILES}
    COMMAND ${NODE} ${ESBUILD} ${minify_in} --minify --log-level=warning
            --outbase=${CMAKE_SOURCE_DIR}/static --outdir=${MINIFIED_DIR}/static
    DEPENDS ${minify_in} ${CMAKE_SOURCE_DIR}/vendor/package-lock.json
    COMMENT "Minifying the browser scripts")
endif()
