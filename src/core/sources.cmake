# The core's sources that need no platform library, shared by the native build and the Windows
# cross-build (relative to src/core). Each build adds its embedded-file table and its URL resolver.
set(ZELVANO_CORE_SOURCES
  json_rules.cpp settings_store.cpp token_store.cpp config.cpp task_runner.cpp url_opener.cpp
  commands.cpp setup.cpp service_call.cpp page_scripts.cpp runtime_notice.cpp)
