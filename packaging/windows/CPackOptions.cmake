# Read by cpack for each generator: the installer has one section with all
# the files (the programs component is all there is on Windows), at the
# top of the programs' folder.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_MONOLITHIC_INSTALL ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
