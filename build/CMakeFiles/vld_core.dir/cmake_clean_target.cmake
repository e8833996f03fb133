file(REMOVE_RECURSE
  "libvld_core.a"
)
