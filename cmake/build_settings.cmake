# Settings fixed when the launcher is built. The host defaults are reserved names that never
# resolve, so nothing a build ships can reach a real address by accident.
set(QUELTA_VERSION "v0.4.37" CACHE STRING "Launcher version")
set(QUELTA_CHANNEL "linux-amd64" CACHE STRING "Release channel of this build")
set(QUELTA_PRODUCTION_WEB_HOST "www.lumoquelta.invalid" CACHE STRING "Production web host")
set(QUELTA_STAGING_WEB_HOST "staging.lumoquelta.invalid" CACHE STRING "Staging web host")
set(QUELTA_GAME_SERVER_HOST "game.lumoquelta.invalid" CACHE STRING "Game server of production and staging")
set(QUELTA_DEV_WEB_SERVER "dev-web.lumoquelta.invalid" CACHE STRING "Development web server")
set(QUELTA_DEV_GAME_SERVER "dev-game.lumoquelta.invalid" CACHE STRING "Development game server")
set(QUELTA_DEV_MANIFEST_URL "http://dev-web.lumoquelta.invalid:8090/launcher/manifest.json"
    CACHE STRING "Whole URL of the development manifest")
set(QUELTA_TRUSTED_STORE_HOSTS
    "www.lumoquelta.invalid;staging.lumoquelta.invalid;shop.lumoquelta.invalid;cdn.lumoquelta.invalid"
    CACHE STRING "The four hosts the store ticket may be sent to")
set(QUELTA_COMMUNITY_URL "https://community.lumoquelta.invalid" CACHE STRING "Community link")
set(QUELTA_DEV_MACHINE "lumo-dev.invalid" CACHE STRING "Name of the developers' build machine")
set(QUELTA_MANIFEST_MAX_BYTES 268435456 CACHE STRING "Largest manifest body the launcher reads")
set(QUELTA_FREE_SPACE_RESERVE 1073741824
    CACHE STRING "Free bytes a download of unstated size leaves on the game folder's file system")

# The root document of the signing keys the launcher trusts (root, release and timestamp roles).
# The default is the development root, whose private keys are in keys/development-only/ for
# the demo and the tests: anyone can sign with them, so a build for the real service hosts
# must name its own root (cmake/trust_root.cmake refuses it otherwise).
set(QUELTA_DEVELOPMENT_TRUST_ROOT ${QUELTA_SOURCE_ROOT}/keys/development-only/root-1.json)
set(QUELTA_TRUST_ROOT ${QUELTA_DEVELOPMENT_TRUST_ROOT} CACHE FILEPATH "Root document of the trusted signing keys")
file(READ ${QUELTA_TRUST_ROOT} QUELTA_TRUST_ROOT_TEXT)
include(${CMAKE_CURRENT_LIST_DIR}/trust_root.cmake)
quelta_check_trust_root(QUELTA_DEVELOPMENT_ROOT "${QUELTA_TRUST_ROOT}" "${QUELTA_DEVELOPMENT_TRUST_ROOT}"
                        ${QUELTA_PRODUCTION_WEB_HOST} ${QUELTA_STAGING_WEB_HOST} ${QUELTA_GAME_SERVER_HOST}
                        ${QUELTA_TRUSTED_STORE_HOSTS})
set(QUELTA_DEVELOPMENT_KEYS ${CMAKE_SOURCE_DIR}/keys/development-only)

option(QUELTA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUELTA_TSAN "Build with ThreadSanitizer" OFF)
option(QUELTA_BENCH "Build the benchmarks (timed against peer tools, so of no use instrumented)" ON)
if(QUELTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUELTA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

configure_file(${QUELTA_SOURCE_ROOT}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/quelta/build_settings.hpp @ONLY)
