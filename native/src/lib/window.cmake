# The window-state file, the window and tray handlers and the setup hook: tarvel_app_window.
# Included from src/lib/CMakeLists.txt, and from the window tests.
include_guard(GLOBAL)

add_library(tarvel_app_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp)
target_include_directories(tarvel_app_window PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tarvel_app_window PUBLIC tarvel_common tarvel_platform tarvel_download_manager
  tarvel_shell)
