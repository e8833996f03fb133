# Empty dependencies file for vld_host.
# This may be replaced when dependencies are built.
