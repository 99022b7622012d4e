# cmake -DOUTPUT_DIR=dir -DOPENSSL=openssl -P make_test_certificate.cmake
cmake_minimum_required(VERSION 3.25)
# A test root and a code-signing publisher under it, for builds without a release certificate.
# Authenticode wants a chain: a self-signed leaf is not a code-signing certificate Windows accepts.
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(config ${OUTPUT_DIR}/test-signing.cnf)
file(WRITE ${config} "[req]
distinguished_name = name
prompt = no
[name]
CN = unused
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[publisher]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
")

function(run_openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUTPUT_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed:\n${output}")
  endif()
endfunction()

run_openssl(req -config ${config} -x509 -newkey rsa:3072 -nodes -sha256 -days 3650
  -subj "/O=Vellmora Test/CN=Vellmora Test Code Signing Root" -extensions root
  -keyout test-root.key -out test-root.pem)
run_openssl(req -config ${config} -newkey rsa:3072 -nodes -sha256
  -subj "/O=Vellmora Test/CN=Vellmora Setup Test Publisher" -keyout test-publisher.key.new
  -out test-publisher.csr)
run_openssl(x509 -req -in test-publisher.csr -CA test-root.pem -CAkey test-root.key -set_serial 2
  -sha256 -days 3650 -extfile ${config} -extensions publisher -out test-publisher.pem)
file(READ ${OUTPUT_DIR}/test-publisher.pem publisher)
file(READ ${OUTPUT_DIR}/test-root.pem root)
file(WRITE ${OUTPUT_DIR}/test-publisher-chain.pem "${publisher}${root}")
# The key is the build's output file: it appears last, so an interrupted run is made again.
file(RENAME ${OUTPUT_DIR}/test-publisher.key.new ${OUTPUT_DIR}/test-publisher.key)
file(REMOVE ${OUTPUT_DIR}/test-publisher.csr ${OUTPUT_DIR}/test-root.key)
