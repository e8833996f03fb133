# Empty dependencies file for vld_test_support.
# This may be replaced when dependencies are built.
