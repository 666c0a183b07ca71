# SPDX-License-Identifier: MIT
# The ARM64 cross build by the name it first had: cmake/cross.cmake with
# -DAFFINITY_ARCH=arm64.
set(AFFINITY_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
