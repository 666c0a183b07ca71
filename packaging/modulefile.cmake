# SPDX-License-Identifier: MIT
# Run by `cmake --install`: writes the modulefile for the prefix installed
# into, PREFIX/share/modulefiles/affinity/VERSION, in Tcl, which both Lmod
# and Environment Modules read.  Set by the install rule: AFFINITY_VERSION,
# AFFINITY_SUMMARY, AFFINITY_BINDIR and AFFINITY_MANDIR (relative to the
# prefix), AFFINITY_BINARY_DIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
file(CONFIGURE OUTPUT "${AFFINITY_BINARY_DIR}/modulefile/${AFFINITY_VERSION}" @ONLY CONTENT [[
#%Module1.0
## affinity @AFFINITY_VERSION@, installed under @prefix@

proc ModulesHelp { } {
	puts stderr "affinity @AFFINITY_VERSION@: @AFFINITY_SUMMARY@."
	puts stderr ""
	puts stderr "Run it in place of your program, under the same launcher and options"
	puts stderr "(srun, mpirun, taskset, numactl), to see where each task may run."
	puts stderr "man affinity tells the rest."
}

module-whatis "affinity @AFFINITY_VERSION@: @AFFINITY_SUMMARY@"
conflict affinity

prepend-path PATH @prefix@/@AFFINITY_BINDIR@

# A MANPATH of the prefix alone would hide the system's manual pages: an
# empty element stands for them, and goes again on unload.
if {[module-info mode load] ? ![info exists ::env(MANPATH)] : [info exists ::env(AFFINITY_MANPATH_WAS_UNSET)]} {
	setenv AFFINITY_MANPATH_WAS_UNSET 1
	setenv MANPATH :
}
prepend-path MANPATH @prefix@/@AFFINITY_MANDIR@
]])
file(INSTALL "${AFFINITY_BINARY_DIR}/modulefile/${AFFINITY_VERSION}"
	DESTINATION "${CMAKE_INSTALL_PREFIX}/share/modulefiles/affinity")
