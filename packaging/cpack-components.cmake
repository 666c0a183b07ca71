# SPDX-License-Identifier: MIT
# Read by cpack for each package kind: the program's files (the install
# rules that name no component), and those that only this kind of package
# holds.
if(CPACK_GENERATOR STREQUAL "DEB")
	set(CPACK_INSTALL_CMAKE_PROJECTS
		"${CPACK_AFFINITY_BUILD_DIR};affinity;Unspecified;/" "${CPACK_AFFINITY_BUILD_DIR};affinity;debian;/")
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(CPACK_INSTALL_CMAKE_PROJECTS
		"${CPACK_AFFINITY_BUILD_DIR};affinity;Unspecified;/" "${CPACK_AFFINITY_BUILD_DIR};affinity;rpm;/")
endif()
