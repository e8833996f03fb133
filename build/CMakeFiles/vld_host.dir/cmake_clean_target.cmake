file(REMOVE_RECURSE
  "libvld_host.a"
)
