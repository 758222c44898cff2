# Generates the release-identity values at build time, so that the kernel source
# digest and the revision follow the sources without a reconfigure.
set(VANTREL_IDENTITY_HEADER "${CMAKE_BINARY_DIR}/generated/release_identity_values.h")

function(add_release_identity target)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type_upper)
  set(build_flags "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_BUILD_TYPE} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type_upper}} sanitize=${VANTREL_SANITIZE}")
  # Named only when on, so that the portable build keeps its identity.
  if(VANTREL_NATIVE)
    string(APPEND build_flags " native=ON")
  endif()
  add_custom_target(release_identity
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DOUTPUT=${VANTREL_IDENTITY_HEADER}
      "-DBUILD_FLAGS=${build_flags}"
      -P ${CMAKE_SOURCE_DIR}/cmake/write_release_identity.cmake
    BYPRODUCTS ${VANTREL_IDENTITY_HEADER}
    COMMENT "Computing release identity"
    VERBATIM)
  add_dependencies(${target} release_identity)
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()
