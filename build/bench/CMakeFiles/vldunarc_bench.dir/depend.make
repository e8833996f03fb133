# Empty dependencies file for vldunarc_bench.
# This may be replaced when dependencies are built.
