# Empty dependencies file for vld_codecs.
# This may be replaced when dependencies are built.
