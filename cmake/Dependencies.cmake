# Every external library the program uses, found once, and named once as an
# external that modules declare (kestrune_module's USES, src/CMakeLists.txt).
# Packages come from scripts/install-deps.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 REQUIRED CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Vulkan REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0 gobject-2.0 gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1 libsoup-3.0)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(FONTS REQUIRED IMPORTED_TARGET GLOBAL fontconfig freetype2)
pkg_check_modules(SRTP REQUIRED IMPORTED_TARGET GLOBAL libsrtp2)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
pkg_check_modules(VOICE_PROCESSING REQUIRED IMPORTED_TARGET GLOBAL webrtc-audio-processing)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)
pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
pkg_check_modules(QUIC REQUIRED IMPORTED_TARGET GLOBAL libngtcp2 libngtcp2_crypto_gnutls gnutls)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET GLOBAL libpipewire-0.3 libspa-0.2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET GLOBAL gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET GLOBAL glfw3 x11)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET GLOBAL epoxy)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)

# FFmpeg decodes custom sounds: compiled against, but loaded on the first
# decode (media/sound_file.cpp), not linked.
add_library(kestrune_ffmpeg_headers INTERFACE)
if(FFMPEG_INCLUDE_DIRS)
  target_include_directories(kestrune_ffmpeg_headers SYSTEM INTERFACE ${FFMPEG_INCLUDE_DIRS})
endif()
target_link_libraries(kestrune_ffmpeg_headers INTERFACE ${CMAKE_DL_LIBS})

# Dear ImGui with its Vulkan back-end. Its pkg-config file needs stb's; without
# that, the archive and its headers are taken directly.
pkg_check_modules(IMGUI QUIET IMPORTED_TARGET GLOBAL imgui)
add_library(kestrune_imgui INTERFACE)
if(IMGUI_FOUND)
  target_link_libraries(kestrune_imgui INTERFACE PkgConfig::IMGUI)
else()
  find_library(IMGUI_LIBRARY NAMES libimgui.a imgui REQUIRED)
  find_library(STB_LIBRARY NAMES stb REQUIRED)
  target_include_directories(kestrune_imgui SYSTEM INTERFACE /usr/include/imgui)
  target_link_libraries(kestrune_imgui INTERFACE "${IMGUI_LIBRARY}" "${STB_LIBRARY}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/ModuleIncludes.cmake")

