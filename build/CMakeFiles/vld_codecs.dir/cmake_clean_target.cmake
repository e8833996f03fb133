file(REMOVE_RECURSE
  "libvld_codecs.a"
)
