; The benchmark's peer installer: every file of the payload, each compressed
; on its own with zlib (NSIS's non-solid zlib mode), installed silently with
;   installer.exe /S /D=TARGET
; makensis -DPAYLOAD=DIR -DOUTFILE=FILE nsis.nsi
Unicode true
SetCompressor zlib
Name "sfx benchmark"
OutFile "${OUTFILE}"
InstallDir "$TEMP\sfx-benchmark"
RequestExecutionLevel user
ShowInstDetails nevershow

Section
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}/*"
SectionEnd
