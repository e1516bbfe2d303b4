; Orvo's Windows installer, built with NSIS (makensis) by the Windows build:
; Orvo.exe under Program Files with a Start-menu shortcut, the VST3 plug-in
; where hosts look for it, and an uninstaller in Add/Remove Programs. The
; user's settings (%APPDATA%\Orvo) stay when it is uninstalled.
; Defines: VERSION, EXE, VST3, LICENSE, OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvo"
!define VST3_DIR "$COMMONFILES64\VST3\Orvo.vst3\Contents\x86_64-win"

Name "Orvo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvo"
RequestExecutionLevel admin

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Orvo"
VIAddVersionKey "CompanyName" "tavrin"
VIAddVersionKey "FileDescription" "Orvo ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "2026 tavrin, GPL-3.0-or-later"

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; For every user, in the 64-bit registry.
Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Orvo"
    ; Over an older version, its files are replaced.
    SetOverwrite on
    SetOutPath "$INSTDIR"
    File "/oname=Orvo.exe" "${EXE}"
    SetOutPath "${VST3_DIR}"
    File "/oname=Orvo.vst3" "${VST3}"
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\Orvo.lnk" "$INSTDIR\Orvo.exe"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "tavrin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvo.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; In KiB, the application's folder and the plug-in's together.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "${VST3_DIR}" "/S=0K" $3 $1 $2
    IntOp $0 $0 + $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\Orvo.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${VST3_DIR}\Orvo.vst3"
    RMDir "${VST3_DIR}"
    RMDir "$COMMONFILES64\VST3\Orvo.vst3\Contents"
    RMDir "$COMMONFILES64\VST3\Orvo.vst3"
    Delete "$SMPROGRAMS\Orvo.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
