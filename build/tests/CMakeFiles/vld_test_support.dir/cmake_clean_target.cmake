file(REMOVE_RECURSE
  "libvld_test_support.a"
)
