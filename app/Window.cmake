# The window `Ondrix` and what it is made of. Qt stays in these targets.
set(CMAKE_AUTOMOC ON)

# The play button's pictures, drawn by a small program of ours at build time and laid
# out in ondrix/ beside the executables (and under the install prefix).
add_executable(ondrix-bitmaps ButtonBitmaps.cpp)
set_target_properties(ondrix-bitmaps PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(ONDRIX_PICTURE_DIR ${ONDRIX_BIN_DIR}/ondrix)
add_custom_command(OUTPUT ${ONDRIX_PICTURE_DIR}/play.bmp ${ONDRIX_PICTURE_DIR}/pause.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ONDRIX_PICTURE_DIR}
  COMMAND ondrix-bitmaps ${ONDRIX_PICTURE_DIR}
  DEPENDS ondrix-bitmaps VERBATIM)
add_custom_target(ondrix_pictures ALL DEPENDS ${ONDRIX_PICTURE_DIR}/play.bmp ${ONDRIX_PICTURE_DIR}/pause.bmp)
install(FILES ${ONDRIX_PICTURE_DIR}/play.bmp ${ONDRIX_PICTURE_DIR}/pause.bmp DESTINATION ${ONDRIX_INSTALL_DIR}/ondrix)

# Controls and windows that need nothing but Qt and the platform layer.
add_library(ondrix_window_parts STATIC
  PositionBar.h PositionBar.cpp
  Dialogs.h Dialogs.cpp
  Previewer.h PreviewWindow.h Previewer.cpp)
target_link_libraries(ondrix_window_parts PUBLIC ondrix_platform_qt ondrix_convert Qt6::Widgets)

# The play list and the marks without their controls: no Qt, no display.
add_library(ondrix_window_model STATIC PlayList.h PlayList.cpp Marks.h Marks.cpp)
ondrix_source_root_includes(ondrix_window_model)
target_link_libraries(ondrix_window_model PUBLIC ondrix_platform ondrix_span)

# The main window, over the player and the conversion component.
add_library(ondrix_window STATIC
  PreviewHost.h PreviewHost.cpp
  SaveComponent.h SaveComponent.cpp
  UnitMain.h UnitMain_Shared.h UnitMain.cpp UnitMain_Form.cpp UnitMain_PlayList.cpp
  UnitMain_Transport.cpp UnitMain_Marks.cpp UnitMain_Save.cpp)
target_link_libraries(ondrix_window PUBLIC ondrix_window_model ondrix_window_parts ondrix_app_common ondrix_player)
add_executable(Ondrix Ondrix.cpp)
target_link_libraries(Ondrix PRIVATE ondrix_window ondrix_startup)
add_dependencies(Ondrix libav_folder ondrix_pictures)
install(TARGETS Ondrix RUNTIME DESTINATION ${ONDRIX_INSTALL_DIR})
