# vy_codesign(<target>): code-signs a shared library after each link with
# testing/sign-plugin (scheme in platform/plugin_host/signature_verifier's Verifier.h).
# The key, certificate (PEM with attribute lines) and chain come from
# VY_CODESIGN_KEY, VY_CODESIGN_CERT and VY_CODESIGN_CHAIN; left empty, a
# throw-away test CA is made once in the build tree (VY_CODESIGN_TEST_CA,
# its anchor file ca.pem) and used instead.
set(VY_CODESIGN_ANCHORS "/etc/vy/codesign-anchors.pem" CACHE STRING "PEM file of the code-signing trust anchors")
set(VY_CODESIGN_KEY "" CACHE FILEPATH "Private key (PEM) that signs the signed deliverables")
set(VY_CODESIGN_CERT "" CACHE FILEPATH "Signing certificate (PEM with attribute lines)")
set(VY_CODESIGN_CHAIN "" CACHE FILEPATH "Issuing certificate chain (PEM)")
set(VY_CODESIGN_TEST_CA ${CMAKE_BINARY_DIR}/codesign-ca)
# The anchors the signed deliverables verify against (for their tests).
if(VY_CODESIGN_KEY)
  set(VY_CODESIGN_ANCHOR_FILE ${VY_CODESIGN_ANCHORS})
else()
  set(VY_CODESIGN_ANCHOR_FILE ${VY_CODESIGN_TEST_CA}/ca.pem)
endif()

function(vy_codesign target)
  set(sign ${PROJECT_SOURCE_DIR}/testing/sign-plugin)
  if(VY_CODESIGN_KEY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${sign} ${VY_CODESIGN_KEY} ${VY_CODESIGN_CERT} ${VY_CODESIGN_CHAIN}
              $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    set(ca ${VY_CODESIGN_TEST_CA})
    # Several libraries link at once: the first makes the CA, under a lock.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND flock ${ca}.lock sh -c "[ -f '${ca}/signer.pem' ] || '${PROJECT_SOURCE_DIR}/testing/make-test-ca' '${ca}' Build"
      COMMAND ${sign} ${ca}/signer.key ${ca}/signer.pem ${ca}/chain.pem
              $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
