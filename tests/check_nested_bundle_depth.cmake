# Runs the trampoline table's configure-time depth check on one row:
#   cmake -DRELATIVE_DIR=... -DNESTED_BUNDLE=... -P check_nested_bundle_depth.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../trampolines/nested_bundle_depth.cmake)
check_nested_bundle_depth(row "${RELATIVE_DIR}" "${NESTED_BUNDLE}")
message("row accepted")
