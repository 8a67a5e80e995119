# Cross-builds the updater for 64-bit Windows with Debian's mingw-w64 (posix
# threads) against the prebuilt static SDK whose manifest (MANIFEST-static.md)
# sits beside its archive: one executable that imports only Windows' own DLLs.
#
# VANTRA_WINDOWS_SDK: an unpacked static SDK (holding prefix/).
# Left empty, the archive VANTRA_WINDOWS_SDK_ARCHIVE is unpacked into the
# build directory at configure time: the shared folder may be read-only.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(mingw_sysroot /usr/${mingw_triplet})

# try_compile projects read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTRA_WINDOWS_SDK)

if(NOT VANTRA_WINDOWS_SDK)
    set(VANTRA_WINDOWS_SDK_ARCHIVE
        "${CMAKE_CURRENT_LIST_DIR}/../../shared/windows-sdk/x86_64-w64-mingw32-sdk-static.tar.xz"
        CACHE FILEPATH "The SDK archive, unpacked when VANTRA_WINDOWS_SDK is empty")
    set(VANTRA_WINDOWS_SDK_SHA256
        "820542a9abe51ea28d9906b5fb580988177f94770c4ee979df93976b3378e24b"
        CACHE STRING "Expected SHA-256 of the SDK archive; empty accepts any")
    set(unpacked "${CMAKE_BINARY_DIR}/windows-sdk")
    set(stamp "${unpacked}/.unpacked")
    if(NOT EXISTS "${stamp}")
        get_filename_component(archive "${VANTRA_WINDOWS_SDK_ARCHIVE}" ABSOLUTE)
        if(NOT EXISTS "${archive}")
            message(FATAL_ERROR "The Windows SDK archive ${archive} is missing: put ../shared "
                                "beside the source tree, or set VANTRA_WINDOWS_SDK to an unpacked SDK.")
        endif()
        if(VANTRA_WINDOWS_SDK_SHA256)
            file(SHA256 "${archive}" actual)
            if(NOT actual STREQUAL VANTRA_WINDOWS_SDK_SHA256)
                message(FATAL_ERROR "${archive} has SHA-256 ${actual}, not the manifest's "
                                    "${VANTRA_WINDOWS_SDK_SHA256}")
            endif()
        endif()
        message(STATUS "Unpacking the Windows SDK into ${unpacked}")
        file(REMOVE_RECURSE "${unpacked}")
        file(MAKE_DIRECTORY "${unpacked}")
        file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${unpacked}")
        file(TOUCH "${stamp}")
    endif()
    set(VANTRA_WINDOWS_SDK "${unpacked}" CACHE PATH "The unpacked Windows SDK" FORCE)
endif()

foreach(part prefix/qt6 prefix/lib/libcurl.a)
    if(NOT EXISTS "${VANTRA_WINDOWS_SDK}/${part}")
        message(FATAL_ERROR "VANTRA_WINDOWS_SDK=${VANTRA_WINDOWS_SDK} holds no ${part}: the "
                            "build needs the static SDK. A build directory configured before "
                            "it came holds the shared one: remove that directory and configure again.")
    endif()
endforeach()

# The SDK first: mingw's sysroot holds a libz.dll.a (Debian's libz-mingw-w64) that must not win.
set(CMAKE_FIND_ROOT_PATH
    "${VANTRA_WINDOWS_SDK}/prefix"
    "${VANTRA_WINDOWS_SDK}/prefix/qt6"
    "${mingw_sysroot}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# FindOpenSSL then takes the static libraries and adds ws2_32 and crypt32.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Qt's cross build runs Debian's host tools of the same version (moc, rcc, uic).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The gcc runtime, libstdc++ and winpthread linked in too; every function and
# datum in a section of its own, so that the linker drops what nothing calls
# (the SDK's Qt is compiled that way).
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections")

# Debian's rcc compresses resources with zstd, which the SDK's Qt cannot read.
set(CMAKE_AUTORCC_OPTIONS --no-zstd)
