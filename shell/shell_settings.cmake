# Hosts the support tools of the shell reach. Settings rather than literals so
# an operator's build can choose its own; tests bring loopback servers.
set(RADIO_MEDIA_FILE_HOST "files.brisvane-radio.net" CACHE STRING
    "Host the server's media files come from (network test)")
set(RADIO_DEVEL_FILE_HOST "files-dev.brisvane-radio.net" CACHE STRING
    "File host of development devices (network test)")
set(RADIO_RELEASE_HOST "releases.brisvane-radio.net" CACHE STRING
    "Host of the program's releases (network test)")
set(RADIO_CONNECTIVITY_HOST "connectivitycheck.gstatic.com" CACHE STRING
    "Outside host that answers 204 at /generate_204 (network test's reference)")
set(RADIO_IP_ECHO_URL "https://api.ipify.org" CACHE STRING
    "HTTPS service answering the caller's public address as plain text (debug report)")
mark_as_advanced(RADIO_MEDIA_FILE_HOST RADIO_DEVEL_FILE_HOST RADIO_RELEASE_HOST RADIO_CONNECTIVITY_HOST
                 RADIO_IP_ECHO_URL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/shell_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/shell/radio_shell_settings.h @ONLY)
