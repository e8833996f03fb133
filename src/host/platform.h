// The platform layer: file, directory, name, memory and character services that the rest
// of the library relies on, by names of our own with the same meanings on every target. Only
// src/host touches the operating system: on Windows these call the system's own functions,
// elsewhere they are written here.
#pragma once
#include "host/host_api.h"
