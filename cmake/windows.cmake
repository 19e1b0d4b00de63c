# The Windows program's resources, its console companion and the zip a
# Windows user unpacks.  Included from the top CMakeLists.txt after the
# table data's commands.

# The copyright line the About dialog shows, for the version information too.
file(STRINGS ${CMAKE_SOURCE_DIR}/app/author.h copyright_line REGEX "kCopyright = \"")
string(REGEX REPLACE ".*kCopyright = \"([^\"]*)\".*" "\\1" NOMVEX_COPYRIGHT "${copyright_line}")
if(NOT NOMVEX_COPYRIGHT)
  message(FATAL_ERROR "no copyright line in app/author.h for the version information")
endif()
set(NOMVEX_COMPANY "The Nomvex developers")

# The icon, rendered from the same picture the Linux desktop uses, in the
# sizes Windows asks for at 100 % to 200 % and for Explorer's large view.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)  # librsvg2-bin
find_program(ICOTOOL icotool REQUIRED)            # icoutils
set(NOMVEX_ICO ${CMAKE_BINARY_DIR}/icon/nomvex.ico)
set(icon_pngs)
set(icon_commands)
foreach(size 16 20 24 32 40 48 64 256)
  set(png ${CMAKE_BINARY_DIR}/icon/nomvex-${size}.png)
  list(APPEND icon_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
       ${CMAKE_SOURCE_DIR}/data/nomvex.svg)
  if(size EQUAL 256)
    list(APPEND icon_pngs -r ${png})  # stored as PNG, as Windows keeps its large icons
  else()
    list(APPEND icon_pngs ${png})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${NOMVEX_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icon
  ${icon_commands}
  COMMAND ${ICOTOOL} -c -o ${NOMVEX_ICO} ${icon_pngs}
  DEPENDS ${CMAKE_SOURCE_DIR}/data/nomvex.svg
  COMMENT "Rendering nomvex.ico")

# One resource script for each program: the manifest, the icon and the
# version information with the program's own description.
set(NOMVEX_RC_DIR ${CMAKE_SOURCE_DIR}/app/win32)
function(nomvex_resources target description original)
  set(NOMVEX_FILE_DESCRIPTION "${description}")
  set(NOMVEX_ORIGINAL_FILENAME "${original}")
  set(NOMVEX_INTERNAL_NAME "${target}")
  set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/app/win32/nomvex.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
    "${NOMVEX_ICO};${CMAKE_SOURCE_DIR}/app/win32/nomvex.manifest")
endfunction()
nomvex_resources(nomvex "Nomvex: operator and region of Japanese mobile numbers" nomvex.exe)

# nomvex.com beside nomvex.exe: cmd finds .COM before .EXE, so a typed
# `nomvex` runs in the console and cmd waits for its status; a double-click
# on nomvex.exe still opens only the window.
add_executable(nomvex_console app/win32/console_companion.cpp)
set_target_properties(nomvex_console PROPERTIES OUTPUT_NAME nomvex SUFFIX .com)
target_link_options(nomvex_console PRIVATE -municode)
nomvex_resources(nomvex_console "Nomvex on the command line (starts nomvex.exe and waits)" nomvex.com)
add_dependencies(nomvex nomvex_console)

# What a Windows user unpacks, side by side: the two programs, the tables, an
# example sstp.ini, and the README and licences as text files Notepad opens
# (CR LF line ends).
set(zip_texts)
foreach(pair "docs/windows/README.txt;README.txt" "LICENSE;LICENSE.txt" "data/NOTICE;NOTICE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  set(out ${CMAKE_BINARY_DIR}/zip-texts/${to})
  configure_file(${CMAKE_SOURCE_DIR}/${from} ${out} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND zip_texts ${out})
endforeach()
set(NOMVEX_ZIP ${CMAKE_BINARY_DIR}/nomvex-${PROJECT_VERSION}-win64.zip)
set(NOMVEX_ZIP_FILES nomvex.exe nomvex.com Nomvex.dat NomvexKinds.dat sstp.ini README.txt LICENSE.txt
    NOTICE.txt)
add_custom_command(
  OUTPUT ${NOMVEX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf zip-stage
  COMMAND ${CMAKE_COMMAND} -E make_directory zip-stage
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nomvex> $<TARGET_FILE:nomvex_console>
          Nomvex.dat NomvexKinds.dat sstp.ini ${zip_texts} zip-stage/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${NOMVEX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir zip-stage
          ${CMAKE_COMMAND} -E tar cf ${NOMVEX_ZIP} --format=zip ${NOMVEX_ZIP_FILES}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS nomvex nomvex_console ${CMAKE_BINARY_DIR}/Nomvex.dat ${CMAKE_BINARY_DIR}/NomvexKinds.dat
          ${CMAKE_BINARY_DIR}/sstp.ini
          ${zip_texts}
  COMMENT "Packing ${NOMVEX_ZIP}")
add_custom_target(zip DEPENDS ${NOMVEX_ZIP})
