; The per-user installer of Zelvano Clientarea: no administrator prompt, installed under the user's
; local programs folder, a Start-menu shortcut, an uninstaller registered under the current user's
; uninstall key. It speaks English or Turkish, as the system does. A running program is closed before
; a file is touched (asked first, unless silent), or nothing is changed and the exit code says so. The
; uninstaller keeps the user's settings and sign-in unless asked to remove them (never when silent).
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DBIN=<folder with the program and its DLLs> -DICON=<.ico>
;            -DOUT=<setup.exe> [-DSIGN=<command that signs the file named after it in place>] installer.nsi
; The program is x64 only; so is its installer (and Wine here runs 64-bit programs only).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written stops the installation: never an old file beside new ones.
AllowSkipFiles off

!include LogicLib.nsh

!define PRODUCT "Zelvano Clientarea"
!define PUBLISHER "Zelvano"
!ifndef APPID
  !define APPID "com.zelvano.clientarea"
!endif
!ifndef COPYRIGHT
  !define COPYRIGHT "${U+00A9} ${PUBLISHER}"
!endif
!define EXE "zelvano-clientarea.exe"
; The program's main window (class and title), which is asked to close as the user would close it.
!define WINDOW_CLASS "main"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPID}"
; Where the program keeps the user's things: settings (roaming) and the session's credential.
!define SETTINGS_DIR "$APPDATA\${APPID}"
!define CREDENTIAL "session-token.${APPID}"
; The Evergreen WebView2 Runtime registers itself under this client id (per machine or per user).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; English first: the language of a system that speaks neither.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Turkish.nlf"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "ProductVersion" "${VERSION}.0"

LangString Running ${LANG_ENGLISH} "${PRODUCT} is running.$\r$\n$\r$\nSelect OK to close it and continue, or Cancel to stop without changing anything."
LangString Running ${LANG_TURKISH} "${PRODUCT} çalışıyor.$\r$\n$\r$\nKapatıp devam etmek için Tamam'ı, hiçbir şeyi değiştirmeden durmak için İptal'i seçin."
LangString NotClosed ${LANG_ENGLISH} "${PRODUCT} could not be closed.$\r$\n$\r$\nClose it yourself and select Retry, or select Cancel to stop without changing anything."
LangString NotClosed ${LANG_TURKISH} "${PRODUCT} kapatılamadı.$\r$\n$\r$\nProgramı kendiniz kapatıp Yeniden Dene'yi seçin ya da hiçbir şeyi değiştirmeden durmak için İptal'i seçin."
LangString RemoveData ${LANG_ENGLISH} "Also remove your ${PRODUCT} settings and your sign-in from this computer?$\r$\n$\r$\nSelect No to keep them for a later installation."
LangString RemoveData ${LANG_TURKISH} "${PRODUCT} ayarlarınız ve oturum bilgileriniz de bu bilgisayardan kaldırılsın mı?$\r$\n$\r$\nDaha sonraki bir kurulumda kullanmak üzere saklamak için Hayır'ı seçin."
LangString RuntimeMissing ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nDownload the Evergreen Runtime free of charge from ${WEBVIEW2_URL}, install it, then start ${PRODUCT}.$\r$\n$\r$\nOpen the download page now?"
LangString RuntimeMissing ${LANG_TURKISH} "${PRODUCT}, bu bilgisayarda yüklü olmayan Microsoft Edge WebView2 Runtime'a ihtiyaç duyar.$\r$\n$\r$\nÜcretsiz Evergreen Runtime'ı ${WEBVIEW2_URL} adresinden indirip yükleyin, ardından ${PRODUCT} uygulamasını başlatın.$\r$\n$\r$\nİndirme sayfası şimdi açılsın mı?"
LangString RuntimeRemoved ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime: get it from ${WEBVIEW2_URL}"
LangString RuntimeRemoved ${LANG_TURKISH} "${PRODUCT}, Microsoft Edge WebView2 Runtime'a ihtiyaç duyar: ${WEBVIEW2_URL} adresinden edinin."

Page directory
Page instfiles
UninstPage uninstConfirm "" "" un.AskRemoveData
UninstPage instfiles

Var RemoveData

; ---- The running program, for the installer and the uninstaller alike ("un." for the latter).
; $R9 is the installed program's path throughout.
!macro RUNNING_PROGRAM un
; $0 = 1 when a running program (or anything else) keeps the program or its loader from being written.
Function ${un}InUse
  StrCpy $0 0
  ${ForEach} $1 0 1 + 1
    ${If} $1 = 0
      StrCpy $2 "$R9"
    ${Else}
      StrCpy $2 "$INSTDIR\WebView2Loader.dll"
    ${EndIf}
    ${If} ${FileExists} "$2"
      ; GENERIC_WRITE, sharing everything, OPEN_EXISTING: refused only while the file is mapped or held.
      System::Call 'kernel32::CreateFileW(w r2, i 0x40000000, i 7, p 0, i 3, i 0, p 0) p .r3'
      ${If} $3 == -1
        StrCpy $0 1
      ${Else}
        System::Call 'kernel32::CloseHandle(p r3)'
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

; $3 = the path of the program process $2 runs, or "" when it cannot be read.
Function ${un}ImageOf
  StrCpy $3 ""
  ; PROCESS_QUERY_LIMITED_INFORMATION
  System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r2) p .r4'
  ${If} $4 != 0
    System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r3, *i ${NSIS_MAX_STRLEN}) i .r5'
    ${If} $5 = 0
      StrCpy $3 ""
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r4)'
  ${EndIf}
