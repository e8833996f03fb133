# Empty dependencies file for vldunarc_tests.
# This may be replaced when dependencies are built.
