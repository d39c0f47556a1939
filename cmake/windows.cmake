# What the Windows cross build takes from the build machine.
#
# Boost is header-only for the program (lexical_cast). Its Debian headers live in /usr/include,
# and -I/usr/include would put the build machine's C library before MinGW's, so the compiler sees
# a folder holding nothing but a link to boost/.
set(DOLM_BOOST_INCLUDE_DIR /usr/include CACHE PATH "Folder whose boost/ subfolder holds the Boost headers")
set(dolm_boost_only ${CMAKE_BINARY_DIR}/boost-only)
file(MAKE_DIRECTORY ${dolm_boost_only})
file(CREATE_LINK ${DOLM_BOOST_INCLUDE_DIR}/boost ${dolm_boost_only}/boost SYMBOLIC)
add_library(dolm_boost_headers INTERFACE)
target_include_directories(dolm_boost_headers SYSTEM INTERFACE ${dolm_boost_only})
add_library(Boost::headers ALIAS dolm_boost_headers)

# GoogleTest built from its sources (Debian's libgtest-dev installs them in /usr/src/googletest).
if(DOLM_BUILD_TESTS)
  set(DOLM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${DOLM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own CMake files name the targets GTest::gtest and GTest::gtest_main, as the installed
  # package does.
endif()
