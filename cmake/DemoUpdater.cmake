# Demo self-update feed. With CORVANE_DEMO_UPDATER on, configuring makes a
# minisign key pair in the build folder (never in the source tree) and the
# launcher is built with a configuration whose updater section asks a
# loopback feed and trusts the demo key. A feed server signs its packages with
#   ${CORVANE_DEMO_UPDATER_SECRET_KEY}  (= <build>/demo-updater/minisign.key, no password)
# e.g. `minisign -S -s <that file> -m package.tar.gz -t "version:0.2.0"`.
# Release builds leave the option off and keep the real endpoint and key.
option(CORVANE_DEMO_UPDATER "Build the launcher against a loopback update feed with a demo key" OFF)
set(CORVANE_DEMO_UPDATER_ENDPOINT "http://127.0.0.1:8787/media/launcher/latest.json"
    CACHE STRING "Update feed address of the demo configuration")

if(CORVANE_DEMO_UPDATER)
  find_program(MINISIGN_PROGRAM minisign REQUIRED)
  set(demo_key_dir ${CMAKE_BINARY_DIR}/demo-updater)
  set(CORVANE_DEMO_UPDATER_SECRET_KEY ${demo_key_dir}/minisign.key)
  set(CORVANE_DEMO_UPDATER_PUBLIC_KEY ${demo_key_dir}/minisign.pub)
  # Made once per build folder, so packages signed earlier stay valid.
  if(NOT EXISTS ${CORVANE_DEMO_UPDATER_SECRET_KEY})
    file(MAKE_DIRECTORY ${demo_key_dir})
    execute_process(
      COMMAND ${MINISIGN_PROGRAM} -G -W -p ${CORVANE_DEMO_UPDATER_PUBLIC_KEY} -s ${CORVANE_DEMO_UPDATER_SECRET_KEY}
      OUTPUT_QUIET RESULT_VARIABLE keygen_status)
    if(NOT keygen_status EQUAL 0)
      message(FATAL_ERROR "minisign could not make the demo update key")
    endif()
  endif()
  # The configuration holds the key file itself as Base64.
  execute_process(COMMAND base64 -w0 ${CORVANE_DEMO_UPDATER_PUBLIC_KEY}
                  OUTPUT_VARIABLE CORVANE_DEMO_UPDATER_PUBKEY RESULT_VARIABLE encode_status)
  if(NOT encode_status EQUAL 0)
    message(FATAL_ERROR "cannot read the demo update key ${CORVANE_DEMO_UPDATER_PUBLIC_KEY}")
  endif()
endif()

# Rewrites the updater section of the configuration text in `config_var`.
function(corvane_apply_demo_updater config_var)
  if(NOT CORVANE_DEMO_UPDATER)
    return()
  endif()
  set(text "${${config_var}}")
  string(JSON text SET "${text}" plugins updater endpoints "[\"${CORVANE_DEMO_UPDATER_ENDPOINT}\"]")
  string(JSON text SET "${text}" plugins updater pubkey "\"${CORVANE_DEMO_UPDATER_PUBKEY}\"")
  # The loopback feed speaks plain HTTP.
  string(JSON text SET "${text}" plugins updater dangerousInsecureTransportProtocol true)
  set(${config_var} "${text}" PARENT_SCOPE)
endfunction()
