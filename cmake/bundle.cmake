# The application bundle: a folder laid out as the macOS bundle, so that the programs find each other and
# their resources by the same relative paths.
#
#   Qel Vesk.app/Contents/MacOS/qel-vesk-desktop          the desktop app
#   Qel Vesk.app/Contents/MacOS/quenzo-animar             the animation tool
#   Qel Vesk.app/Contents/Resources/                      the desktop app's and the tool's resources
#   Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/VeskNotch
#   Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/Resources/
#
# The build writes it under the build folder; `cmake --install` copies it whole under the prefix, with the
# desktop entry and icon beside it (desktop/src/CMakeLists.txt).
set(QV_DESKTOP_BUNDLE "${CMAKE_BINARY_DIR}/Qel Vesk.app")
set(QV_NOTCH_BUNDLE "${QV_DESKTOP_BUNDLE}/Contents/Library/Helpers/Qel Vesk Notch.app")

# Puts a program target in a bundle: <bundle>/Contents/MacOS/<program>.
function(qv_bundle_program target bundle)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS")
endfunction()

# Copies a resource folder or file into <bundle>/Contents/Resources/ each time `target` is built, so the
# program finds it next to itself: qv_bundle_resource(target bundle path/to/camadas).
function(qv_bundle_resource target bundle source)
  get_filename_component(name "${source}" NAME)
  if(IS_DIRECTORY "${source}")
    set(copy copy_directory)
  else()
    set(copy copy)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
                     COMMAND ${CMAKE_COMMAND} -E ${copy} "${source}" "${bundle}/Contents/Resources/${name}"
                     VERBATIM)
endfunction()
