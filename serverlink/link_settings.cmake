# Trust anchors and built-in hosts of the server link. Build settings rather
# than literals in the code, so an operator's build can choose its own; tests
# never rely on them and bring their own CA, pins and keys instead.
set(RADIO_LINK_PUBLIC_DOMAIN "brisvane-radio.net" CACHE STRING
    "The operator's service domain: its hosts are never relays")
set(RADIO_LINK_DEFAULT_ENDPOINT "wss://ws.brisvane-radio.net:443" CACHE STRING
    "WebSocket endpoint dialled when nothing else names one")
set(RADIO_LINK_DEVEL_ENDPOINT "wss://ws-dev.brisvane-radio.net:443" CACHE STRING
    "WebSocket endpoint of development devices")
# SHA-256 of the relays' SubjectPublicKeyInfo, standard Base64 (44 chars).
set(RADIO_LINK_RELAY_PIN_1 "q3Yx0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0tPA=" CACHE STRING
    "Key hash of the first relay in service")
set(RADIO_LINK_RELAY_PIN_2 "Xh2m9Zt0m8Jr3Xb2vH6p8n1c0yJtQ3a6r5Uo2kLm4Qs=" CACHE STRING
    "Key hash of the second relay in service")
# The kind of client the radio names itself as to the server (10 ASCII chars).
set(RADIO_LINK_CLIENT_KIND "shop-radio" CACHE STRING
    "Client kind sent at registration, in the heartbeat and the device status")
# Server pushes: the operator's two ECDSA P-256 signing keys (standard
# Base64 of the DER SubjectPublicKeyInfo, 124 chars) and the label in front
# of every signed text (18 ASCII bytes ending with "|"). A push signed with
# another label or for another key is refused.
set(RADIO_LINK_PUSH_KEY_1 "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUTJFgsS8p4AxVklhXaCF+MRqYVYdL6OQhi4bXqD9lbv7FI1pqgfZaejrs/ITGVEv1ZMOpR9hekHMUKuJtaGIWw==" CACHE STRING
    "First public key that signs server pushes")
set(RADIO_LINK_PUSH_KEY_2 "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEbvbeW0vYEOCmHRpDo1S+JoXT+f4UEvidQaFazlFeIoFRm72fmlrQhcGtdeOzyh/HobFObBdAUinUDMB1vjanIw==" CACHE STRING
    "Second public key that signs server pushes")
set(RADIO_LINK_PUSH_LABEL "brisvane-radio-v1|" CACHE STRING
    "Context label of signed server pushes (18 ASCII bytes ending with |)")
mark_as_advanced(RADIO_LINK_PUSH_KEY_1 RADIO_LINK_PUSH_KEY_2 RADIO_LINK_PUSH_LABEL)
mark_as_advanced(RADIO_LINK_PUBLIC_DOMAIN RADIO_LINK_DEFAULT_ENDPOINT RADIO_LINK_DEVEL_ENDPOINT
                 RADIO_LINK_RELAY_PIN_1 RADIO_LINK_RELAY_PIN_2 RADIO_LINK_CLIENT_KIND)

configure_file(${CMAKE_CURRENT_LIST_DIR}/link_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/serverlink/radio_link_settings.h @ONLY)
