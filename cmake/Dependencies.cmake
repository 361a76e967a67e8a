# All third-party packages come from Debian (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS log log_setup thread filesystem
             serialization program_options graph date_time iostreams system chrono)
find_package(fastcdr REQUIRED)
find_package(fastrtps 2.9 REQUIRED)
find_package(automotive-dlt REQUIRED)
find_package(TBB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(spdlog REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(NANOMSG REQUIRED IMPORTED_TARGET nanomsg)
find_package(GTest REQUIRED)
if(VY_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

if(NOT TARGET RapidJSON::RapidJSON)
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  set_target_properties(RapidJSON::RapidJSON PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
endif()

# Fast DDS with the warning its classic participant API and dynamic types
# raise in 2.9 (deprecated, still the API the daemon and its peers speak).
add_library(vy::fastdds INTERFACE IMPORTED GLOBAL)
set_target_properties(vy::fastdds PROPERTIES
  INTERFACE_LINK_LIBRARIES "fastrtps;fastcdr"
  INTERFACE_COMPILE_OPTIONS "-Wno-deprecated-declarations")

# nng: an independent implementation of the scalability protocols, the
# second requester of the exchange socket's tests.
find_package(nng CONFIG REQUIRED)
