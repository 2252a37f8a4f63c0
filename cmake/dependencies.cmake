# Third-party libraries, all from Debian packages (scripts/debian-packages.txt).
# Everything else in the build links these targets only:
#   spdlog::spdlog, GTest::gtest, GTest::gtest_main, GTest::gmock,
#   nlohmann_json::nlohmann_json
find_package(Threads REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
if(VEXA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
