set(  vldunarc_codec_tests_TESTS)
