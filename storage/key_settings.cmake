# Texts from which the program derives its keys. They are settings rather
# than literals in the code, so a build can choose its own; but once files
# exist that were written with them they must never change, or the database,
# the device identity and every media container become unreadable.
set(RADIO_KEY_MATERIAL "brisvane-radio program key material v1 2026!!" CACHE STRING
    "Input keying material of the program key (45 ASCII bytes)")
set(RADIO_KEY_INFO "brisvane-radio at-rest v1.0" CACHE STRING
    "HKDF info label of the program key (27 ASCII bytes)")
set(RADIO_CONTAINER_KEY_INFO "brisvane-radio media container v1" CACHE STRING
    "HKDF info label of the per-container media keys")
mark_as_advanced(RADIO_KEY_MATERIAL RADIO_KEY_INFO RADIO_CONTAINER_KEY_INFO)

configure_file(${CMAKE_CURRENT_LIST_DIR}/key_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/radio_key_settings.h @ONLY)
