# vy_add_test(NAME <target> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...])
# One GoogleTest executable, its cases registered with CTest one by one.
# Tests that start a real peer carry the label "peer"; long ones also "slow".
function(vy_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(props TIMEOUT ${T_TIMEOUT})
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  # List-valued properties do not survive the discovery script's argument
  # handling, so they are set on the discovered list afterwards.
  if(T_LABELS OR T_ENV)
    set(extra ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    set(content "if(DEFINED ${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES")
    if(T_LABELS)
      string(APPEND content " LABELS \"${T_LABELS}\"")
    endif()
    if(T_ENV)
      string(APPEND content " ENVIRONMENT \"${T_ENV}\"")
    endif()
    string(APPEND content ")\nendif()\n")
    file(WRITE ${extra} "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
  endif()
endfunction()
