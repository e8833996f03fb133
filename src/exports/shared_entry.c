/* The shared library's own translation unit; its exports come from the core archive. */
#include "vldunarc.h"
