; OXLUN-setup.exe: the WIC codec for 32-bit and 64-bit programs, each DLL
; registered by the regsvr32 of its own bitness, and the plug-in DLLs for
; viewers that load them. Works silently with /S.
;
; makensis -DVERSION=0.11 -DOUTFILE=OXLUN-setup.exe -DWIN32_DIR=build/win32
;          -DWIN64_DIR=build/win64 -DREADME=wic/readme.txt wic/installer.nsi
Unicode true
!include LogicLib.nsh
!include MUI2.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OXLUN"

Name "OXLUN ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDir "$PROGRAMFILES\OXLUN"
ShowInstDetails show

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The installer is a 32-bit program: the 64-bit regsvr32 is reached through
; sysnative, and the 64-bit registry view is asked for by name.
!macro RegisterCodecs OPTION
  ${If} ${RunningX64}
    ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s ${OPTION} "$INSTDIR\x86\OXLUNCodec.dll"' $0
    ExecWait '"$WINDIR\sysnative\regsvr32.exe" /s ${OPTION} "$INSTDIR\x64\OXLUNCodec.dll"' $1
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${OPTION} "$INSTDIR\x86\OXLUNCodec.dll"' $0
    StrCpy $1 0
  ${EndIf}
!macroend

; Tells Explorer that file types changed, so .qln gets its thumbnails,
; properties and preview.
!macro NotifyShell
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

; Every file the installer puts down; a DLL a program still holds open goes
; at the next start.
!macro RemoveFiles
  Delete /REBOOTOK "$INSTDIR\x86\OXLUNCodec.dll"
  Delete /REBOOTOK "$INSTDIR\x64\OXLUNCodec.dll"
  Delete "$INSTDIR\OXLUN.spi"
  Delete "$INSTDIR\OXLUN.sph"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR\x86"
  RMDir /REBOOTOK "$INSTDIR\x64"
  RMDir /REBOOTOK "$INSTDIR"
!macroend

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
    StrCpy $INSTDIR "$PROGRAMFILES64\OXLUN"
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=OXLUN.spi" "${WIN32_DIR}/OXLUN.spi"
  File "/oname=OXLUN.sph" "${WIN64_DIR}/OXLUN.sph"
  File "/oname=readme.txt" "${README}"
  SetOutPath "$INSTDIR\x86"
  File "/oname=OXLUNCodec.dll" "${WIN32_DIR}/OXLUNCodec.dll"
  ; A 64-bit DLL is of no use to a 32-bit Windows.
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=OXLUNCodec.dll" "${WIN64_DIR}/OXLUNCodec.dll"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro RegisterCodecs ""
  ${If} $0 != 0
  ${OrIf} $1 != 0
    DetailPrint "regsvr32 failed ($0, $1)"
    !insertmacro RegisterCodecs "/u"
    !insertmacro RemoveFiles
    SetErrorLevel 2
    Abort "The codec could not be registered."
  ${EndIf}
  !insertmacro NotifyShell

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "OXLUN: Quillborn .qln pictures for Windows"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "OXLUN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro RegisterCodecs "/u"
  !insertmacro NotifyShell
  !insertmacro RemoveFiles
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The uninstaller runs as a copy of itself in a temporary folder, which
  ; Windows can remove only once it has exited: at the next start.
  ${If} "$EXEDIR" != "$INSTDIR"
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
