# Authenticode signatures of the Windows executables that ship (osslsigncode).
#
# A release is signed with the publisher's certificate named by the build's environment:
#   VELLMORA_SIGN_CERT              the certificate with its chain (PEM, leaf first, or DER/SPC)
#   VELLMORA_SIGN_KEY               its private key (PEM or DER)
#   VELLMORA_SIGN_PASSWORD_FILE     optional: a file holding the key's password
#   VELLMORA_SIGN_TIMESTAMP_URL     optional: an RFC 3161 time-stamping server
# Without them every build signs with a test publisher under a test root that it makes once in
# <build>/signing (test-root.pem is the file to verify against). Setting only one of the two
# fails the build: a release must never go out signed by the test publisher by mistake.
find_program(VELLMORA_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(VELLMORA_OPENSSL openssl REQUIRED)

set(VELLMORA_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(VELLMORA_TEST_SIGNING_FILES ${VELLMORA_SIGNING_DIR}/test-publisher-chain.pem
  ${VELLMORA_SIGNING_DIR}/test-publisher.key ${VELLMORA_SIGNING_DIR}/test-root.pem)
add_custom_command(OUTPUT ${VELLMORA_TEST_SIGNING_FILES}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIR=${VELLMORA_SIGNING_DIR} -DOPENSSL=${VELLMORA_OPENSSL}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_test_certificate.cmake
  COMMENT "Making the test code-signing certificate"
  VERBATIM)
add_custom_target(vellmora_test_signing_certificate DEPENDS ${VELLMORA_TEST_SIGNING_FILES})

# Signs the target's file in place as the last step of its link, after every other post-build
# step: anything that changed the file later would break the signature (the tests verify it).
function(vellmora_sign_executable target description)
  add_dependencies(${target} vellmora_test_signing_certificate)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> "-DDESCRIPTION=${description}"
      -DOSSLSIGNCODE=${VELLMORA_OSSLSIGNCODE} -DSIGNING_DIR=${VELLMORA_SIGNING_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/sign_executable.cmake
    VERBATIM)
endfunction()
