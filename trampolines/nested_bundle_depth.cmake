# A trampoline reaches the main bundle's MacOS directory by climbing from its
# own directory, nested_bundle/Contents/MacOS below the main bundle's
# Contents, so its relative directory must climb exactly that many levels.
# Checked when the build is configured, so the table cannot drift from the
# bundle layout.
function(check_nested_bundle_depth name relative_dir nested_bundle)
    string(REPLACE "/" ";" steps "${nested_bundle}")
    foreach(step IN LISTS steps)
        if(step STREQUAL "" OR step STREQUAL "." OR step STREQUAL "..")
            message(FATAL_ERROR "trampoline ${name}: nested bundle location '${nested_bundle}' "
                                "must name plain directories, one a step")
        endif()
    endforeach()

    list(LENGTH steps levels)
    math(EXPR levels "${levels} + 2")  # its Contents/MacOS
    string(REPEAT "../" ${levels} climb)
    if(NOT relative_dir STREQUAL "${climb}MacOS")
        message(FATAL_ERROR "trampoline ${name}: relative directory '${relative_dir}' must be "
                            "'${climb}MacOS', climbing ${levels} levels from "
                            "'${nested_bundle}/Contents/MacOS' to the main bundle's Contents")
    endif()
endfunction()
