; The per-user installer of Zelvano Clientarea: no administrator prompt, installed under the user's
; local programs folder, a Start-menu shortcut, an uninstaller registered under the current user's
; uninstall key. The user's settings and the Credential Manager entry are theirs and stay.
;   makensis -DVERSION=0.1.0 -DBIN=<folder with the program and its DLLs> -DICON=<.ico> -DOUT=<setup.exe> installer.nsi
; The program is x64 only; so is its installer (and Wine here runs 64-bit programs only).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Zelvano Clientarea"
!define PUBLISHER "Zelvano"
!define APPID "com.zelvano.clientarea"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPID}"
; The Evergreen WebView2 Runtime registers itself under this client id (per machine or per user).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "ProductVersion" "${VERSION}.0"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ; Not there (or "0.0.0.0", which the runtime leaves behind when it was removed).
  MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nDownload the Evergreen Runtime free of charge from ${WEBVIEW2_URL}, install it, then start ${PRODUCT}.$\r$\n$\r$\nOpen the download page now?" /SD IDNO IDNO done
  ExecShell "open" "${WEBVIEW2_URL}"
  Goto done
  found:
  StrCmp $0 "0.0.0.0" 0 done
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime: get it from ${WEBVIEW2_URL}" /SD IDOK
  done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BIN}\zelvano-clientarea.exe"
  File "${BIN}\WebView2Loader.dll"
  File "${BIN}\WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zelvano-clientarea.exe" "" "$INSTDIR\zelvano-clientarea.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zelvano-clientarea.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Call CheckWebView2
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\zelvano-clientarea.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The control's cache is ours to remove; settings.json (roaming) and the credential are the user's.
  RMDir /r "$LOCALAPPDATA\${APPID}\WebView2"
  RMDir "$LOCALAPPDATA\${APPID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
