# The application deliverables, once the RPC driver is there: libzapi.so exports the _ZAPI_ calls
# and nothing else, so that generic internal names (logit, list_add, terminate) never meet an
# application's; libzapi.a holds the same objects, one per source file, with terminate and
# program_info each in a member of its own so that a program's own definitions win.
if(NOT TARGET drv_rpc)
  return()
endif()

set(ZAPI_DELIVERED_OBJECTS
  $<TARGET_OBJECTS:zapi> $<TARGET_OBJECTS:sc> $<TARGET_OBJECTS:drv_rpc> $<TARGET_OBJECTS:share>
  $<TARGET_OBJECTS:qornet> $<TARGET_OBJECTS:rpc> $<TARGET_OBJECTS:util>)

add_library(zapi_shared SHARED ${ZAPI_DELIVERED_OBJECTS} ${ZAPI_PROGRAM_SOURCES})
set_target_properties(zapi_shared PROPERTIES
  OUTPUT_NAME zapi
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/lib
  CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/libzapi.map)
target_include_directories(zapi_shared PRIVATE ${PROJECT_SOURCE_DIR}/libsrc ${PROJECT_SOURCE_DIR}/include)
target_link_options(zapi_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/libzapi.map)
# Sanitizer and coverage runtimes come from the executable, so only a plain build can promise that
# the library needs nothing beyond the C and C++ run times and libmd.
if(NOT QOR_SANITIZE AND NOT QOR_FUZZ)
  target_link_options(zapi_shared PRIVATE -Wl,--no-undefined)
endif()
target_link_libraries(zapi_shared PRIVATE md)

add_library(zapi_archive STATIC ${ZAPI_DELIVERED_OBJECTS} ${ZAPI_PROGRAM_SOURCES})
set_target_properties(zapi_archive PROPERTIES
  OUTPUT_NAME zapi
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/lib)
target_include_directories(zapi_archive PRIVATE ${PROJECT_SOURCE_DIR}/libsrc ${PROJECT_SOURCE_DIR}/include)
