# Texts from which the program derives its keys. They are settings rather
# than literals in the code, so a build can choose its own; but once files
# exist that were written with them they must never change, or the database,
# the device identity and every media container become unreadable.
set(RADIO_KEY_MATERIAL "brisvane-radio program key material v1 2026!!" CACHE STRING
    "Input keying material of the program key (45 ASCII bytes)")
set(RADIO_KEY_INFO "brisvane-radio at-rest v1.0" CACHE STRING
    "HKDF info label of the program key (27 ASCII bytes)")
set(RADIO_CONTAINER_KEY_LABEL "brisvane-radio media container key" CACHE STRING
    "HKDF info label of the per-container media keys (34 ASCII bytes)")
set(RADIO_CONTAINER_IDENTITY_LABEL "brisvane-radio media identity" CACHE STRING
    "Hash label of media container identities (29 lower-case ASCII bytes)")
set(RADIO_CONTAINER_UNSAFE_VERSION_LABEL "brisvane-radio unsafe version 1" CACHE STRING
    "Hash label of version texts unfit for file names (31 lower-case ASCII bytes)")
set(RADIO_CONTAINER_MISSING_VERSION_LABEL "brisvane-radio missing version 1" CACHE STRING
    "Hash label of media without a version text (32 lower-case ASCII bytes)")
mark_as_advanced(RADIO_KEY_MATERIAL RADIO_KEY_INFO RADIO_CONTAINER_KEY_LABEL RADIO_CONTAINER_IDENTITY_LABEL
                 RADIO_CONTAINER_UNSAFE_VERSION_LABEL RADIO_CONTAINER_MISSING_VERSION_LABEL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/key_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/storage/radio_key_settings.h @ONLY)
