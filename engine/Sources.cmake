# What opens a source besides a plain volume: partition tables (libblkid),
# disk images in container formats (libewf, libvhdi, libqcow) and an $MFT
# on its own. The libraries are Linux builds here: the Windows build goes
# without them and refuses such sources as not supported in this build.
target_sources(kalvero_engine PRIVATE
  SourceOpen.cpp
  SourceWindow.cpp
  MftFile.cpp
  PartitionTable.cpp
  ImageFormats.cpp)
if(WIN32)
  target_compile_definitions(kalvero_engine PRIVATE KALVERO_PARTITION_TABLES=0 KALVERO_IMAGE_FORMATS=0)
else()
  pkg_check_modules(KALVERO_SOURCE_FORMATS REQUIRED IMPORTED_TARGET blkid libewf libvhdi libqcow)
  target_sources(kalvero_engine PRIVATE
    PlatformPartitionsPosix.cpp
    ImageEwf.cpp
    ImageVhdi.cpp
    ImageQcow.cpp)
  target_link_libraries(kalvero_engine PRIVATE PkgConfig::KALVERO_SOURCE_FORMATS)
  target_compile_definitions(kalvero_engine PRIVATE KALVERO_PARTITION_TABLES=1 KALVERO_IMAGE_FORMATS=1)
endif()
