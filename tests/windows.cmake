# The unit tests of the Windows build: those that need no display, each
# program run whole under Wine (the toolchain's emulator) by make test-windows.
# GoogleTest is built here from Debian's sources (package googletest).
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(WINDOWS_UNIT_TESTS
  binding capture chunk dev_player fsys image_decoder log math obj shipped_data song sync synctool)
# Cases that need what only the Linux test machine has: ImageMagick's convert
# (images in other formats, reference pixels), a sparse 2 GiB file (Wine makes
# none), a modification time set to the microsecond (Wine rounds it). And two
# death tests that remove a file before the statement: a death test's child on
# Windows runs the whole test again and finds the file gone already.
set(LINUX_ONLY_image_decoder ImageDecoder.DamagedJpegsTgasAndBmps:ImageDecoder.LimitsCountSidesAndDecodedBytes)
set(LINUX_ONLY_shipped_data ShippedDataTest.TexturesDecodeWithAlphaUnderDistinctNamesToTheirPixels)
set(LINUX_ONLY_fsys FsysDeathTest.FilesTooLargeForTheSizeFieldAreRefusedWithoutWrapping:FsysDeathTest.LastWriteTimeOfAVanishedFileNamesThePathWithoutPrefix:FsysDeathTest.LastWriteTimeOfAFileReplacedByADirectoryIsFatal)
set(LINUX_ONLY_synctool SynctoolTest.RewritingReplacesOnlyWhatChanged)
foreach(name ${WINDOWS_UNIT_TESTS})
  add_executable(${name}_test unit/${name}_test.cpp unit/test_support.cpp)
  target_include_directories(${name}_test PRIVATE unit)
  target_link_libraries(${name}_test PRIVATE ruvon GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    RUVON_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RUVON_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KARVELIN_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
  set(filter)
  if(LINUX_ONLY_${name})
    set(filter --gtest_filter=-${LINUX_ONLY_${name}})
  endif()
  add_test(NAME windows.${name} COMMAND ${name}_test ${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # The prefix's DLLs and Tcl's script library, as Wine's Windows paths (drive
  # Z: is the root of the file system).
  set_tests_properties(windows.${name} PROPERTIES ENVIRONMENT
    "WINEPATH=Z:${KARVELIN_WINDEPS}/bin;TCL_LIBRARY=Z:${KARVELIN_WINDEPS}/lib/tcl8.6")
endforeach()
