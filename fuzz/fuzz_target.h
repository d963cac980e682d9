// Each fuzz target defines this entry; libFuzzer drives it, and replay_main.cpp
// runs saved inputs through it in ordinary builds.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
