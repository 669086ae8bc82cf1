# macOS: the program as a real application bundle,
#   <build>/KRAVO USB drivers.app/Contents/MacOS/KRAVO USB drivers
#   <build>/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers        (src/cli)
#   <build>/KRAVO USB drivers.app/Contents/Info.plist
#   <build>/KRAVO USB drivers.app/Contents/Resources/d2xx/  (payload/CMakeLists.txt)
# The real /usr/bin/osascript is the runner here, so the stand-in stays out of
# the bundle. Deploying Qt, signing and packaging are separate steps
# (scripts/macos-package.sh; CONTRIBUTING.md, "Building on a Mac"), each program signed
# with its own entitlements: packaging/macos/app.entitlements and
# packaging/macos/kravo-drivers.entitlements.
set(KRAVO_BUNDLE_IDENTIFIER "com.kravo.usb-drivers" CACHE STRING "CFBundleIdentifier of the app")

add_executable(kravo-usb-drivers MACOSX_BUNDLE app_main.cc)
target_link_libraries(kravo-usb-drivers PRIVATE kravo_ui)
add_dependencies(kravo-usb-drivers payload kravo-drivers)
set_target_properties(kravo-usb-drivers PROPERTIES
  OUTPUT_NAME "${KRAVO_APP_NAME}"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
  MACOSX_BUNDLE_INFO_PLIST "${CMAKE_CURRENT_SOURCE_DIR}/macos/Info.plist.in"
  MACOSX_BUNDLE_BUNDLE_NAME "${KRAVO_APP_NAME}"
  MACOSX_BUNDLE_EXECUTABLE_NAME "${KRAVO_APP_NAME}"
  MACOSX_BUNDLE_GUI_IDENTIFIER "${KRAVO_BUNDLE_IDENTIFIER}"
  MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
  MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
)
