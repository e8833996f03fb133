set(  vldunarc_tests_TESTS)
