# Trust anchors and hosts of self-update. Settings rather than literals so a
# build can bring its own; the signing side must use the same label and keys.
set(RADIO_OFFER_CONTEXT_LABEL "brisvane-radio offer v1" CACHE STRING
    "Label that opens every signed update offer (23 ASCII bytes)")
set(RADIO_OFFER_KEY_1 "6NC8o5wyVpusnEIJTsXV/WlYrHBuCkmHZM97P21cbEs=" CACHE STRING
    "First Ed25519 public key that may sign update offers (standard Base64 of 32 bytes)")
set(RADIO_OFFER_KEY_2 "iC3yQ1x84WbQPpwWM0sZ26FWRMTbo5JcXKOL2ztI2n0=" CACHE STRING
    "Second Ed25519 public key that may sign update offers (standard Base64 of 32 bytes)")
set(RADIO_ARTIFACT_HOSTS
    "releases.brisvane-radio.net;releases2.brisvane-radio.net;files.brisvane-radio.net;ws-dev.brisvane-radio.net;files-dev.brisvane-radio.net"
    CACHE STRING "Hosts update artifacts may come from")
# Loopback and LAN release servers belong to test rigs, never to a shop:
# only executables built for the tests accept them (radio::testHostsAllowed).
set(RADIO_ARTIFACT_LAN_HOSTS "192.168.0.10;192.168.0.20" CACHE STRING
    "Lab LAN release servers, allowed only in executables built for the tests")
mark_as_advanced(RADIO_OFFER_CONTEXT_LABEL RADIO_OFFER_KEY_1 RADIO_OFFER_KEY_2 RADIO_ARTIFACT_HOSTS
                 RADIO_ARTIFACT_LAN_HOSTS)

# A C list of quoted host names.
function(radio_host_list out)
  set(hosts ${ARGN})
  list(TRANSFORM hosts PREPEND "\"")
  list(TRANSFORM hosts APPEND "\"")
  list(JOIN hosts ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
radio_host_list(RADIO_ARTIFACT_HOSTS_LIST ${RADIO_ARTIFACT_HOSTS})
radio_host_list(RADIO_ARTIFACT_TEST_HOSTS_LIST 127.0.0.1 localhost ${RADIO_ARTIFACT_LAN_HOSTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/update/radio_update_settings.h @ONLY)
