# What a desktop installation adds to the programs, and the Debian package (cpack -G DEB).

# Commands on PATH: links into the programs' own folder, so the loader still finds LibAV/
# beside the executable it resolves.
file(RELATIVE_PATH _ondrix_bin_to_app "/prefix/bin" "/prefix/${ONDRIX_INSTALL_DIR}")
foreach(_pair "ondrix:Ondrix" "ondrix-cli:ondrix-cli")
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _link)
  list(GET _pair 1 _target)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink ${_ondrix_bin_to_app}/${_target}
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${_link}\")")
endforeach()

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${_pkg}/ondrix.desktop DESTINATION share/applications)
install(FILES ${_pkg}/ondrix.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${_pkg}/ondrix-cli.bash-completion DESTINATION share/bash-completion/completions
        RENAME ondrix-cli)
# What Debian expects of every package's documentation folder. The changelog's date follows
# SOURCE_DATE_EPOCH when it is set, so that a rebuild of the same tree gives the same file.
install(FILES ${_pkg}/copyright DESTINATION share/doc/ondrix)
string(TIMESTAMP ONDRIX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_pkg}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)

# Bitmap icons and manual pages are made at build time from one source each: the SVG,
# and the programs' own --help and --version.
find_program(ONDRIX_RSVG rsvg-convert)
find_program(ONDRIX_HELP2MAN help2man)
set(_made)
if(ONDRIX_RSVG)
  foreach(_size 16 22 24 32 48 64 128 256)
    set(_png ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}/ondrix.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}
      COMMAND ${ONDRIX_RSVG} -w ${_size} -h ${_size} -o ${_png} ${_pkg}/ondrix.svg
      DEPENDS ${_pkg}/ondrix.svg VERBATIM)
    list(APPEND _made ${_png})
    install(FILES ${_png} DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found: no bitmap icons")
endif()
# A sanitizer build's programs are not what gets installed; leave the pages to normal builds.
if(ONDRIX_HELP2MAN AND NOT ONDRIX_SANITIZE)
  set(_man ${CMAKE_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${_man}/ondrix.1.gz ${_man}/ondrix-cli.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_man}
    COMMAND ${ONDRIX_HELP2MAN} --no-info --section=1 --source=Ondrix
            "--name=cut a span out of a video or audio file" --include=${_pkg}/ondrix.h2m
            --output=${_man}/ondrix.1 $<TARGET_FILE:Ondrix>
    COMMAND ${ONDRIX_HELP2MAN} --no-info --section=1 --source=Ondrix
            "--name=probe, convert, trim and play media files from a terminal"
            --include=${_pkg}/ondrix-cli.h2m --output=${_man}/ondrix-cli.1 $<TARGET_FILE:ondrix-cli>
    # Debian keeps manual pages compressed; -n leaves no time stamp, so rebuilds match.
    COMMAND gzip -9nf ${_man}/ondrix.1 ${_man}/ondrix-cli.1
    DEPENDS Ondrix ondrix-cli ${_pkg}/ondrix.h2m ${_pkg}/ondrix-cli.h2m VERBATIM)
  list(APPEND _made ${_man}/ondrix.1.gz ${_man}/ondrix-cli.1.gz)
  install(FILES ${_man}/ondrix.1.gz ${_man}/ondrix-cli.1.gz DESTINATION share/man/man1)
else()
  message(STATUS "help2man not found: no manual pages")
endif()
set(_changelog ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/doc/changelog.Debian > ${_changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.Debian)
list(APPEND _made ${_changelog})
install(FILES ${_changelog} DESTINATION share/doc/ondrix)
if(_made)
  add_custom_target(desktop_files ALL DEPENDS ${_made})
endif()

# The package. The programs load FFmpeg and SDL at run time, so dpkg-shlibdeps sees only
# Qt and the C++ runtime; the loaded libraries' packages are found from the very files
# LibAV/ links to.
set(_ondrix_runtime_depends)
find_program(ONDRIX_DPKG_QUERY dpkg-query)
if(ONDRIX_DPKG_QUERY)
  foreach(_file IN LISTS _ondrix_libav_files)
    get_filename_component(_real "${_file}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${_real}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      # usrmerge: the file may be registered under its /lib path.
      string(REGEX REPLACE "^/usr" "" _alt "${_real}")
      execute_process(COMMAND dpkg-query -S "${_alt}" OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
    endif()
    if(_rc EQUAL 0)
      string(REGEX REPLACE ":.*" "" _owner "${_owner}")
      execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${_owner}" OUTPUT_VARIABLE _version)
      # The library's package name carries its ABI; the release series is enough
      # (epoch, major and minor), so any point release of this Debian will do.
      string(REGEX MATCH "^([0-9]+:)?[0-9]+\\.[0-9]+" _version "${_version}")
      list(APPEND _ondrix_runtime_depends "${_owner} (>= ${_version})")
    else()
      message(WARNING "no package owns ${_real}; the package will not depend on it")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _ondrix_runtime_depends)
endif()
string(REPLACE ";" ", " _ondrix_runtime_depends "${_ondrix_runtime_depends}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ondrix developers <ondrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut spans out of video and audio files")
set(CPACK_PACKAGE_DESCRIPTION "Ondrix trims media files: build a play list, preview each file, mark a\nstart and an end at the picture on show, and save the span or the whole file\nas MP4 or MP3. ondrix-cli does the same from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_ondrix_runtime_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
