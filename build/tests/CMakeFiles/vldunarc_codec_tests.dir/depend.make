# Empty dependencies file for vldunarc_codec_tests.
# This may be replaced when dependencies are built.