# kestrune_external(NAME TARGETS target... HEADERS prefix... [CORE_PRIVATE])
# Names an external library for the modules' USES lists: the targets a module
# that uses it links, and the include paths that are its headers ("gtk/" is
# every header under gtk/, "sodium.h" that one header). CORE_PRIVATE keeps its
# headers from the tests, which only need it linked.
set_property(GLOBAL PROPERTY KESTRUNE_EXTERNALS "")
function(kestrune_external name)
  cmake_parse_arguments(ARG "CORE_PRIVATE" "" "TARGETS;HEADERS" ${ARGN})
  foreach(target IN LISTS ARG_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "external ${name}: no target ${target}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KESTRUNE_EXTERNALS ${name})
  set_property(GLOBAL PROPERTY KESTRUNE_EXTERNAL_TARGETS_${name} ${ARG_TARGETS})
  set_property(GLOBAL PROPERTY KESTRUNE_EXTERNAL_CORE_PRIVATE_${name} ${ARG_CORE_PRIVATE})
  kestrune_claim_headers(${name} ${ARG_HEADERS})
endfunction()

kestrune_external(fmt TARGETS fmt::fmt HEADERS fmt/)
kestrune_external(spdlog TARGETS spdlog::spdlog HEADERS spdlog/)
kestrune_external(json TARGETS nlohmann_json::nlohmann_json HEADERS nlohmann/)
kestrune_external(icu TARGETS ICU::uc ICU::i18n HEADERS unicode/)
kestrune_external(sodium TARGETS PkgConfig::SODIUM HEADERS sodium.h sodium/)
kestrune_external(openssl TARGETS OpenSSL::SSL OpenSSL::Crypto HEADERS openssl/)
kestrune_external(boost TARGETS Boost::headers HEADERS boost/)
kestrune_external(curl TARGETS CURL::libcurl HEADERS curl/)
kestrune_external(glib TARGETS PkgConfig::GLIB HEADERS glib.h glib/ glib-unix.h glib-object.h gobject/ gio/ gmodule.h)
kestrune_external(gtk TARGETS PkgConfig::GTK HEADERS gtk/ gdk/ gdk-pixbuf/ cairo.h cairo/ pango/ atk/ harfbuzz/)
kestrune_external(webkit TARGETS PkgConfig::WEBKIT HEADERS webkit2/ libsoup/ jsc/ JavaScriptCore/)
# The web views' drawing mode asks the GL for its renderer through libepoxy.
kestrune_external(epoxy TARGETS PkgConfig::EPOXY HEADERS epoxy/ CORE_PRIVATE)
# The X server's idle time for auto-away (the screen-saver extension).
kestrune_external(xcb TARGETS PkgConfig::XCB HEADERS xcb/)
kestrune_external(fonts TARGETS PkgConfig::FONTS HEADERS fontconfig/ ft2build.h freetype/)
# QR codes of the sign-in links (components/signin/).
kestrune_external(qrencode TARGETS PkgConfig::QRENCODE HEADERS qrencode.h)
# The real-time transport's SRTP (rtc/).
kestrune_external(srtp TARGETS PkgConfig::SRTP HEADERS srtp2/)
# The audio engine (media/): ALSA devices, Opus, voice processing, model archives
# and FFmpeg's headers for custom sounds.
kestrune_external(alsa TARGETS PkgConfig::ALSA HEADERS alsa/)
kestrune_external(opus TARGETS PkgConfig::OPUS HEADERS opus.h opus/)
kestrune_external(voice_processing TARGETS PkgConfig::VOICE_PROCESSING HEADERS webrtc/)
kestrune_external(archive TARGETS PkgConfig::ARCHIVE HEADERS archive.h archive_entry.h)
kestrune_external(ffmpeg TARGETS kestrune_ffmpeg_headers HEADERS libavformat/ libavcodec/ libavutil/ libswresample/)
# The direct path of file transfers (transfer/quic/): QUIC over ngtcp2 with GnuTLS.
kestrune_external(quic TARGETS PkgConfig::QUIC HEADERS ngtcp2/ gnutls/)
# Screen and application capture (screenshare/): PipeWire streams, their SPA
# parameters built in C, thumbnails as PNG; the optional NVIDIA paths are
# GStreamer pipelines, stream snapshots JPEG; KWin capture is a Wayland client.
kestrune_external(pipewire TARGETS PkgConfig::PIPEWIRE HEADERS pipewire/ spa/)
kestrune_external(png TARGETS PkgConfig::PNG HEADERS png.h)
kestrune_external(gstreamer TARGETS PkgConfig::GSTREAMER HEADERS gst/ CORE_PRIVATE)
kestrune_external(turbojpeg TARGETS PkgConfig::TURBOJPEG HEADERS turbojpeg.h CORE_PRIVATE)
kestrune_external(wayland TARGETS PkgConfig::WAYLAND_CLIENT HEADERS wayland-client.h wayland-client-core.h)
# The share's GPU stages and the native video windows (video/): Vulkan, GLFW's
# X11 event loop, Xlib, and the control bar drawn with Dear ImGui.
kestrune_external(vulkan TARGETS Vulkan::Vulkan HEADERS vulkan/ vk_video/)
kestrune_external(glfw TARGETS PkgConfig::GLFW HEADERS GLFW/ X11/)
kestrune_external(imgui TARGETS kestrune_imgui HEADERS imgui.h imgui_internal.h backends/ CORE_PRIVATE)
