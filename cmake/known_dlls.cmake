# Windows' known DLLs that the programs may import statically: the loader maps these from the
# system folder whatever lies beside the program. Lower case. Read by check_imports.cmake at build
# time and by the DLL-planting tests.
set(VELLMORA_KNOWN_DLLS advapi32.dll comdlg32.dll gdi32.dll imagehlp.dll imm32.dll kernel32.dll
  msvcrt.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll
  user32.dll ws2_32.dll)

# A planted DLL beside a program would load before its first line for any statically imported
# library that is not a known DLL: the build of such a program fails.
function(vellmora_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake
    VERBATIM)
endfunction()
