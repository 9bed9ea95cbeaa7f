# The WebView2 SDK (header and loader DLL): restored from NuGet into the build folder with the .NET
# SDK's client, or taken from WEBVIEW2_SDK_DIR, an unpacked Microsoft.Web.WebView2 package. Sets
# WEBVIEW2_INCLUDE_DIR, WEBVIEW2_LOADER_DLL and WEBVIEW2_LICENSE. Nothing of it is kept in the sources.
set(WEBVIEW2_SDK_VERSION 1.0.2903.40)
set(WEBVIEW2_SDK_DIR "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package (left empty: restored from NuGet)")

set(sdk ${WEBVIEW2_SDK_DIR})
if(NOT sdk)
  set(packages ${CMAKE_BINARY_DIR}/nuget-packages)
  set(sdk ${packages}/microsoft.web.webview2/${WEBVIEW2_SDK_VERSION})
  if(NOT EXISTS ${sdk}/build/native/include/WebView2.h)
    find_program(DOTNET dotnet)
    if(NOT DOTNET)
      message(FATAL_ERROR "The WebView2 SDK is restored with the .NET SDK's `dotnet restore`, and dotnet is not "
                          "on PATH: install the .NET SDK, or pass -DWEBVIEW2_SDK_DIR=<unpacked Microsoft.Web.WebView2 "
                          "${WEBVIEW2_SDK_VERSION} package>")
    endif()
    # The project only names the package; any target framework the installed SDK knows will do.
    execute_process(COMMAND ${DOTNET} --version OUTPUT_VARIABLE dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc)
    string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
    if(rc OR NOT dotnet_major)
      message(FATAL_ERROR "`dotnet --version` failed (${rc}): ${dotnet_version}")
    endif()
    set(WEBVIEW2_RESTORE_FRAMEWORK net${dotnet_major}.0)
    set(project_dir ${CMAKE_BINARY_DIR}/webview2-sdk-restore)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.csproj.in ${project_dir}/webview2-sdk.csproj @ONLY)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_SDK_VERSION} from NuGet")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                            ${DOTNET} restore ${project_dir}/webview2-sdk.csproj --packages ${packages}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc OR NOT EXISTS ${sdk}/build/native/include/WebView2.h)
      message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_SDK_VERSION} failed (${rc}):\n${out}")
    endif()
  endif()
endif()

set(WEBVIEW2_INCLUDE_DIR ${sdk}/build/native/include)
set(WEBVIEW2_LOADER_DLL ${sdk}/build/native/x64/WebView2Loader.dll)
set(WEBVIEW2_LICENSE ${sdk}/LICENSE.txt)
foreach(f ${WEBVIEW2_INCLUDE_DIR}/WebView2.h ${WEBVIEW2_LOADER_DLL} ${WEBVIEW2_LICENSE})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "The WebView2 SDK at ${sdk} lacks ${f}")
  endif()
endforeach()
