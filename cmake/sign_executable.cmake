# cmake -DEXECUTABLE=file.exe -DDESCRIPTION=text -DOSSLSIGNCODE=osslsigncode -DSIGNING_DIR=dir
#       -P sign_executable.cmake
cmake_minimum_required(VERSION 3.25)
# Signs EXECUTABLE in place with the release certificate of the environment or the build's test
# publisher (code_signing.cmake). The signed copy replaces the file only once it is complete; on
# any failure the unsigned file is removed, so that no unsigned executable passes for built.
set(release_cert "$ENV{VELLMORA_SIGN_CERT}")
set(release_key "$ENV{VELLMORA_SIGN_KEY}")
set(signed ${EXECUTABLE}.signed)

function(fail message)
  file(REMOVE ${EXECUTABLE} ${signed})
  message(FATAL_ERROR "${message}")
endfunction()

if(release_cert OR release_key)
  if(NOT release_cert OR NOT release_key)
    fail("VELLMORA_SIGN_CERT and VELLMORA_SIGN_KEY go together; only one is set")
  endif()
  foreach(file IN ITEMS "${release_cert}" "${release_key}")
    if(NOT EXISTS "${file}")
      fail("signing file ${file} does not exist")
    endif()
  endforeach()
  set(arguments -certs "${release_cert}" -key "${release_key}")
  if(DEFINED ENV{VELLMORA_SIGN_PASSWORD_FILE})
    list(APPEND arguments -readpass "$ENV{VELLMORA_SIGN_PASSWORD_FILE}")
  endif()
  if(DEFINED ENV{VELLMORA_SIGN_TIMESTAMP_URL})
    list(APPEND arguments -ts "$ENV{VELLMORA_SIGN_TIMESTAMP_URL}")
  endif()
else()
  set(arguments -certs ${SIGNING_DIR}/test-publisher-chain.pem
    -key ${SIGNING_DIR}/test-publisher.key)
endif()

file(REMOVE ${signed})
execute_process(COMMAND ${OSSLSIGNCODE} sign ${arguments} -h sha256 -n "${DESCRIPTION}"
    -in ${EXECUTABLE} -out ${signed}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS ${signed})
  fail("signing ${EXECUTABLE} failed:\n${output}")
endif()
file(RENAME ${signed} ${EXECUTABLE})
