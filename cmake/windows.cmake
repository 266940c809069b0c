# The Windows build's tests, included by the top-level CMakeLists.txt in
# place of the POSIX tests, the fuzz replays, the benchmark and the Debian
# package. Every test runs the programs under Wine (the emulator set there).
if(NOT ROLLFWD_BUILD_TESTS)
  return()
endif()

# The unit tests of the Windows host, with those of what both hosts share.
file(GLOB windows_host_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*_test.cpp
     ${CMAKE_SOURCE_DIR}/host/windows/*_test.cpp)
add_executable(host_tests ${windows_host_tests})
target_link_libraries(host_tests PRIVATE rf_host gtest gtest_main)
add_test(NAME windows_host_tests COMMAND host_tests)
set_tests_properties(windows_host_tests PROPERTIES TIMEOUT 300)

# Stands in for the main tax program that a batch run hands over to.
add_executable(return_recorder ${CMAKE_SOURCE_DIR}/tests/return_recorder_main.cpp)

# The Windows programs end to end against the POSIX build's, which must be
# built first (scripts/test does).
set(ROLLFWD_POSIX_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "The POSIX build the Windows programs are compared with")
set(ROLLFWD_WINE_RETURNS 300 CACHE STRING "Generated returns the end-to-end test converts under Wine")
add_test(NAME windows_end_to_end
         COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/wine/matches_posix.sh ${CMAKE_BINARY_DIR} ${ROLLFWD_POSIX_BUILD}
                 ${ROLLFWD_WINE_RETURNS})
set_tests_properties(windows_end_to_end PROPERTIES TIMEOUT 900 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# Begins a new return and waits to be interrupted (the host tests run it).
add_executable(interrupted_writer ${CMAKE_SOURCE_DIR}/tests/wine/interrupted_writer_main.cpp)
target_link_libraries(interrupted_writer PRIVATE rf_host)
add_dependencies(host_tests interrupted_writer)

# The programs ship alone: no DLL of the compiler's beside them.
find_program(ROLLFWD_MINGW_OBJDUMP NAMES ${ROLLFWD_MINGW_PREFIX}-objdump x86_64-w64-mingw32-objdump)
if(ROLLFWD_MINGW_OBJDUMP)
  add_test(NAME windows_programs_stand_alone
           COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/wine/stand_alone.sh ${ROLLFWD_MINGW_OBJDUMP}
                   $<TARGET_FILE:rollfwd> $<TARGET_FILE:retfile>)
endif()

# rollfwd.exe on a tmux pane under Wine: the console drawn, keys typed in
# the pane, Ctrl-C. A script, not a Windows program: no emulator for it.
add_test(NAME windows_console_tmux
         COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/console_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(windows_console_tmux PROPERTIES TIMEOUT 240 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The program as a tax office meets it on Windows: links at a return's name
# and at the outputs, a short name, runs replacing at once, a folder renamed
# from the server's side.
add_test(NAME windows_office_files
         COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/wine/office_files.sh ${CMAKE_BINARY_DIR} ${ROLLFWD_POSIX_BUILD})
set_tests_properties(windows_office_files PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The documents of the zip that scripts/build-windows packs (README.txt and
# the manual pages), as a Windows user reads them.
add_test(NAME windows_zip_documents
         COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/wine/zip_documents.sh
                 ${CMAKE_BINARY_DIR}/rollfwd-${PROJECT_VERSION}-windows-x64.zip)
set_tests_properties(windows_zip_documents PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
