# SPDX-License-Identifier: MIT
# The manual page, the .deb and .rpm packages (CPack) and the source
# release (the dist target).  Everything here takes the version from
# project() alone.

set(AFFINITY_SUMMARY "Show the CPU a process runs on and the CPUs it may run on")
set(AFFINITY_DESCRIPTION "affinity prints the CPU it is running on, then its own CPU affinity mask for
CPUs 0 to 47 as two rows of digits, to check the placement that taskset,
numactl, MPI launchers, batch schedulers and containers give a process.")
set(AFFINITY_MAINTAINER "The affinity developers <affinity@example.org>"
	CACHE STRING "Maintainer named in the packages and their changelogs")

# Directories the packages hold are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# gzip -n leaves out the name and time, so the bytes depend on the text alone.
function(affinity_gzip target file)
	add_custom_command(OUTPUT ${file}.gz
		COMMAND gzip -9nkf ${file}
		DEPENDS ${file} VERBATIM)
	add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

set(doc ${PROJECT_BINARY_DIR}/doc)
foreach(page IN ITEMS affinity affinity-job)
	configure_file(doc/${page}.1.in ${doc}/${page}.1 @ONLY)
	affinity_gzip(${page}_manual_page ${doc}/${page}.1)
	install(FILES ${doc}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES doc/launchers.md doc/job.svg DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A modulefile for the prefix `cmake --install` installs into, for sites
# that install versions side by side; the packages install under /usr,
# where no module is needed, and leave it out.
option(AFFINITY_MODULEFILE "Install a modulefile for the prefix: share/modulefiles/affinity/VERSION" ON)
if(AFFINITY_MODULEFILE)
	install(CODE "
		set(AFFINITY_VERSION \"${PROJECT_VERSION}\")
		set(AFFINITY_SUMMARY \"${AFFINITY_SUMMARY}\")
		set(AFFINITY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
		set(AFFINITY_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
		set(AFFINITY_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
		include(\"${PROJECT_SOURCE_DIR}/packaging/modulefile.cmake\")"
		COMPONENT modulefile)
endif()

# Files only one kind of package holds, installed by that package alone.
set(pkg ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/changelog.in ${pkg}/changelog @ONLY)
affinity_gzip(debian_changelog ${pkg}/changelog)
install(FILES packaging/copyright ${pkg}/changelog.gz
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/affinity COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides RENAME affinity
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES LICENSE
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/affinity COMPONENT rpm EXCLUDE_FROM_ALL)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-components.cmake)
set(CPACK_AFFINITY_BUILD_DIR ${PROJECT_BINARY_DIR})

set(CPACK_PACKAGE_CONTACT "${AFFINITY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${AFFINITY_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${AFFINITY_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# The packages are for the machine the program is built for, which a cross
# build makes another than this one; their names come from the table.
include(cmake/Architectures.cmake)
affinity_architecture(machine "${CMAKE_SYSTEM_PROCESSOR}" package)
if(package_debian)
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${package_debian})
	set(CPACK_RPM_PACKAGE_ARCHITECTURE ${package_rpm})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

file(READ packaging/rpm-changelog.in rpm_changelog)
string(CONFIGURE "${rpm_changelog}" AFFINITY_RPM_CHANGELOG @ONLY)
file(WRITE ${pkg}/rpm-changelog "${AFFINITY_RPM_CHANGELOG}")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "${AFFINITY_SUMMARY}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${AFFINITY_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_CHANGELOG_FILE ${pkg}/rpm-changelog)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
	/usr/share/man /usr/share/man/man1 /usr/share/licenses /usr/share/doc)
# Build host and times from SOURCE_DATE_EPOCH, so that two builds match.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define packager ${AFFINITY_MAINTAINER}")

# Source packages come from the dist target, which takes tracked files only.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "${PROJECT_BINARY_DIR}/")
include(CPack)

# dist: affinity-VERSION.tar.gz, the committed tree under affinity-VERSION/
# and the RPM spec that rpmbuild -ta builds it with.
configure_file(packaging/affinity.spec.in ${pkg}/affinity.spec @ONLY)
find_package(Git QUIET)
set(tarball ${PROJECT_BINARY_DIR}/affinity-${PROJECT_VERSION}.tar.gz)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
	add_custom_target(dist
		COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
			--prefix=affinity-${PROJECT_VERSION}/ --add-file=${pkg}/affinity.spec
			-o ${tarball} HEAD
		COMMENT "Making ${tarball}"
		VERBATIM)
else()
	add_custom_target(dist
		COMMAND ${CMAKE_COMMAND} -E echo "dist makes the release from a git checkout, and this is none"
		COMMAND ${CMAKE_COMMAND} -E false
		VERBATIM)
endif()

# image: affinity-VERSION-oci.tar, an OCI image archive that holds the
# static program alone, for this build's platform and those of the builds
# named in AFFINITY_IMAGE_BUILDS (built first), made with buildah as root.
set(AFFINITY_IMAGE_BUILDS "" CACHE STRING
	"Other build directories, one per platform, whose programs the image holds too")
add_custom_target(image
	COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/image.sh
		${PROJECT_BINARY_DIR}/affinity-${PROJECT_VERSION}-oci.tar ${PROJECT_VERSION}
		${AFFINITY_SUMMARY} ${PROJECT_BINARY_DIR} ${AFFINITY_IMAGE_BUILDS}
	DEPENDS affinity affinity-job affinity_manual_page affinity-job_manual_page
	VERBATIM)
