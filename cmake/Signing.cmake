# Code signing of the bundle's executables on macOS.
#
# Given a signing identity at configure time (-DQUIREON_SIGNING_IDENTITY=...,
# "-" for an ad-hoc signature), every executable, and the stand-in launcher
# library they load, is signed for the hardened runtime with
# entitlements.plist. The application runtime that quireon-launcher hosts
# runs inside these processes, so its needs are the processes' needs: code
# generated at run time, executable memory that no signature covers, and
# the loader's environment variables.
#
# Signing happens in the build tree, right after the files are built.
# `cmake --install` copies the signed files as they are: install names are
# final already and no run path is set, so nothing is rewritten on the way
# and the copies keep valid signatures. Stripping them (--strip) would not.
# A nested bundle keeps part of its signature in its _CodeSignature
# directory, which has to be installed with it.

set(QUIREON_ENTITLEMENTS ${CMAKE_CURRENT_LIST_DIR}/entitlements.plist)

if(APPLE)
    set(QUIREON_SIGNING_IDENTITY "" CACHE STRING
        "codesign identity for the bundle's executables; empty signs nothing")
    if(QUIREON_SIGNING_IDENTITY STREQUAL "")
        message(STATUS "No QUIREON_SIGNING_IDENTITY given: nothing is signed")
    else()
        find_program(QUIREON_CODESIGN codesign REQUIRED)
        set(_quireon_codesign ${QUIREON_CODESIGN} --force
            --sign ${QUIREON_SIGNING_IDENTITY}
            --options runtime
            --entitlements ${QUIREON_ENTITLEMENTS})
        # The nested bundles are signed together once all of them are known.
        cmake_language(DEFER CALL _quireon_sign_nested_bundles)
    endif()
endif()

# Signs the file of an executable or library target on its own, under its
# file name as identifier: a plain Mach-O file carries no information
# property list and no resources, so the signature binds neither.
function(quireon_sign_file target)
    if(NOT _quireon_codesign)
        return()
    endif()
    # Relinking is what signs the file again, so new entitlements relink it.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUIREON_ENTITLEMENTS})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${_quireon_codesign}
            --identifier $<TARGET_FILE_BASE_NAME:${target}>
            $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

# Signs bundle_dir, the nested bundle whose main executable is target, under
# identifier. Signing the bundle rather than the file makes the signature
# cover the bundle's Info.plist and resources too.
function(quireon_sign_nested_bundle target bundle_dir identifier)
    if(NOT _quireon_codesign)
        return()
    endif()
    cmake_path(ABSOLUTE_PATH bundle_dir BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
    set_property(GLOBAL APPEND PROPERTY QUIREON_NESTED_BUNDLES ${bundle_dir})
    set_property(GLOBAL PROPERTY "QUIREON_NESTED_BUNDLE_TARGET ${bundle_dir}" ${target})
    set_property(GLOBAL PROPERTY "QUIREON_NESTED_BUNDLE_IDENTIFIER ${bundle_dir}" ${identifier})
endfunction()

# A bundle's seal covers the bundles inside it, so those must be signed
# first, and signing one anew breaks the seals of the bundles around it.
# So all of them are signed in one step, innermost first, and again whenever
# an executable or an Info.plist of theirs changes. A nested bundle's
# directory begins with that of the bundle holding it, so it sorts after
# that one, and a descending sort puts it before.
function(_quireon_sign_nested_bundles)
    get_property(bundles GLOBAL PROPERTY QUIREON_NESTED_BUNDLES)
    if(NOT bundles)
        return()
    endif()
    list(SORT bundles ORDER DESCENDING)
    set(inputs "")
    set(steps "")
    foreach(bundle IN LISTS bundles)
        get_property(target GLOBAL PROPERTY "QUIREON_NESTED_BUNDLE_TARGET ${bundle}")
        get_property(identifier GLOBAL PROPERTY "QUIREON_NESTED_BUNDLE_IDENTIFIER ${bundle}")
        list(APPEND inputs ${target} ${bundle}/Contents/Info.plist)
        list(APPEND steps COMMAND ${_quireon_codesign} --identifier ${identifier} ${bundle})
    endforeach()

    set(stamp ${CMAKE_BINARY_DIR}/nested-bundles.signed)
    add_custom_command(OUTPUT ${stamp}
        ${steps}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${inputs} ${QUIREON_ENTITLEMENTS}
        COMMENT "Signing the nested bundles"
        VERBATIM)
    add_custom_target(quireon_sign_nested_bundles ALL DEPENDS ${stamp})
endfunction()
