; The Windows installer of Orvane, made with makensis on Linux from the staged
; files of the mingw build (packaging/windows.cmake passes every define).
; Per user, without administrator rights, into %LOCALAPPDATA%\Programs\Orvane.
;
;   setup.exe [/S] [/DESKTOPSHORTCUT] [/D=FOLDER]
;   uninstall.exe [/S] [/REMOVEDATA]
;
; The uninstaller asks before it removes the user's settings, queue, history
; and tools; silent, it keeps them unless /REMOVEDATA is given.

!ifndef VERSION | VERSION4 | STAGE | OUTFILE | ICON | APP_ID | PUBLISHER | COPYRIGHT
  !error "makensis needs -DVERSION -DVERSION4 -DSTAGE -DOUTFILE -DICON -DAPP_ID -DPUBLISHER -DCOPYRIGHT"
!endif

Unicode true
; The 64-bit stub: the 32-bit one needs a Windows (or Wine) that runs 32-bit code.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvane"
!define SETTINGS_KEY "Software\Orvane"

Name "Orvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Orvane"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "Orvane ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "Orvane"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Orvane ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Orvane"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running Orvane to end, as its page's "Exit App" does: POST
; /shutdown-server on 127.0.0.1:5000, where only Orvane listens (it refuses
; to start when the port is taken). Orvane cancels a running download first,
; which stays in the queue. Then waits until the program file can be removed,
; that is until the process has gone.
!macro END_RUNNING_ORVANE un
Function ${un}EndRunningOrvane
  System::Alloc 512  ; room for WSADATA
  Pop $9
  System::Call 'ws2_32::WSAStartup(i 0x0202, p r9) i .r0'
  System::Free $9
  ${If} $0 != 0
    Return
  ${EndIf}
  System::Call 'ws2_32::socket(i 2, i 1, i 6) p .r1'  ; AF_INET, SOCK_STREAM, TCP
  ${If} $1 != -1
    ; A five-second limit on the answer (SOL_SOCKET, SO_RCVTIMEO).
    System::Call '*(i 5000) p .r9'
    System::Call 'ws2_32::setsockopt(p r1, i 0xFFFF, i 0x1006, p r9, i 4) i .r0'
    System::Free $9
    ; sockaddr_in for 127.0.0.1:5000, both in network byte order.
    System::Call '*(&i2 2, &i2 0x8813, i 0x0100007F, i 0, i 0) p .r2'
    System::Call 'ws2_32::connect(p r1, p r2, i 16) i .r0'
    System::Free $2
    ${If} $0 == 0
      DetailPrint "Ending the running Orvane"
      StrCpy $3 "POST /shutdown-server HTTP/1.1$\r$\nHost: 127.0.0.1:5000$\r$\nContent-Length: 0$\r$\nConnection: close$\r$\n$\r$\n"
      StrLen $4 $3
      System::Call 'ws2_32::send(p r1, m r3, i r4, i 0) i .r0'
      System::Alloc 512
      Pop $9
      System::Call 'ws2_32::recv(p r1, p r9, i 512, i 0) i .r0'
      System::Free $9
    ${EndIf}
    System::Call 'ws2_32::closesocket(p r1)'
  ${EndIf}
  System::Call 'ws2_32::WSACleanup()'

  ; Windows refuses to remove a program file while its process runs: up to
  ; 20 s for it to end (it cancels a running download first).
  StrCpy $5 0
  ${DoWhile} ${FileExists} "$INSTDIR\orvane.exe"
    ClearErrors
    Delete "$INSTDIR\orvane.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 >= 200
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Orvane is still running. End it (tray icon, Exit Orvane) and choose Retry." /SD IDCANCEL IDRETRY retry
      Abort "Orvane is still running"
      retry:
      StrCpy $5 0
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_RUNNING_ORVANE ""
!insertmacro END_RUNNING_ORVANE "un."

; Gives the shortcut the program's AppUserModelID (PKEY_AppUserModel_ID),
; through the shell link's property store.
Function SetShortcutAppId
  Exch $0  ; the .lnk
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 == 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r3'  ; IPersistFile
    ${If} $3 == 0
      System::Call '$2->5(w r0, i 2) i .r3'  ; Load, read and write
      System::Call '$1->0(g "{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}", *p .r4) i .r3'  ; IPropertyStore
      ${If} $3 == 0
        System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r5'
        System::Call '*(&i2 31, &i2 0, i 0, w "${APP_ID}", p 0) p .r6'  ; VT_LPWSTR
        System::Call '$4->6(p r5, p r6) i .r3'  ; SetValue
        ${If} $3 == 0
          System::Call '$4->7() i .r3'  ; Commit
          System::Call '$2->6(p 0, i 1) i .r3'  ; Save
        ${EndIf}
        ${If} $3 != 0
          DetailPrint "The shortcut keeps no AppUserModelID (error $3)"
        ${EndIf}
        System::Free $5
        System::Free $6
        System::Call '$4->2()'
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "Orvane" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call EndRunningOrvane
  File "${STAGE}\orvane.exe"
  File "${STAGE}\README-windows.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  ; A shortcut starts in the folder that was current when it was made.
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Orvane.lnk" "$INSTDIR\orvane.exe" "" "$INSTDIR\orvane.exe" 0 SW_SHOWNORMAL "" "Save videos as MP3 or MP4"
  Push "$SMPROGRAMS\Orvane.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Orvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\Orvane.lnk" "$INSTDIR\orvane.exe" "" "$INSTDIR\orvane.exe" 0
  Push "$DESKTOP\Orvane.lnk"
  Call SetShortcutAppId
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.EndRunningOrvane
  Delete "$INSTDIR\orvane.exe"
  Delete "$INSTDIR\README-windows.txt"
  Delete "$INSTDIR\licenses\cpp-httplib.txt"
  Delete "$INSTDIR\licenses\gcc-runtime-libraries.txt"
  Delete "$INSTDIR\licenses\mingw-w64-runtime.txt"
  Delete "$INSTDIR\licenses\nlohmann-json.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put beside orvane.exe (an own yt-dlp.exe) stay.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Orvane.lnk"
  Delete "$DESKTOP\Orvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"

  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    Goto remove_data
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your Orvane settings, queue, history and the tools it fetched?$\r$\n$\r$\n$APPDATA\Orvane$\r$\n$LOCALAPPDATA\Orvane$\r$\n$\r$\nYour downloaded files stay where they are." /SD IDNO IDYES remove_data
  Goto done
  remove_data:
  RMDir /r "$APPDATA\Orvane"
  RMDir /r "$LOCALAPPDATA\Orvane"
  done:
SectionEnd
