# cmake -P script: SOURCE_DIR, OUTPUT, BUILD_FLAGS.
set(engine_dirs common meshcore analysis record artifacts bundle driver)
set(files "")
foreach(dir IN LISTS engine_dirs)
  file(GLOB_RECURSE dir_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
  list(APPEND files ${dir_files})
endforeach()
list(SORT files)

set(listing "")
foreach(f IN LISTS files)
  file(SHA256 "${SOURCE_DIR}/${f}" file_digest)
  string(APPEND listing "${f}\n${file_digest}\n")
endforeach()
string(SHA256 kernel_digest "${listing}")

set(revision "0000000000000000000000000000000000000000")
set(dirty "false")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
    OUTPUT_VARIABLE git_head RESULT_VARIABLE git_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_rc EQUAL 0 AND git_head MATCHES "^[0-9a-f]+$")
    string(LENGTH "${git_head}" head_length)
    if(head_length EQUAL 40)
      set(revision "${git_head}")
    endif()
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE git_status RESULT_VARIABLE status_rc ERROR_QUIET)
    if(status_rc EQUAL 0 AND NOT git_status STREQUAL "")
      set(dirty "true")
    endif()
  endif()
endif()

string(SHA256 build_digest "${kernel_digest}\n${BUILD_FLAGS}\n${revision}\n${dirty}")

set(content "// Generated at build time; do not edit.
#pragma once
#define VANTREL_KERNEL_SOURCE_DIGEST \"sha256:${kernel_digest}\"
#define VANTREL_BUILD_ID \"sha256:${build_digest}\"
#define VANTREL_SOURCE_REVISION \"${revision}\"
#define VANTREL_SOURCE_DIRTY ${dirty}
")
set(old_content "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
endif()
if(NOT old_content STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
