# The nine front-end files and their content types, embedded by zelvano-embed; shared by the native
# build and the Windows cross-build. zelvano_embed_command(OUT EMBED_TOOL [extra embedder flags…])
# adds the rule that writes the generated table to OUT; the build picks up every change to the files.
function(zelvano_embed_command out tool)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.. ABSOLUTE)
  set(ui ${root}/ui)
  set(files
    /index.html ${ui}/index.html text/html
    /style.css ${ui}/style.css text/css
    /strings.js ${ui}/strings.js text/javascript
    /app.js ${ui}/app.js text/javascript
    /i18n/tr.json ${ui}/i18n/tr.json application/json
    /i18n/en.json ${ui}/i18n/en.json application/json
    /assets/zelvano-black-logo.png ${ui}/assets/zelvano-black-logo.png image/png
    /assets/zelvano-white-logo.png ${ui}/assets/zelvano-white-logo.png image/png
    /assets/logo.png ${ui}/assets/logo.png image/png)
  set(args ${ARGN})
  set(deps)
  list(LENGTH files n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET files ${i} key)
    list(GET files ${j} file)
    list(GET files ${k} type)
    list(APPEND args --file ${key} ${file} ${type})
    list(APPEND deps ${file})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${tool} ${out} ${args} --script /app.js --script /strings.js
    DEPENDS ${tool} ${deps}
    COMMENT "Embedding the front-end files")
endfunction()
