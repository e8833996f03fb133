# Empty dependencies file for vld_core.
# This may be replaced when dependencies are built.