FunctionEnd

; Asks each main window of the installed program to close, as its close button does; $R7 = how many.
Function ${un}AskToClose
  StrCpy $R7 0
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r1, w "${WINDOW_CLASS}", w "${PRODUCT}") p .r1'
    ${If} $1 == 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    Call ${un}ImageOf
    ${If} $3 == $R9
      System::Call 'user32::PostMessageW(p r1, i 0x10, p 0, p 0)'  ; WM_CLOSE
      IntOp $R7 $R7 + 1
    ${EndIf}
  ${Loop}
FunctionEnd

; Ends every process that still runs the installed program (one that did not answer), and waits for it.
Function ${un}EndRunning
  System::Alloc 16384
  Pop $6
  System::Call 'kernel32::K32EnumProcesses(p r6, i 16384, *i .r7) i .r8'
  ${If} $8 <> 0
    IntOp $7 $7 / 4
    ${ForEach} $8 0 $7 + 1
      ${If} $8 = $7
        ${Break}
      ${EndIf}
      IntOp $9 $8 * 4
      IntPtrOp $9 $6 + $9
      System::Call '*$9(i .r2)'
      Call ${un}ImageOf
      ${If} $3 == $R9
        ; PROCESS_TERMINATE | SYNCHRONIZE
        System::Call 'kernel32::OpenProcess(i 0x100001, i 0, i r2) p .r4'
        ${If} $4 != 0
          System::Call 'kernel32::TerminateProcess(p r4, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r4, i 5000)'
          System::Call 'kernel32::CloseHandle(p r4)'
        ${EndIf}
      ${EndIf}
    ${Next}
  ${EndIf}
  System::Free $6
FunctionEnd

; Sees that no running program holds the installed files: asks to close it (silently: closes it), asks it
; to close, waits up to 10 s, then ends it. $0 = "" when the files are free, else "cancel" or "busy".
Function ${un}CloseProgram
  StrCpy $R9 "$INSTDIR\${EXE}"
  Call ${un}InUse
  ${If} $0 = 0
    StrCpy $0 ""
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$(Running)" /SD IDOK IDOK close
  StrCpy $0 cancel
  Return
  close:
  Call ${un}AskToClose
  ${If} $R7 > 0
    ${ForEach} $R8 1 40 + 1
      Call ${un}InUse
      ${IfThen} $0 = 0 ${|} ${Break} ${|}
      Sleep 250
    ${Next}
  ${EndIf}
  Call ${un}InUse
  ${If} $0 = 1
    Call ${un}EndRunning
    Call ${un}InUse
  ${EndIf}
  ${If} $0 = 1
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$(NotClosed)" /SD IDCANCEL IDRETRY close
    StrCpy $0 busy
    Return
  ${EndIf}
  StrCpy $0 ""
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM ""
!insertmacro RUNNING_PROGRAM "un."

; Stops before anything is changed: exit code 1 when the user said no, 2 when the program stayed.
!macro STOP_UNLESS_CLOSED un
  Call ${un}CloseProgram
  ${If} $0 == cancel
    SetErrorLevel 1
    Quit
  ${ElseIf} $0 == busy
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  ; The installed program (the folder the last installation chose) is closed before any page shows.
  !insertmacro STOP_UNLESS_CLOSED ""
FunctionEnd

Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 found
  ; Not there (or "0.0.0.0", which the runtime leaves behind when it was removed).
  MessageBox MB_YESNO|MB_ICONINFORMATION "$(RuntimeMissing)" /SD IDNO IDNO done
  ExecShell "open" "${WEBVIEW2_URL}"
  Goto done
  found:
  StrCmp $0 "0.0.0.0" 0 done
  MessageBox MB_OK|MB_ICONINFORMATION "$(RuntimeRemoved)" /SD IDOK
  done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  ; Again for the folder the directory page chose, and for a program started since.
  !insertmacro STOP_UNLESS_CLOSED ""
  SetOutPath "$INSTDIR"
  File "${BIN}\${EXE}"
  File "${BIN}\WebView2Loader.dll"
  File "${BIN}\WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place (_?=), the uninstaller's exit code is its outcome; started plainly it hands over to a
  ; copy of itself and returns at once.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Call CheckWebView2
SectionEnd

; Asked once the user has chosen to uninstall; a silent uninstall never gets here and keeps them.
Function un.AskRemoveData
  StrCpy $RemoveData 0
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveData)" IDNO +2
  StrCpy $RemoveData 1
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro STOP_UNLESS_CLOSED "un."
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  ; The control's cache is ours to remove; the settings and the credential only when the user says so.
  RMDir /r "$LOCALAPPDATA\${APPID}\WebView2"
  RMDir "$LOCALAPPDATA\${APPID}"
  ${If} $RemoveData = 1
    RMDir /r "${SETTINGS_DIR}"
    System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL}", i 1, i 0)'  ; CRED_TYPE_GENERIC
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $EXEDIR == $INSTDIR
    ; Run in place (_?=), the uninstaller holds its own file open to its end: a hidden command, started
    ; outside the folder, removes the file and the folder once it has ended.
    SetOutPath "$TEMP"
    Exec '"$SYSDIR\cmd.exe" /c ping -n 3 127.0.0.1 >nul & del /f /q "$EXEPATH" & rmdir "$INSTDIR"'
  ${Else}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
