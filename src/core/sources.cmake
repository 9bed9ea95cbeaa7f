# The core's sources that need no platform library, shared by the native build and the Windows
# cross-build (relative to src/core). Each build adds its embedded-file table and its URL parser.
set(ZELVANO_CORE_SOURCES
  json_rules.cpp settings_store.cpp token_store.cpp config.cpp task_runner.cpp url_opener.cpp
  commands.cpp setup.cpp service_call.cpp url_reference.cpp page_scripts.cpp bridge.cpp origin.cpp window_rules.cpp log.cpp
  runtime_notice.cpp answer_head.cpp)

# Scripts the host puts into its page, kept as .js files (the browser tests load them as they are) and
# compiled in as text. Call with the generated folder; appends the generated source to OUT_VAR.
function(zelvano_page_scripts gen_dir out_var)
  set(generated)
  foreach(pair "bridge.js;kBridgeScript" "link_clicks.js;kLinkClickScript" "tagged_channel.js;kTaggedChannelScript")
    list(GET pair 0 file)
    list(GET pair 1 name)
    set(in ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page/${file})
    string(REPLACE ".js" "_js.cpp" out_name ${file})
    set(out ${gen_dir}/page/${out_name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNAME=${name} -DNAMESPACE=zelvano::page_text
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../cmake/TextToCpp.cmake
      DEPENDS ${in} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../cmake/TextToCpp.cmake
      COMMENT "Compiling in page/${file}")
    list(APPEND generated ${out})
  endforeach()
  set(${out_var} ${${out_var}} ${generated} PARENT_SCOPE)
endfunction()
