# Empty dependencies file for vldunarc.
# This may be replaced when dependencies are built.
