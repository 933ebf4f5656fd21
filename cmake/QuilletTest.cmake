# quillet_add_test(<name> SOURCES <files...> LIBS <targets...> [QT | QTCORE | X11] [TIMEOUT <s>] [LABELS ...])
#
# Builds one GoogleTest executable per unit and registers it with ctest. QT gives
# the test a QApplication (offscreen) through tests/support/qt_main.cpp instead of
# gtest_main; QTCORE gives it a plain QCoreApplication (tests/support/qt_core_main.cpp)
# for code that must run without widgets. X11 starts a private X server with a window
# manager (Xvfb, openbox) and gives the test a QApplication on it (tests/support/x11_main.cpp);
# its tests skip, saying why, where those programs are missing. Every test gets the offscreen Qt platform,
# SDL's dummy driver, and D-Bus addresses that lead nowhere, so that no test reaches the
# user's session or system bus (tests of bus traffic start a private daemon).
find_package(GTest REQUIRED)
include(GoogleTest)

# Seconds a test program may run before ctest ends it (TIMEOUT gives one more where it needs it).
set(QUILLET_TEST_TIMEOUT 600)

function(quillet_add_test name)
  cmake_parse_arguments(T "QT;QTCORE;X11" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  # The limit only ends a test that hangs: a machine whose every core is busy runs a test many
  # times slower than an idle one, and a test's own waits fail it long before this.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${QUILLET_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillet_test_support GTest::gtest GTest::gmock)
  if(T_QT)
    target_link_libraries(${name} PRIVATE quillet_test_qt_main Qt6::Widgets)
  elseif(T_X11)
    target_link_libraries(${name} PRIVATE quillet_test_x11_main Qt6::Widgets)
  elseif(T_QTCORE)
    target_link_libraries(${name} PRIVATE quillet_test_qt_core_main Qt6::Core)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillet-test-bus;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quillet-test-bus;QUILLET_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUILLET_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_X11)
    # Reported as skipped, not passed, where the X server or the window manager is missing.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "needs an X server with a window manager")
    if(QUILLET_SANITIZE)
      # The keyboard library of Qt's X11 plugin copies counted, unterminated names with
      # strndup, which strict string checks take for reads past the end.
      set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
        "ASAN_OPTIONS=string_append::strict_string_checks=0")
    endif()
  endif()
endfunction()

# quillet_test_owns_crash_signals(<name>)
#
# For tests that crash a child on purpose to test the program's own crash handler: in
# the sanitizer build, the sanitizers leave the fault signals and the signal stacks to
# the program (their own handlers would catch the crash first and exit instead).
function(quillet_test_owns_crash_signals name)
  if(QUILLET_SANITIZE)
    set(own "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0:use_sigaltstack=0")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::${own};UBSAN_OPTIONS=string_append::${own}")
  endif()
endfunction()
