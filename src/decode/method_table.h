// The method table's lookup for the decode run.
#pragma once
#include "decode/decode.h"

// False when the method has no codec under the job's rules.
bool MethodLookup(const DecodeMethod& method, MethodInfo* info);
